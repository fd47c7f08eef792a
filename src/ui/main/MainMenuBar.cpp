#include "ui/main/MainMenuBar.h"

#include "actions/RecordActions.h"
#include "actions/RecordLinks.h"
#include "app/App.h"
#include "base/Platform.h"
#include "services/AboutWindow.h"
#include "ui/main/MenuRegistry.h"
#include "ui/main/Window1.h"
#include "ui/prefs/PrefWindow.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QWindow>

namespace {

const QString kFileMenu = QStringLiteral("FileMenu");
const QString kActionMenu = QStringLiteral("ActionMenu");
const QString kEditMenu = QStringLiteral("EditMenu");
const char *const kBarName = "MainMenuBar";

QPointer<MainMenuBar> g_instance;

bool isFirstRunWindow(const QWidget *w)
{
    return qobject_cast<const EULAWindow *>(w) || qobject_cast<const SetupWindow *>(w);
}

// The windows that handle Close Window.
bool isOtherWindow(const QWidget *w)
{
    return qobject_cast<const PrefWindow *>(w) || qobject_cast<const AboutWindow *>(w);
}

// The main window when it is in front; the items it handles do nothing elsewhere.
Window1 *mainInFront()
{
    return qobject_cast<Window1 *>(QApplication::activeWindow());
}

// The widget whose window system window just came to the front.
QWidget *widgetOf(const QWindow *window)
{
    if (!window)
        return nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->windowHandle() == window)
            return w;
    }
    return nullptr;
}

// An open menu or tooltip takes the focus but leaves its window in front.
bool isPopup(const QWidget *w)
{
    return w && (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip);
}

// What the focused widget lets the Edit items do: whether it is a text
// field, whether its text may be changed, and whether it may be copied
// (a password field's may not).
struct EditTarget {
    bool text = false;
    bool editable = false;
    bool copyable = false;
};

EditTarget focusedEditTarget(const QWidget *window)
{
    QWidget *focus = window->focusWidget();
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        return {true, !line->isReadOnly(), line->echoMode() == QLineEdit::Normal};
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        return {true, !plain->isReadOnly(), true};
    if (auto *rich = qobject_cast<QTextEdit *>(focus))
        return {true, !rich->isReadOnly(), true};
    return {};
}

} // namespace

MainMenuBar &MainMenuBar::instance()
{
    if (!g_instance)
        g_instance = new MainMenuBar(qApp);
    return *g_instance;
}

