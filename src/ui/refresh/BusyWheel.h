#pragma once

#include <QWidget>

class QTimer;

namespace dw {

// A small spinning wheel that says "working"; it turns only while shown.
class BusyWheel : public QWidget {
    Q_OBJECT
public:
    explicit BusyWheel(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *timer_;
    int step_ = 0;
};

} // namespace dw
