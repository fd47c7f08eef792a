/*
 * Keeps the Recents menu: each chosen search text is added to a list that rebuilds the whole menu,
 * and two hashes map the text to the record's key and role. Picking a menu entry puts the text
 * back in the field and restores that selection. A text chosen twice shows twice in the menu, and
 * both entries lead to the latest record.
 */
#include "ui/main/Window1.h"

#include "actions/RecordActions.h"

#include <QAbstractItemView>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

void Window1::setupRecents()
{
    RecentsBevelButton1->setEnabled(false);
    RecentsBevelButton1->setMenu(nullptr);
    recentItemsText.clear();
    recentItemsPK.clear();
    recentItemsRole.clear();
    pushSelection();
}

void Window1::AddSelectedToRecentsMenu()
{
    const QString text = SearchComboBox->text();
    recentItemsText.append(text);

    // The new menu is built in full and swapped in. The old menu is deleted later rather than at
    // once.
    auto *menu = new QMenu(RecentsBevelButton1);
    for (const QString &entry : std::as_const(recentItemsText)) {
        QString caption = entry;
        // A lone '&' would mark a menu shortcut letter, so each one is doubled to show as written:
        // "R&D" becomes "R&&D".
        QAction *a = menu->addAction(caption.replace(u'&', QLatin1String("&&")));
        connect(a, &QAction::triggered, this, [this, entry] { ChooseRecent(entry); });
    }
    QMenu *old = RecentsBevelButton1->menu();
    RecentsBevelButton1->setMenu(menu);
    if (old)
        old->deleteLater();
    RecentsBevelButton1->setPopupMode(QToolButton::InstantPopup);
    RecentsBevelButton1->setEnabled(true);

    // Equal texts share one record: the latest one.
    recentItemsPK.insert(text, SelectedPK);
    recentItemsRole.insert(text, SelectedRole);
    pushSelection();
}

void Window1::ChooseRecent(const QString &text)
{
    // An ordinary change of the search text: the search runs and clears the
    // selection, which is restored right after.
    SearchComboBox->setText(text);
    // Setting the text has already cleared the selection. A text missing from the hashes gives an
    // empty key and role.
    SelectedPK = recentItemsPK.value(text);
    ShowSelectedPK();
    SelectedRole = recentItemsRole.value(text);
    hideList();
    EnableActions();
    focusFieldAfterChoosing();
}
