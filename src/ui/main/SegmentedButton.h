#pragma once

#include <QWidget>

class QAbstractButton;
class QButtonGroup;

// A row of exclusive segments, one selected at a time.
class SegmentedButton : public QWidget {
    Q_OBJECT
public:
    SegmentedButton(const QStringList &labels, int segmentWidth, QWidget *parent = nullptr);

    int selectedIndex() const;
    void setSelectedIndex(int index);
    int count() const;
    // The button of one segment, for pressing it from code.
    QAbstractButton *segment(int index) const;

Q_SIGNALS:
    // Emitted when the user presses any segment, the selected one included.
    void pressed(int index);

private:
    QButtonGroup *group_;
};
