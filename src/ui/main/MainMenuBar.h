#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class Window1;

// The application's menu bar: File, Action and Edit. There is one set of
// items for the whole run; every window that shows the bar gets its own
// QMenuBar made of those same QActions, so a caption or enabled state set
// once shows in every window. Each item is registered in the menu registry
// under its item name ("ActionPersonRecord", "FileQuit0", ...).
//
// A triggered item goes to the front window (QApplication::activeWindow()):
// the main window handles About, update check, support mail, Preferences,
// the Action items and Search; the preferences and About windows handle
// Close Window; those three and the licence and setup windows handle the
// Edit items. Quit works from every window. On the licence and setup
// windows every item but Quit and the Edit items is disabled.
class MainMenuBar : public QObject {
    Q_OBJECT
public:
    // The one instance, created on first use and owned by the application.
    static MainMenuBar &instance();

    // Gives a window the menu bar. A QMainWindow gets it through
    // setMenuBar(); another widget gets it in its layout's menu-bar slot, or
    // at its top edge while it has no layout. Calling it again for the same
    // window returns the bar it already has.
    static QMenuBar *attachTo(QWidget *window);

    // Item by name; separators included. nullptr for an unknown name.
    QAction *item(const QString &name) const;
    // Item names of one menu ("FileMenu", "ActionMenu", "EditMenu") in order.
    QStringList itemNames(const QString &menuName) const;

    // Puts every item into its default state, then lets the window apply
    // its own rule: the window whose menu opens or that gets the shortcut,
    // else the front window. Runs before a menu opens and before a shortcut
    // is looked up.
    void refreshEnabling(QWidget *window = nullptr);

    // What Quit does once every window has agreed to close.
    void setQuitFunction(std::function<void()> quit);
    // Ends the program through the quit function, asking no window.
    static void endProgram();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit MainMenuBar(QObject *parent);
    void addItem(const QString &menu, const QString &name, const QString &caption, const QString &shortcut,
                 bool autoEnabled);
    QMenu *buildMenu(QMenuBar *bar, const QString &menuName, const QString &title);
    void applyDefaults();
    void applyFirstRunRule(const QWidget &window);
    void handle(const QString &name);
    void handleMain(Window1 &main, const QString &name);
    void quit();

    QHash<QString, QAction *> items_;
    QHash<QString, QStringList> menus_;
    QHash<QString, bool> autoEnabled_;
    std::function<void()> quit_;
};

namespace dw {

// The main window's enabling rule for the Action items, after the defaults:
// a person enables all five; a selected course or class enables only the
// record item; nothing selected leaves the defaults. Call it after the
// selection changes so the menu never shows a stale state.
void updateMainMenuEnabling(Window1 &window);

// Asks every shown window but `keep` to close, each with its own checks,
// and stops at the first that refuses. True when all of them closed.
bool closeOtherWindows(const QWidget *keep);

} // namespace dw