MainMenuBar::MainMenuBar(QObject *parent)
    : QObject(parent)
    , quit_([] { QCoreApplication::exit(0); })
{
    setObjectName(QLatin1String(kBarName));
    const QString none;
    const auto onMain = [this](QAction *item, auto run) {
        connect(item, &QAction::triggered, this, [run] {
            if (Window1 *main = mainInFront())
                run(*main);
        });
    };
    onMain(addItem(kFileMenu, QStringLiteral("AboutMenu"), tr("About Dirkwell"), none, true),
           [](Window1 &) { AboutWindow::showSingle(); });
    onMain(addItem(kFileMenu, QStringLiteral("FileCheckforupdates"), tr("Check for updates"), none, true),
           [](Window1 &main) {
               App().update_action_from_menu = true;
               main.CheckAppUpdate();
           });
    onMain(addItem(kFileMenu, QStringLiteral("SupportMenu"), tr("Contact Support"), none, true),
           [](Window1 &) { dw::platform().openUrl(dw::links::toUrl(dw::links::supportMailUrl())); });
    onMain(addItem(kFileMenu, QStringLiteral("PreferenceMenu"), tr("Preferences..."), QStringLiteral("Ctrl+,"), true),
           [](Window1 &) { PrefWindow::showSingle(); });
    connect(addItem(kFileMenu, QStringLiteral("FileCloseWindow"), tr("Close Window"), QStringLiteral("Ctrl+W"), true),
            &QAction::triggered, this, [] {
                QWidget *front = QApplication::activeWindow();
                if (isOtherWindow(front))
                    front->close();
            });
    // Quit belongs to the platform: it works whichever window is in front.
    connect(addItem(kFileMenu, QStringLiteral("FileQuit0"), tr("E&xit"), QStringLiteral("Ctrl+Q"), true),
            &QAction::triggered, this, [this] { quit(); });

    for (int i = 0; i < RecordActions::kItemCount; ++i) {
        QAction *record = RecordActions::menuItem(RecordActions::Item(i));
        addToMenu(kActionMenu, record->objectName(), record);
    }
    addItem(kActionMenu, QStringLiteral("UntitledSeparator"), QString(), none, true);
    onMain(addItem(kActionMenu, QStringLiteral("ActionSearch"), tr("Search"), QStringLiteral("Ctrl+L"), true),
           [](Window1 &main) { main.focusSearch(); });

    addEditItem(QStringLiteral("EditUndo"), tr("&Undo"), QStringLiteral("Ctrl+Z"), EditCommand::Undo);
    addItem(kEditMenu, QStringLiteral("EditSeparator1"), QString(), none, true);
    addEditItem(QStringLiteral("EditCut"), tr("Cu&t"), QStringLiteral("Ctrl+X"), EditCommand::Cut);
    addEditItem(QStringLiteral("EditCopy"), tr("&Copy"), QStringLiteral("Ctrl+C"), EditCommand::Copy);
    addEditItem(QStringLiteral("EditPaste"), tr("&Paste"), QStringLiteral("Ctrl+V"), EditCommand::Paste);
    addEditItem(QStringLiteral("EditClear"), tr("&Delete"), none, EditCommand::Clear);
    addItem(kEditMenu, QStringLiteral("EditSeparator2"), QString(), none, true);
    addEditItem(QStringLiteral("EditSelectAll"), tr("Select &All"), QStringLiteral("Ctrl+A"), EditCommand::SelectAll);

    // On macOS these three move to the application menu; elsewhere they stay
    // where listed. No other item may be moved by its caption.
    item(QStringLiteral("AboutMenu"))->setMenuRole(QAction::AboutRole);
    item(QStringLiteral("PreferenceMenu"))->setMenuRole(QAction::PreferencesRole);
    item(QStringLiteral("FileQuit0"))->setMenuRole(QAction::QuitRole);

    applyDefaults();
    // The front window and its focused field decide what is enabled.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
        QWidget *front = widgetOf(window);
        if (!isPopup(front))
            refreshEnabling(front);
    });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        QWidget *front = now ? now->window() : nullptr;
        if (!isPopup(front))
            refreshEnabling(front);
    });
}

QAction *MainMenuBar::addItem(const QString &menu, const QString &name, const QString &caption, const QString &shortcut,
                              bool autoEnabled)
{
    auto *action = new QAction(this);
    action->setObjectName(name);
    if (caption.isEmpty()) {
        action->setSeparator(true);
    } else {
        action->setText(caption);
        action->setMenuRole(QAction::NoRole);
        if (!shortcut.isEmpty())
            action->setShortcut(QKeySequence::fromString(shortcut, QKeySequence::PortableText));
    }
    addToMenu(menu, name, action);
    autoEnabled_.insert(name, autoEnabled);
    return action;
}

void MainMenuBar::addEditItem(const QString &name, const QString &caption, const QString &shortcut, EditCommand command)
{
    connect(addItem(kEditMenu, name, caption, shortcut, true), &QAction::triggered, this, [command] {
        QWidget *front = QApplication::activeWindow();
        if (!mainInFront() && !isOtherWindow(front) && !isFirstRunWindow(front))
            return;
        // The standard editing commands on whichever text field has the focus.
        const auto edit = [command](auto *field, auto clear) {
            switch (command) {
            case EditCommand::Undo: field->undo(); break;
            case EditCommand::Cut: field->cut(); break;
            case EditCommand::Copy: field->copy(); break;
            case EditCommand::Paste: field->paste(); break;
            case EditCommand::Clear: clear(field); break;
            case EditCommand::SelectAll: field->selectAll(); break;
            }
        };
        const auto removeSelected = [](auto *field) { field->textCursor().removeSelectedText(); };
        QWidget *focus = QApplication::focusWidget();
        if (auto *line = qobject_cast<QLineEdit *>(focus))
            edit(line, [](QLineEdit *l) { l->del(); });
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
            edit(plain, removeSelected);
        else if (auto *rich = qobject_cast<QTextEdit *>(focus))
            edit(rich, removeSelected);
    });
}

void MainMenuBar::addToMenu(const QString &menu, const QString &name, QAction *action)
{
    items_.insert(name, action);
    menus_[menu] << name;
    dw::registerMenuAction(name, action);
}

