#include "actions/RecordLinks.h"
#include "actions/SelectedRecord.h"
#include "app/App.h"
#include "app/ErrorReporting.h"
#include "app/Platform.h"
#include "ui/main/MainMenuBar.h"
#include "ui/main/Window1.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <utility>

namespace {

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

void copyMenuChosen(Window1 &w, const QString &entry)
{
    if (entry == QLatin1String("Record PK")) {
        dw::platform().setClipboardText(w.SelectedPK);
    } else if (entry == QLatin1String("Record URL")) {
        dw::platform().setClipboardText(w.GetPersonRecordURL());
    } else if (entry == QLatin1String("E-Mail")) {
        if (dw::selectionIsPerson(w))
            dw::platform().setClipboardText(w.GetEmailFromPersonPK(w.SelectedPK));
        else
            dw::platform().showMessage(QCoreApplication::translate("Window1", "No email for this record type"));
    }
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

// QLabel has no click signal: the press is claimed so the release comes to
// the label, and a release inside it copies the key.
class KeyLabelClick final : public QObject {
public:
    explicit KeyLabelClick(Window1 *window)
        : QObject(window->SelectedPKLabel)
        , window_(window)
        , label_(window->SelectedPKLabel)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The label also sees events while the window is torn down; only
        // mouse events may reach the window.
        if (watched != label_)
            return false;
        if (event->type() == QEvent::MouseButtonPress)
            return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *release = static_cast<QMouseEvent *>(event);
            if (label_->rect().contains(release->position().toPoint()))
                released();
            return true;
        }
        return false;
    }

private:
    void released()
    {
        Window1 &w = *window_;
        if (w.SelectedPKLabel->text().isEmpty())
            return;
        w.SelectedPKLabel->hide();
        w.CopiedLabel1->show();
        // The window's fade brings the key label back when the note is gone.
        w.Timer1->setSingleShot(false);
        w.Timer1->start();
        dw::platform().setClipboardText(w.SelectedPK);
    }

    Window1 *window_;
    QLabel *label_;
};

void setFontSize(QLabel *label, int size)
{
    QFont font = label->font();
    font.setPointSize(size);
    label->setFont(font);
}

} // namespace

bool dw::selectionIsPerson(const Window1 &window)
{
    const bool everSelected = !window.SelectedPK.isEmpty() || !window.recentItemsText.isEmpty();
    return everSelected && window.SelectedRoleIsPerson();
}

void Window1::setupActions()
{
    MainMenuBar::attachTo(this);

    connect(BevelButtonRecord, &QToolButton::clicked, this, [this] { ActionPersonRecord(); });
    connect(BevelButtonIAM, &QToolButton::clicked, this, [this] { ActionAIMRecord(); });
    connect(BevelButtonEmail, &QToolButton::clicked, this, [this] { ActionEmail(); });
    connect(BevelButtonImpersonate, &QToolButton::clicked, this, [this] { ActionImpersonate(); });

    // The main part of the portal button logs in without a suffix; the arrow
    // offers the configured portals.
    BevelButtonPortal->setPopupMode(QToolButton::MenuButtonPopup);
    connect(BevelButtonPortal, &QToolButton::clicked, this, [this] { ActionPortal(QString()); });
    BevelButtonPortal->installEventFilter(new MenuArrowKeys(BevelButtonPortal));

    // The copy button has no action of its own: pressing it shows the menu.
    // Entries are told apart by their untranslated names.
    auto *copyMenu = new QMenu(BevelButtonCopy);
    const std::pair<QString, QString> entries[] = {{QStringLiteral("Record PK"), tr("Record PK")},
                                                   {QStringLiteral("Record URL"), tr("Record URL")},
                                                   {QStringLiteral("E-Mail"), tr("E-Mail")}};
    for (const auto &[entry, caption] : entries) {
        QAction *a = copyMenu->addAction(caption);
        a->setObjectName(entry);
        // An init-capture: not every compiler lets a lambda capture a structured binding.
        connect(a, &QAction::triggered, this, [this, name = entry] { copyMenuChosen(*this, name); });
    }
    BevelButtonCopy->setMenu(copyMenu);
    BevelButtonCopy->setPopupMode(QToolButton::InstantPopup);

    setFontSize(SelectedPKLabel, 10);
    setFontSize(CopiedLabel1, 10);
    SelectedPKLabel->setText(QString());
    SelectedPKLabel->installEventFilter(new KeyLabelClick(this));
}

