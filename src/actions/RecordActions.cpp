#include "actions/RecordActions.h"

#include "actions/RecordLinks.h"
#include "app/App.h"
#include "app/ErrorReporting.h"
#include "app/Platform.h"
#include "search/SearchResults.h"
#include "store/PrefStore.h"
#include "ui/main/MenuRegistry.h"
#include "ui/main/Pictures.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

namespace {

// One row per record command: its item name, menu caption, button caption
// and shortcut. The button's hint ("^1") is made from the shortcut.
struct ItemText {
    const char *name;
    const char *menuText;
    const char *buttonText;
    const char *shortcut;
};
constexpr ItemText kItems[RecordActions::kItemCount] = {
    {"ActionPersonRecord", QT_TRANSLATE_NOOP("MainMenuBar", "Go to Person Record"),
     QT_TRANSLATE_NOOP("Window1", "Person Record"), "Ctrl+1"},
    {"ActionAIMRecord", QT_TRANSLATE_NOOP("MainMenuBar", "Go to IAM Record"),
     QT_TRANSLATE_NOOP("Window1", "IAM Record"), "Ctrl+2"},
    {"ActionPortal", QT_TRANSLATE_NOOP("MainMenuBar", "Go to Portal"), QT_TRANSLATE_NOOP("Window1", "Portal Login"),
     "Ctrl+3"},
    {"ActionEmail", QT_TRANSLATE_NOOP("MainMenuBar", "Send Email"), QT_TRANSLATE_NOOP("Window1", "Send Email"),
     "Ctrl+4"},
    {"ActionImpersonate", QT_TRANSLATE_NOOP("MainMenuBar", "Impersonate"), QT_TRANSLATE_NOOP("Window1", "Impersonate"),
     "Ctrl+5"},
};

const QString kPersonRecordIcon = QStringLiteral("baseline_contact_page_black_36dp");
const QString kFileIcon = QStringLiteral("baseline_insert_drive_file_black_18dp");

QString menuText(const char *text)
{
    return QCoreApplication::translate("MainMenuBar", text);
}

QString buttonText(const char *text)
{
    return QCoreApplication::translate("Window1", text);
}

QString noMatch()
{
    return QCoreApplication::translate("Window1", "No Match");
}

QString pref(const char *key)
{
    return App().GetPref(QString::fromLatin1(key));
}

void openAddress(const QString &address)
{
    dw::platform().openUrl(dw::links::toUrl(address));
}

// A menu entry shows its text as is; "&" would otherwise become a mnemonic.
QString menuCaption(const QString &text)
{
    QString caption = text;
    return caption.replace(u'&', QLatin1String("&&"));
}

// "Person Record  ^1": the action's button caption and its shortcut's key.
QString hintedCaption(const QAction &action)
{
    const QKeySequence shortcut = action.shortcut();
    const QString key = shortcut.isEmpty() ? QString() : QKeySequence(shortcut[0].key()).toString();
    return action.iconText() + QStringLiteral("  ") + App::GetMenuModifierSymbol() + key;
}

void showCaption(QToolButton *button, const QAction &action)
{
    button->setText(hintedCaption(action));
    // Screen readers get the caption without the shortcut hint.
    button->setAccessibleName(action.iconText());
}

// Space on the portal button logs in without a suffix, as a click does; its
// arrow has no key of its own, so Alt+Down or F4 (as on a combo box) opens
// the portals from the keyboard.
class MenuArrowKeys final : public QObject {
public:
    explicit MenuArrowKeys(QToolButton *button)
        : QObject(button)
        , button_(button)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != button_ || event->type() != QEvent::KeyPress || !button_->menu())
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool altDown = key->key() == Qt::Key_Down && key->modifiers() == Qt::AltModifier;
        if (!altDown && key->key() != Qt::Key_F4)
            return false;
        button_->showMenu();
        return true;
    }

private:
    QToolButton *button_;
};

} // namespace

QAction *RecordActions::menuItem(Item item)
{
    // Owned by the application, like the menu bar that shows them.
    static std::array<QPointer<QAction>, kItemCount> items;
    if (!items[item]) {
        const ItemText &t = kItems[item];
        auto *action = new QAction(qApp);
        action->setObjectName(QLatin1String(t.name));
        action->setText(menuText(t.menuText));
        action->setIconText(buttonText(t.buttonText));
        action->setMenuRole(QAction::NoRole);
        action->setShortcut(QKeySequence::fromString(QLatin1String(t.shortcut), QKeySequence::PortableText));
        dw::registerMenuAction(action->objectName(), action);
        action->setEnabled(isEnabled(item, nullptr));
        items[item] = action;
    }
    return items[item];
}