QAction *MainMenuBar::item(const QString &name) const
{
    return items_.value(name);
}

QStringList MainMenuBar::itemNames(const QString &menuName) const
{
    return menus_.value(menuName);
}

QMenu *MainMenuBar::buildMenu(QMenuBar *bar, const QString &menuName, const QString &title)
{
    QMenu *menu = bar->addMenu(title);
    menu->setObjectName(menuName);
    for (const QString &name : menus_.value(menuName))
        menu->addAction(items_.value(name));
    // The bar's own window, which need not be active yet when its menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this, bar] { refreshEnabling(bar->window()); });
    return menu;
}

QMenuBar *MainMenuBar::attachTo(QWidget *window)
{
    if (!window)
        return nullptr;
    if (auto *existing = window->findChild<QMenuBar *>(QLatin1String(kBarName), Qt::FindDirectChildrenOnly))
        return existing;
    MainMenuBar &self = instance();
    auto *bar = new QMenuBar(window);
    bar->setObjectName(QLatin1String(kBarName));
    self.buildMenu(bar, kFileMenu, tr("&File"));
    self.buildMenu(bar, kActionMenu, tr("Action"));
    self.buildMenu(bar, kEditMenu, tr("&Edit"));
    if (auto *main = qobject_cast<QMainWindow *>(window)) {
        main->setMenuBar(bar);
    } else if (QLayout *layout = window->layout()) {
        layout->setMenuBar(bar);
    } else {
        bar->setGeometry(0, 0, window->width(), bar->sizeHint().height());
        bar->show();
    }
    return bar;
}

void MainMenuBar::applyDefaults()
{
    for (auto it = autoEnabled_.cbegin(); it != autoEnabled_.cend(); ++it)
        items_.value(it.key())->setEnabled(it.value());
}

void MainMenuBar::refreshEnabling(QWidget *window)
{
    QWidget *front = window ? window : QApplication::activeWindow();
    applyDefaults();
    if (auto *main = qobject_cast<Window1 *>(front))
        main->recordActions().updateActions();
    else
        RecordActions::updateActionsWithoutSelection();
    if (isFirstRunWindow(front))
        applyFirstRunRule(*front);
}

void MainMenuBar::applyFirstRunRule(const QWidget &window)
{
    // Nothing but quitting and editing the focused field applies before
    // the first run is done; the rest would be enabled but dead.
    for (QAction *a : std::as_const(items_))
        a->setEnabled(false);
    item(QStringLiteral("FileQuit0"))->setEnabled(true);
    const EditTarget target = focusedEditTarget(&window);
    item(QStringLiteral("EditUndo"))->setEnabled(target.editable);
    item(QStringLiteral("EditCut"))->setEnabled(target.editable && target.copyable);
    item(QStringLiteral("EditCopy"))->setEnabled(target.copyable && target.text);
    item(QStringLiteral("EditPaste"))->setEnabled(target.editable);
    item(QStringLiteral("EditClear"))->setEnabled(target.editable);
    item(QStringLiteral("EditSelectAll"))->setEnabled(target.text);
}

void MainMenuBar::setQuitFunction(std::function<void()> quit)
{
    quit_ = std::move(quit);
}

void MainMenuBar::quit()
{
    // Quitting is closing the main window, whose close asks the other
    // windows first. Before the main window is shown (first run), the
    // windows on screen are asked here.
    if (App().hasMainWindow() && App().mainWindow().isVisible()) {
        App().mainWindow().close();
        return;
    }
    if (dw::closeOtherWindows(nullptr))
        endProgram();
}

void MainMenuBar::endProgram()
{
    if (instance().quit_)
        instance().quit_();
}

namespace dw {

bool closeOtherWindows(const QWidget *keep)
{
    // Each window is asked once, in turn, and the first refusal stops the
    // round: a window closed before it stays closed, but the main window
    // is never among those, so the program is never left without one.
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        windows << w;
    for (const QPointer<QWidget> &w : std::as_const(windows)) {
        if (!w)
            continue; // gone with a window closed before it
        const Qt::WindowType type = w->windowType();
        if (w == keep || !w->isVisible() || type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop)
            continue;
        if (!w->close())
            return false;
    }
    return true;
}

} // namespace dw
