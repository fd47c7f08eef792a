#pragma once

#include <QWidget>

// The preferences window.
class PrefWindow : public QWidget {
    Q_OBJECT
public:
    explicit PrefWindow(QWidget *parent = nullptr);

    // Shows the one preferences window, creating it when none is open.
    static PrefWindow *showSingle();
    // The open one, or nullptr.
    static PrefWindow *instance();
};