RecordActions::RecordActions(QWidget &window, const Buttons &buttons)
    : QObject(&window)
    , window_(window)
    , buttons_(buttons)
{
    for (int i = 0; i < kItemCount; ++i) {
        const auto item = Item(i);
        // Every window's menu holds the same items; the one in front runs them.
        connect(menuItem(item), &QAction::triggered, this, [this, item] {
            if (QApplication::activeWindow() == &window_)
                run(item);
        });
    }
    bindButton(PersonRecord, buttons_.record);
    bindButton(AIMRecord, buttons_.iam);
    bindButton(Portal, buttons_.portal);
    bindButton(Email, buttons_.email);
    bindButton(Impersonate, buttons_.impersonate);

    // The main part of the portal button logs in without a suffix; the arrow
    // offers the configured portals.
    buttons_.portal->setPopupMode(QToolButton::MenuButtonPopup);
    buttons_.portal->installEventFilter(new MenuArrowKeys(buttons_.portal));
    connect(&App().prefs().notifier(), &dw::PrefNotifier::changed, this, [this](const QString &key) {
        if (key == QLatin1String("portal_sufixes"))
            BuildPortalMenu();
    });
    buildCopyMenu();
}

void RecordActions::run(Item item)
{
    switch (item) {
    case PersonRecord: ActionPersonRecord(); break;
    case AIMRecord: ActionAIMRecord(); break;
    case Portal: ActionPortal(QString()); break;
    case Email: ActionEmail(); break;
    case Impersonate: ActionImpersonate(); break;
    }
}

void RecordActions::bindButton(Item item, QToolButton *button)
{
    QAction *action = menuItem(item);
    // Only a new button caption changes the button; the menu's caption and
    // enabled state are not the button's.
    auto caption = [button, action, shown = QString()]() mutable {
        if (!shown.isNull() && shown == action->iconText())
            return;
        shown = action->iconText();
        showCaption(button, *action);
    };
    caption();
    connect(action, &QAction::changed, button, caption);
    // The button runs the action for its own window whatever is in front.
    connect(button, &QToolButton::clicked, this, [this, item] { run(item); });
}

bool RecordActions::isEnabled(Item item, const RecordActions *selection)
{
    const bool person = selection && selection->selectionIsPerson();
    const bool chosen = selection && !selection->selection_.key.isEmpty();
    switch (item) {
    case PersonRecord: return person || chosen;
    // With nothing chosen e-mail stays on; it then does nothing.
    case Email: return person || !chosen;
    case AIMRecord:
    case Portal:
    case Impersonate: return person;
    }
    return false;
}

void RecordActions::setEnabledStates(const RecordActions *selection)
{
    for (int i = 0; i < kItemCount; ++i)
        menuItem(Item(i))->setEnabled(isEnabled(Item(i), selection));
}

void RecordActions::updateActions()
{
    setEnabledStates(this);
}

void RecordActions::updateActionsWithoutSelection()
{
    setEnabledStates(nullptr);
}

void RecordActions::runShortcut(Item item)
{
    updateActions();
    if (isEnabled(item, this))
        run(item);
}

void RecordActions::showRecordKind(RecordKind kind, bool menuToo)
{
    QAction *record = menuItem(PersonRecord);
    const char *button = kItems[PersonRecord].buttonText;
    const char *menu = kItems[PersonRecord].menuText;
    if (kind == RecordKind::Course) {
        button = QT_TRANSLATE_NOOP("Window1", "Course Record");
        menu = QT_TRANSLATE_NOOP("MainMenuBar", "Go to Course Record");
    } else if (kind == RecordKind::Class) {
        button = QT_TRANSLATE_NOOP("Window1", "Class Record");
        menu = QT_TRANSLATE_NOOP("MainMenuBar", "Go to Class Record");
    }
    record->setIconText(buttonText(button));
    showCaption(buttons_.record, *record);
    buttons_.record->setIcon(dw::PictureIcon(kind == RecordKind::Person ? kPersonRecordIcon : kFileIcon));
    if (menuToo)
        record->setText(menuText(menu));
}

bool RecordActions::selectionIsPerson() const
{
    const bool everSelected = !selection_.key.isEmpty() || selection_.chosenBefore;
    return everSelected && dw::search::isPersonRole(selection_.role);
}

QString RecordActions::GetPersonRecordURL()
{
    if (selection_.key.isEmpty()) {
        dw::reportError(QStringLiteral("Not Match Found"), QString(), QStringLiteral("Window1.GetPersonRecordURL"),
                        nullptr);
        return QString();
    }
    return dw::links::recordUrl(pref("short_code"), selection_.role, selection_.key);
}