QString Window1::GetPersonRecordURL()
{
    if (SelectedPK.isEmpty()) {
        dw::reportError(QStringLiteral("Not Match Found"), QString(), QStringLiteral("Window1.GetPersonRecordURL"),
                        nullptr);
        return QString();
    }
    return dw::links::recordUrl(pref("short_code"), SelectedRole, SelectedPK);
}

void Window1::ActionPersonRecord()
{
    // A keystroke or click with nothing chosen is the user's, not a program
    // fault: it gets the same answer as the other record actions.
    if (SelectedPK.isEmpty()) {
        dw::platform().showMessage(noMatch());
        return;
    }
    const QString address = GetPersonRecordURL();
    if (!address.isEmpty())
        openAddress(address);
}

void Window1::ActionAIMRecord()
{
    if (SelectedPK.isEmpty()) {
        dw::platform().showMessage(noMatch());
        return;
    }
    openAddress(dw::links::iamRecordUrl(pref("short_code"), SelectedPK));
}

void Window1::ActionPortal(const QString &suffix)
{
    if (SelectedPK.isEmpty()) {
        dw::platform().showMessage(noMatch());
        return;
    }
    // A failed look-up has shown its message; there is no one to log in as.
    const QString login = GetUsernameFromPersonPK(SelectedPK);
    if (login == dw::links::kUserEmailNotFound)
        return;
    openAddress(dw::links::portalUrl(login, pref("short_code"), suffix));
}

void Window1::ActionImpersonate()
{
    if (SelectedPK.isEmpty()) {
        dw::platform().showMessage(noMatch());
        return;
    }
    const QString login = GetUsernameFromPersonPK(SelectedPK);
    if (login == dw::links::kUserEmailNotFound)
        return;
    openAddress(dw::links::impersonateUrl(login, pref("short_code")));
}

QString Window1::GetUsernameFromPersonPK(const QString &personPK)
{
    const QString domain = App().GetPref(dw::links::domainPrefKey(SelectedRole));
    return dw::links::usernameFromPersonPK(App().DB, pref("username"), domain, personPK);
}

void Window1::ActionEmail()
{
    // The e-mail button stays enabled when a course or class follows a person.
    if (!dw::selectionIsPerson(*this))
        return;
    const QString email = GetEmailFromPersonPK(SelectedPK);
    // A failed look-up has said so already.
    if (email == dw::links::kUserEmailNotFound)
        return;
    // Anything but one plain address counts as none: a directory value must
    // never add recipients, a body or an attachment to the message.
    const QString address = dw::links::mailtoUrl(email);
    if (address.isEmpty())
        dw::platform().showMessage(tr("No email for this record type"));
    else
        openAddress(address);
}

QString Window1::GetEmailFromPersonPK(const QString &personPK)
{
    return dw::links::emailFromPersonPK(App().DB, personPK);
}

void Window1::BuildPortalMenu()
{
    QMenu *old = BevelButtonPortal->menu();
    BevelButtonPortal->setMenu(nullptr);
    if (old)
        old->deleteLater();
    const QString suffixes = pref("portal_sufixes");
    if (suffixes.isEmpty())
        return;
    auto *menu = new QMenu(BevelButtonPortal);
    for (const QString &suffix : suffixes.split(u',')) {
        QAction *a = menu->addAction(menuCaption(suffix));
        connect(a, &QAction::triggered, this, [this, suffix] { ActionPortal(suffix); });
    }
    BevelButtonPortal->setMenu(menu);
}
