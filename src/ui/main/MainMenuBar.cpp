#include "ui/main/MainMenuBar.h"

#include "actions/RecordLinks.h"
#include "actions/SelectedRecord.h"
#include "app/App.h"
#include "app/Platform.h"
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
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace {

const QString kFileMenu = QStringLiteral("FileMenu");
const QString kActionMenu = QStringLiteral("ActionMenu");
const QString kEditMenu = QStringLiteral("EditMenu");
const char *const kBarName = "MainMenuBar";

QPointer<MainMenuBar> g_instance;

// Items whose default is off; the main window's rule turns them on.
bool isRecordItem(const QString &name)
{
    return name == QLatin1String("ActionPersonRecord") || name == QLatin1String("ActionAIMRecord") ||
           name == QLatin1String("ActionPortal") || name == QLatin1String("ActionImpersonate");
}

template <typename Edit> void editText(Edit *edit, const QString &name)
{
    if (name == QLatin1String("EditUndo"))
        edit->undo();
    else if (name == QLatin1String("EditCut"))
        edit->cut();
    else if (name == QLatin1String("EditCopy"))
        edit->copy();
    else if (name == QLatin1String("EditPaste"))
        edit->paste();
    else if (name == QLatin1String("EditSelectAll"))
        edit->selectAll();
}

bool isFirstRunWindow(const QWidget *w)
{
    return qobject_cast<const EULAWindow *>(w) || qobject_cast<const SetupWindow *>(w);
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

// The standard editing commands on whichever text field has the focus.
void editFocused(const QString &name)
{
    QWidget *focus = QApplication::focusWidget();
    if (auto *line = qobject_cast<QLineEdit *>(focus)) {
        if (name == QLatin1String("EditClear"))
            line->del();
        else
            editText(line, name);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus)) {
        if (name == QLatin1String("EditClear"))
            plain->textCursor().removeSelectedText();
        else
            editText(plain, name);
    } else if (auto *rich = qobject_cast<QTextEdit *>(focus)) {
        if (name == QLatin1String("EditClear"))
            rich->textCursor().removeSelectedText();
        else
            editText(rich, name);
    }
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
    addItem(kFileMenu, QStringLiteral("AboutMenu"), tr("About Dirkwell"), none, true);
    addItem(kFileMenu, QStringLiteral("FileCheckforupdates"), tr("Check for updates"), none, true);
    addItem(kFileMenu, QStringLiteral("SupportMenu"), tr("Contact Support"), none, true);
    addItem(kFileMenu, QStringLiteral("PreferenceMenu"), tr("Preferences..."), QStringLiteral("Ctrl+,"), true);
    addItem(kFileMenu, QStringLiteral("FileCloseWindow"), tr("Close Window"), QStringLiteral("Ctrl+W"), true);
    addItem(kFileMenu, QStringLiteral("FileQuit0"), tr("E&xit"), QStringLiteral("Ctrl+Q"), true);

    addItem(kActionMenu, QStringLiteral("ActionPersonRecord"), tr("Go to Person Record"), QStringLiteral("Ctrl+1"),
            false);
    addItem(kActionMenu, QStringLiteral("ActionAIMRecord"), tr("Go to IAM Record"), QStringLiteral("Ctrl+2"), false);
    addItem(kActionMenu, QStringLiteral("ActionPortal"), tr("Go to Portal"), QStringLiteral("Ctrl+3"), false);
    addItem(kActionMenu, QStringLiteral("ActionEmail"), tr("Send Email"), QStringLiteral("Ctrl+4"), true);
    addItem(kActionMenu, QStringLiteral("ActionImpersonate"), tr("Impersonate"), QStringLiteral("Ctrl+5"), false);
    addItem(kActionMenu, QStringLiteral("UntitledSeparator"), QString(), none, true);
    addItem(kActionMenu, QStringLiteral("ActionSearch"), tr("Search"), QStringLiteral("Ctrl+L"), true);

    addItem(kEditMenu, QStringLiteral("EditUndo"), tr("&Undo"), QStringLiteral("Ctrl+Z"), true);
    addItem(kEditMenu, QStringLiteral("EditSeparator1"), QString(), none, true);
    addItem(kEditMenu, QStringLiteral("EditCut"), tr("Cu&t"), QStringLiteral("Ctrl+X"), true);
    addItem(kEditMenu, QStringLiteral("EditCopy"), tr("&Copy"), QStringLiteral("Ctrl+C"), true);
    addItem(kEditMenu, QStringLiteral("EditPaste"), tr("&Paste"), QStringLiteral("Ctrl+V"), true);
    addItem(kEditMenu, QStringLiteral("EditClear"), tr("&Delete"), none, true);
    addItem(kEditMenu, QStringLiteral("EditSeparator2"), QString(), none, true);
    addItem(kEditMenu, QStringLiteral("EditSelectAll"), tr("Select &All"), QStringLiteral("Ctrl+A"), true);

    // On macOS these three move to the application menu; elsewhere they stay
    // where listed. No other item may be moved by its caption.
    item(QStringLiteral("AboutMenu"))->setMenuRole(QAction::AboutRole);
    item(QStringLiteral("PreferenceMenu"))->setMenuRole(QAction::PreferencesRole);
    item(QStringLiteral("FileQuit0"))->setMenuRole(QAction::QuitRole);

    applyDefaults();
    // Shortcuts are looked up right after the ShortcutOverride event, so the
    // enabling is brought up to date there.
    qApp->installEventFilter(this);
}

void MainMenuBar::addItem(const QString &menu, const QString &name, const QString &caption, const QString &shortcut,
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
        connect(action, &QAction::triggered, this, [this, name] { handle(name); });
    }
    items_.insert(name, action);
    menus_[menu] << name;
    autoEnabled_.insert(name, autoEnabled);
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
        dw::updateMainMenuEnabling(*main);
    else if (isFirstRunWindow(front))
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

bool MainMenuBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto *target = qobject_cast<QWidget *>(watched);
        refreshEnabling(target ? target->window() : nullptr);
    }
    return QObject::eventFilter(watched, event);
}