void RecordActions::ActionPersonRecord()
{
    // A keystroke or click with nothing chosen is the user's, not a program
    // fault: it gets the same answer as the other record actions.
    if (selection_.key.isEmpty()) {
        dw::platform().showMessage(noMatch());
        return;
    }
    const QString address = GetPersonRecordURL();
    if (!address.isEmpty())
        openAddress(address);
}

void RecordActions::ActionAIMRecord()
{
    if (selection_.key.isEmpty()) {
        dw::platform().showMessage(noMatch());
        return;
    }
    openAddress(dw::links::iamRecordUrl(pref("short_code"), selection_.key));
}

std::optional<QString> RecordActions::chosenLogin()
{
    if (selection_.key.isEmpty()) {
        dw::platform().showMessage(noMatch());
        return std::nullopt;
    }
    // A failed look-up has shown its message; there is no one to log in as.
    const QString login = GetUsernameFromPersonPK(selection_.key);
    if (login == dw::links::kUserEmailNotFound)
        return std::nullopt;
    return login;
}

void RecordActions::ActionPortal(const QString &suffix)
{
    if (const std::optional<QString> login = chosenLogin())
        openAddress(dw::links::portalUrl(*login, pref("short_code"), suffix));
}

void RecordActions::ActionImpersonate()
{
    if (const std::optional<QString> login = chosenLogin())
        openAddress(dw::links::impersonateUrl(*login, pref("short_code")));
}

QString RecordActions::GetUsernameFromPersonPK(const QString &personPK)
{
    const QString domain = App().GetPref(dw::links::domainPrefKey(selection_.role));
    return dw::links::usernameFromPersonPK(App().DB, pref("username"), domain, personPK);
}

void RecordActions::ActionEmail()
{
    // The e-mail button stays enabled when a course or class follows a person.
    if (!selectionIsPerson())
        return;
    const QString email = GetEmailFromPersonPK(selection_.key);
    // A failed look-up has said so already.
    if (email == dw::links::kUserEmailNotFound)
        return;
    // Anything but one plain address counts as none: a directory value must
    // never add recipients, a body or an attachment to the message.
    const QString address = dw::links::mailtoUrl(email);
    if (address.isEmpty())
        dw::platform().showMessage(QCoreApplication::translate("Window1", "No email for this record type"));
    else
        openAddress(address);
}

QString RecordActions::GetEmailFromPersonPK(const QString &personPK)
{
    return dw::links::emailFromPersonPK(App().DB, personPK);
}

void RecordActions::BuildPortalMenu()
{
    QToolButton *portal = buttons_.portal;
    QMenu *old = portal->menu();
    portal->setMenu(nullptr);
    if (old)
        old->deleteLater();
    const QString suffixes = pref("portal_sufixes");
    if (suffixes.isEmpty())
        return;
    auto *menu = new QMenu(portal);
    for (const QString &suffix : suffixes.split(u',')) {
        QAction *a = menu->addAction(menuCaption(suffix));
        connect(a, &QAction::triggered, this, [this, suffix] { ActionPortal(suffix); });
    }
    portal->setMenu(menu);
}

void RecordActions::buildCopyMenu()
{
    // The copy button has no action of its own: pressing it shows the menu.
    auto *copyMenu = new QMenu(buttons_.copy);
    const auto add = [this, copyMenu](const QString &name, const QString &caption, auto chosen) {
        QAction *a = copyMenu->addAction(caption);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, chosen);
    };
    add(QStringLiteral("Record PK"), QCoreApplication::translate("Window1", "Record PK"),
        [this] { dw::platform().setClipboardText(selection_.key); });
    add(QStringLiteral("Record URL"), QCoreApplication::translate("Window1", "Record URL"), [this] {
        // Nothing chosen is the user's state, answered as Ctrl+1 answers it;
        // the clipboard keeps what it holds.
        if (selection_.key.isEmpty())
            dw::platform().showMessage(noMatch());
        else
            dw::platform().setClipboardText(GetPersonRecordURL());
    });
    add(QStringLiteral("E-Mail"), QCoreApplication::translate("Window1", "E-Mail"), [this] {
        if (selectionIsPerson())
            dw::platform().setClipboardText(GetEmailFromPersonPK(selection_.key));
        else
            dw::platform().showMessage(QCoreApplication::translate("Window1", "No email for this record type"));
    });
    buttons_.copy->setMenu(copyMenu);
    buttons_.copy->setPopupMode(QToolButton::InstantPopup);
}
