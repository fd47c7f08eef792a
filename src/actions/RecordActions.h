#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <optional>

class QAction;
class QToolButton;
class QWidget;

// The main window's chosen record, as the window hands it to its actions.
struct RecordSelection {
    // The chosen record's role; before anything was chosen, "facstaff".
    // After a cleared search, the role of the record chosen last.
    QString role = QStringLiteral("facstaff");
    // Empty when nothing is chosen now.
    QString key;
    // Whether anything was chosen during this run (it is in the recents).
    bool chosenBefore = false;
};

// What can be done with the main window's chosen record: open its record,
// IAM or portal page, mail the person, impersonate them, copy the key, the
// address or the e-mail.
//
// The five record commands are one QAction each (Ctrl+1 to Ctrl+5), made
// here once for the whole run and shown in every window's Action menu; this
// file holds each one's caption, button caption (iconText), shortcut and the
// slot it runs. The window's matching button shows the action's iconText and
// shortcut and runs the same slot. The buttons keep their own enabled state
// (set by the window's EnableActions), which differs from the menu's on
// purpose: a cleared search leaves the buttons off but the person's items on.
class RecordActions final : public QObject {
    Q_OBJECT
public:
    // In menu order; Ctrl+1 is the first.
    enum Item { PersonRecord, AIMRecord, Portal, Email, Impersonate };
    static constexpr int kItemCount = 5;

    struct Buttons {
        QToolButton *record;
        QToolButton *iam;
        QToolButton *portal;
        QToolButton *email;
        QToolButton *impersonate;
        QToolButton *copy;
    };

    // Wires the window's buttons to the actions and the menu items to this
    // window, which runs them while it is in front. The window tells its
    // chosen record through setSelection().
    RecordActions(QWidget &window, const Buttons &buttons);

    // The record the actions act on, from now on.
    void setSelection(const RecordSelection &selection) { selection_ = selection; }
    const RecordSelection &selection() const { return selection_; }

    // The application's menu item for `item`, made on first use.
    static QAction *menuItem(Item item);

    // Sets every menu item's enabled state from the window's chosen record.
    // Called wherever the chosen record changes and when the window comes to
    // the front.
    void updateActions();
    // The same for a front window without a chosen record: e-mail on, the
    // others off.
    static void updateActionsWithoutSelection();

    // A Ctrl+digit that waited for newer rows: runs the item as its shortcut
    // would have, if the rule allows it now.
    void runShortcut(Item item);

    // The record button's caption and icon, and with `menuToo` the first
    // menu item's caption.
    enum class RecordKind { Person, Course, Class };
    void showRecordKind(RecordKind kind, bool menuToo);

    // Whether the actions treat the selection as a person. The role starts
    // as "facstaff" before anything was chosen; that start value does not
    // count, so before the first selection the person-only actions stay off.
    // Once a record was chosen (it is then in the recents), a cleared search
    // keeps acting on the person's role.
    bool selectionIsPerson() const;

    QString GetPersonRecordURL();
    void ActionPersonRecord();
    void ActionAIMRecord();
    void ActionPortal(const QString &suffix);
    void ActionImpersonate();
    QString GetUsernameFromPersonPK(const QString &personPK);
    void ActionEmail();
    QString GetEmailFromPersonPK(const QString &personPK);
    // The portal button's menu, from `portal_sufixes`; made again whenever
    // that preference changes.
    void BuildPortalMenu();

private:
    // The enabling rule of the menu items, for a selection or none.
    static bool isEnabled(Item item, const RecordActions *selection);
    static void setEnabledStates(const RecordActions *selection);
    // What the item and its button do.
    void run(Item item);
    void bindButton(Item item, QToolButton *button);
    void buildCopyMenu();
    // The chosen person's portal login; none, with the message shown, when
    // nothing is chosen or the look-up failed.
    std::optional<QString> chosenLogin();

    QWidget &window_;
    Buttons buttons_;
    RecordSelection selection_;
};
