#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// The application's menu bar: File, Action and Edit. There is one set of
// items for the whole run; every window that shows the bar gets its own
// QMenuBar made of those same QActions, so a caption or enabled state set
// once shows in every window. Each item is registered in the menu registry
// under its item name ("ActionPersonRecord", "FileQuit0", ...).
//
// Each item is a QAction connected to what it does, for the front window
// (QApplication::activeWindow()): the main window handles About, update
// check, support mail, Preferences, the Action items and Search; the
// preferences and About windows handle Close Window; those three and the
// licence and setup windows handle the Edit items. Quit works from every
// window. The five record items (Ctrl+1 to Ctrl+5) and what they do are
// RecordActions (src/actions/); this file holds the others.
//
// Enabling follows the front window and its focused field: the record items
// follow the main window's chosen record (RecordActions::updateActions), and
// on the licence and setup windows every item but Quit and the Edit items
// that suit the focused field is disabled.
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

    // Puts every item into its default state, then applies the window's own
    // rule: the given window, else the front window. Runs when a menu is
    // about to open, when another window comes to the front and when the
    // keyboard focus moves.
    void refreshEnabling(QWidget *window = nullptr);

    // What Quit does once every window has agreed to close.
    void setQuitFunction(std::function<void()> quit);
    // Ends the program through the quit function, asking no window.
    static void endProgram();

private:
    enum class EditCommand { Undo, Cut, Copy, Paste, Clear, SelectAll };

    explicit MainMenuBar(QObject *parent);
    // Adds an item (an empty caption makes a separator) and returns it.
    QAction *addItem(const QString &menu, const QString &name, const QString &caption, const QString &shortcut,
                     bool autoEnabled);
    void addEditItem(const QString &name, const QString &caption, const QString &shortcut, EditCommand command);
    void addToMenu(const QString &menu, const QString &name, QAction *action);
    QMenu *buildMenu(QMenuBar *bar, const QString &menuName, const QString &title);
    void applyDefaults();
    void applyFirstRunRule(const QWidget &window);
    void quit();

    QHash<QString, QAction *> items_;
    QHash<QString, QStringList> menus_;
    QHash<QString, bool> autoEnabled_;
    std::function<void()> quit_;
};

namespace dw {

// Asks every shown window but `keep` to close, each with its own checks,
// and stops at the first that refuses. True when all of them closed.
bool closeOtherWindows(const QWidget *keep);

} // namespace dw
