#pragma once

#include <QWidget>

// The first-run setup: credentials and a first refresh, then the switches.
class SetupWindow : public QWidget {
    Q_OBJECT
public:
    explicit SetupWindow(QWidget *parent = nullptr);
};