void MainMenuBar::handle(const QString &name)
{
    // Quit belongs to the platform: it works whichever window is in front.
    if (name == QLatin1String("FileQuit0")) {
        quit();
        return;
    }
    QWidget *front = QApplication::activeWindow();
    auto *main = qobject_cast<Window1 *>(front);
    const bool other = qobject_cast<PrefWindow *>(front) || qobject_cast<AboutWindow *>(front);
    if (name.startsWith(QLatin1String("Edit"))) {
        if (main || other || isFirstRunWindow(front))
            editFocused(name);
    } else if (main) {
        handleMain(*main, name);
    } else if (other && name == QLatin1String("FileCloseWindow")) {
        front->close();
    }
}

void MainMenuBar::handleMain(Window1 &main, const QString &name)
{
    if (name == QLatin1String("AboutMenu")) {
        AboutWindow::showSingle();
    } else if (name == QLatin1String("FileCheckforupdates")) {
        App().update_action_from_menu = true;
        main.CheckAppUpdate();
    } else if (name == QLatin1String("SupportMenu")) {
        dw::platform().openUrl(dw::links::toUrl(dw::links::supportMailUrl()));
    } else if (name == QLatin1String("PreferenceMenu")) {
        PrefWindow::showSingle();
    } else if (name == QLatin1String("ActionPersonRecord")) {
        main.ActionPersonRecord();
    } else if (name == QLatin1String("ActionAIMRecord")) {
        main.ActionAIMRecord();
    } else if (name == QLatin1String("ActionPortal")) {
        main.ActionPortal(QString());
    } else if (name == QLatin1String("ActionEmail")) {
        main.ActionEmail();
    } else if (name == QLatin1String("ActionImpersonate")) {
        main.ActionImpersonate();
    } else if (name == QLatin1String("ActionSearch")) {
        main.Listbox1->hide();
        main.SearchComboBox->setFocus(Qt::ShortcutFocusReason);
    }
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

void updateMainMenuEnabling(Window1 &window)
{
    MainMenuBar &bar = MainMenuBar::instance();
    // Defaults first: the four record items off, e-mail and search on.
    for (const QString &name : bar.itemNames(kActionMenu))
        bar.item(name)->setEnabled(!isRecordItem(name));
    const QStringList personItems{QStringLiteral("ActionPersonRecord"), QStringLiteral("ActionEmail"),
                                  QStringLiteral("ActionAIMRecord"), QStringLiteral("ActionPortal"),
                                  QStringLiteral("ActionImpersonate")};
    if (dw::selectionIsPerson(window)) {
        for (const QString &name : personItems)
            bar.item(name)->setEnabled(true);
    } else if (!window.SelectedPK.isEmpty()) {
        for (const QString &name : personItems)
            bar.item(name)->setEnabled(name == QLatin1String("ActionPersonRecord"));
    }
}

} // namespace dw
