#pragma once

#include <QWidget>

// The licence agreement shown at the very first start.
class EULAWindow : public QWidget {
    Q_OBJECT
public:
    explicit EULAWindow(QWidget *parent = nullptr);
};
