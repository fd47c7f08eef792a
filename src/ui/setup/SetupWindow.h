#pragma once

#include <QWidget>

class QPushButton;

// The first-run setup: credentials and a first refresh, then the switches.
class SetupWindow : public QWidget {
    Q_OBJECT
public:
    explicit SetupWindow(QWidget *parent = nullptr);

    // "Next" on the credentials page; a refresh that cached people enables it.
    QPushButton *PushButton2 = nullptr;
};
