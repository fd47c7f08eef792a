/*
 * The General preferences panel. Each control is loaded from its stored preference by its _Open
 * method, and is only then connected so that user changes write straight to the preference. The
 * panel also follows the preference notifier. A reverted change reloads that checkbox, and a saved
 * token or a period chosen elsewhere updates the refresh combo. The refresh combo can be used only
 * while the API password is saved; until then a hint shows instead.
 */
#include "ui/prefs/GeneralPrefsContainerControl.h"

#include "app/App.h"
#include "store/PrefNotifier.h"
#include "store/PrefStore.h"
#include "sync/AutoRefresh.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>

namespace {

// Only the text "False", in any letter case, counts as false. Empty or any other text does not, so
// CheckBox3 and CheckBox4 start checked when nothing is stored.
bool isFalse(const QString &value)
{
    return value.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0;
}

// The form in which the checkboxes store their state.
QString flag(bool on)
{
    return on ? QStringLiteral("True") : QStringLiteral("False");
}

// Every toggle writes at once. The box is the connection's context, so the connection ends with
// the box.
void writeThrough(QCheckBox *box, const QString &key)
{
    QObject::connect(box, &QCheckBox::toggled, box, [key](bool on) { App().SetPref(key, flag(on)); });
}

} // namespace

GeneralPrefsContainerControl::GeneralPrefsContainerControl(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("GeneralPrefsContainerControl"));
    setFixedSize(586, 258);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);

    CheckBox2 = new QCheckBox(tr("Send anonymous usage data"), this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    CheckBox2->setGeometry(0, 20, 231, 20);
    CheckBox3 = new QCheckBox(tr("Enable error reporting"), this);
    CheckBox3->setObjectName(QStringLiteral("CheckBox3"));
    CheckBox3->setGeometry(0, 52, 231, 20);
    CheckBox4 = new QCheckBox(tr("Enable update notifications"), this);
    CheckBox4->setObjectName(QStringLiteral("CheckBox4"));
    CheckBox4->setGeometry(0, 84, 231, 20);
    Label1 = new QLabel(tr("Pull impersonation username from:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(0, 117, 219, 20);
    PopupMenu1 = new QComboBox(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->setGeometry(231, 119, 162, 20);
    Label1->setBuddy(PopupMenu1);
    // The rows are the column names that are stored, not words to translate.
    PopupMenu1->addItem(QStringLiteral("username"));
    PopupMenu1->setCurrentIndex(0);
    CheckBox5 = new QCheckBox(tr("Forgiving search (ignore accents and word order)"), this);
    CheckBox5->setObjectName(QStringLiteral("CheckBox5"));
    CheckBox5->setGeometry(0, 151, 400, 20);
    AutoRefreshLabel = new QLabel(tr("Refresh the cached data automatically:"), this);
    AutoRefreshLabel->setObjectName(QStringLiteral("AutoRefreshLabel"));
    AutoRefreshLabel->setGeometry(0, 185, 255, 20);
    AutoRefreshPopupMenu = new QComboBox(this);
    AutoRefreshPopupMenu->setObjectName(QStringLiteral("AutoRefreshPopupMenu"));
    AutoRefreshPopupMenu->setGeometry(262, 187, 162, 20);
    AutoRefreshLabel->setBuddy(AutoRefreshPopupMenu);
    AutoRefreshHint = new QLabel(this);
    AutoRefreshHint->setObjectName(QStringLiteral("AutoRefreshHint"));
    AutoRefreshHint->setTextFormat(Qt::PlainText);
    AutoRefreshHint->setGeometry(0, 213, 586, 20);
    AutoRefreshHint->setText(tr("Available once the API password is saved (\"Save password\")."));
    {
        QFont small = AutoRefreshHint->font();
        small.setPointSize(10);
        AutoRefreshHint->setFont(small);
    }

    // All loading happens here, before any signal is connected, so setting the controls writes
    // nothing back.
    CheckBox2_Open();
    CheckBox3_Open();
    CheckBox4_Open();
    PopupMenu1_Open();
    CheckBox5_Open();
    AutoRefreshPopupMenu_Open();

    // Connected after loading, so that opening the panel writes nothing.
    writeThrough(CheckBox2, QStringLiteral("send_usage_info"));
    writeThrough(CheckBox3, QStringLiteral("error_reporting"));
    writeThrough(CheckBox4, QStringLiteral("update_notifications"));
    writeThrough(CheckBox5, QStringLiteral("forgiving_search"));
    connect(PopupMenu1, &QComboBox::currentIndexChanged, this, &GeneralPrefsContainerControl::PopupMenu1_Change);
    // A change the refresh could not store: the switch shows the stored
    // value again, writing nothing.
    connect(&App().prefs().notifier(), &dw::PrefNotifier::reverted, this, [this](const QString &key) {
        // Reloading a box would fire toggled, and writeThrough would then store the value again.
        // The blockers keep the reload silent.
        const QSignalBlocker blockers[] = {QSignalBlocker(CheckBox2), QSignalBlocker(CheckBox3),
                                           QSignalBlocker(CheckBox4), QSignalBlocker(CheckBox5)};
        // Reverts of other keys, such as the two combos, are ignored here.
        if (key == QLatin1String("send_usage_info"))
            CheckBox2_Open();
        else if (key == QLatin1String("error_reporting"))
            CheckBox3_Open();
        else if (key == QLatin1String("update_notifications"))
            CheckBox4_Open();
        else if (key == QLatin1String("forgiving_search"))
            CheckBox5_Open();
    });
    connect(AutoRefreshPopupMenu, &QComboBox::currentIndexChanged, this,
            &GeneralPrefsContainerControl::AutoRefreshPopupMenu_Change);
    // The token may be saved or not in the credentials panel while this one
    // is open, and the period chosen in another open copy of it.
    connect(&App().prefs().notifier(), &dw::PrefNotifier::changed, this,
            [this](const QString &key, const QString &value) {
                if (key == QLatin1String("save_api_token")) {
                    followTokenSaved(value);
                } else if (key == dw::AutoRefresh::kHoursKey) {
                    // A period that is not in the list, or one already shown, leaves the combo
                    // alone. The blocker keeps AutoRefreshPopupMenu_Change from writing the same
                    // value back.
                    const int row = AutoRefreshPopupMenu->findData(value.trimmed());
                    if (row >= 0 && row != AutoRefreshPopupMenu->currentIndex()) {
                        const QSignalBlocker quiet(AutoRefreshPopupMenu);
                        AutoRefreshPopupMenu->setCurrentIndex(row);
                    }
                }
            });
}

void GeneralPrefsContainerControl::AutoRefreshPopupMenu_Open()
{
    // The stored values are hours; the rows say it in words.
    AutoRefreshPopupMenu->addItem(tr("Never"), QStringLiteral("0"));
    AutoRefreshPopupMenu->addItem(tr("Every hour"), QStringLiteral("1"));
    AutoRefreshPopupMenu->addItem(tr("Every 4 hours"), QStringLiteral("4"));
    AutoRefreshPopupMenu->addItem(tr("Every day"), QStringLiteral("24"));
    // Any other stored text shows "Never"; nothing is written back.
    const int row = AutoRefreshPopupMenu->findData(App().GetPref(dw::AutoRefresh::kHoursKey).trimmed());
    // The stored text is trimmed before the match: " 4 " finds row 2 ("Every 4 hours"), while "12"
    // finds nothing and shows row 0.
    AutoRefreshPopupMenu->setCurrentIndex(row >= 0 ? row : 0);
    // The combo's enabled state and the hint follow the token setting from the start, not just on
    // later changes.
    followTokenSaved(App().GetPref(QStringLiteral("save_api_token")));
}

void GeneralPrefsContainerControl::AutoRefreshPopupMenu_Change(int index)
{
    // An index of -1, which means no current row, writes nothing.
    if (index >= 0)
        App().SetPref(dw::AutoRefresh::kHoursKey, AutoRefreshPopupMenu->itemData(index).toString());
}

void GeneralPrefsContainerControl::followTokenSaved(const QString &saveApiToken)
{
    const bool saved = dw::isTrue(saveApiToken);
    AutoRefreshPopupMenu->setEnabled(saved);
    AutoRefreshHint->setVisible(!saved);
}

void GeneralPrefsContainerControl::CheckBox2_Open()
{
    // No answer yet counts as no consent.
    const QString value = App().GetPref(QStringLiteral("send_usage_info"));
    // Here an empty value counts as unchecked, unlike CheckBox3 and CheckBox4.
    CheckBox2->setChecked(!value.isEmpty() && !isFalse(value));
}

void GeneralPrefsContainerControl::CheckBox3_Open()
{
    CheckBox3->setChecked(!isFalse(App().GetPref(QStringLiteral("error_reporting"))));
}

void GeneralPrefsContainerControl::CheckBox4_Open()
{
    CheckBox4->setChecked(!isFalse(App().GetPref(QStringLiteral("update_notifications"))));
}

void GeneralPrefsContainerControl::CheckBox5_Open()
{
    // Opt-in: only "True" turns it on, as only "True" makes the search forgiving.
    CheckBox5->setChecked(dw::isTrue(App().GetPref(QStringLiteral("forgiving_search"))));
}

void GeneralPrefsContainerControl::PopupMenu1_Open()
{
    // This runs once, from the constructor, so the combo has exactly two rows: "username" and
    // "email_1".
    PopupMenu1->addItem(QStringLiteral("email_1"));
    // Letter case is ignored, as in every comparison of a preference. Any
    // other stored text keeps the first row; nothing is written back.
    const int row = PopupMenu1->findText(App().GetPref(QStringLiteral("username")), Qt::MatchFixedString);
    if (row >= 0)
        PopupMenu1->setCurrentIndex(row);
}

void GeneralPrefsContainerControl::PopupMenu1_Change(int index)
{
    // The row's text itself is what gets stored, which is why the rows are not translated.
    if (index >= 0)
        App().SetPref(QStringLiteral("username"), PopupMenu1->itemText(index));
}
