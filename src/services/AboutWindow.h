#pragma once

#include <QWidget>

// The About window: picture, name, version, credits, legal notice.
class AboutWindow : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget *parent = nullptr);

    // Shows the one About window, creating it when none is open.
    static AboutWindow *showSingle();
    // The open one, or nullptr.
    static AboutWindow *instance();
};
