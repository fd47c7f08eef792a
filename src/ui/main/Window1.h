#pragma once

#include <QWidget>

class QLineEdit;

// The main window. Placeholder until the search window lands.
class Window1 : public QWidget {
    Q_OBJECT
public:
    explicit Window1(QWidget *parent = nullptr);

    QLineEdit *SearchComboBox = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
};
