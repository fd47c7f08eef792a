/*
 * Exercises the general preferences panel against the application's string preferences. Each case
 * opens panels with openPanel, reads and writes preferences through App(), and checks the
 * checkboxes, the username source menu and the auto-refresh menu. Before each case, init points
 * the application at a new numbered directory inside one temporary root and opens it there, so
 * every case starts from an installation with nothing stored. The panel reads preferences when it
 * opens and writes each change at once. While a panel is open, its auto-refresh menu follows
 * save_api_token. main builds the application with openOnStart off, so nothing opens until init
 * runs.
 */
#include "app/App.h"
#include "store/PrefStore.h"
#include "support/FakePlatform.h"
#include "ui/prefs/GeneralPrefsContainerControl.h"
#include "ui/setup/EULAWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

using Panel = std::unique_ptr<GeneralPrefsContainerControl>;

// Returns a shown panel that the caller owns; it closes when its Panel goes out of scope, which is
// how cases drop a panel before reopening one, and several may be open at once.
Panel openPanel()
{
    auto panel = std::make_unique<GeneralPrefsContainerControl>();
    // The panel is shown because isVisible() on a child such as AutoRefreshHint is true only while
    // its window is shown.
    panel->show();
    return panel;
}

// Maps the numbers 2 to 5 used by the data rows to the four checkboxes; any other number falls
// through to CheckBox5, so 7 also gives CheckBox5. keyOf uses the same numbering, and the two must
// stay in step.
QCheckBox *box(GeneralPrefsContainerControl &panel, int which)
{
    return which == 2 ? panel.CheckBox2 : which == 3 ? panel.CheckBox3 : which == 4 ? panel.CheckBox4 : panel.CheckBox5;
}

const char *keyOf(int which)
{
    // The key each box writes, by box's numbering: 2 is send_usage_info, 3 error_reporting, 4
    // update_notifications, and anything else forgiving_search.
    return which == 2   ? "send_usage_info"
           : which == 3 ? "error_reporting"
           : which == 4 ? "update_notifications"
                        : "forgiving_search";
}

QString pref(const char *key)
{
    // The keys are plain ASCII, so the Latin-1 conversion keeps them as written.
    return App().GetPref(QString::fromLatin1(key));
}

} // namespace

class TstGeneralPrefs : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    // Every data root lies below this directory, which QTemporaryDir removes when the test object
    // is destroyed.
    QTemporaryDir root_;
    // Counts cases so that each init picks a new subdirectory name.
    int n_ = 0;

private Q_SLOTS:
    void init()
    {
        // ++n_ runs before the name is built, so the first case gets r1, the second r2, and no
        // case sees another's stored preferences.
        App().setDataRoot(root_.filePath(QStringLiteral("r%1").arg(++n_)));
        // Open comes after setDataRoot so the application is opened on the new, empty root.
        App().Open();
        App().eulaWindow().hide();
    }

    // A fresh root holds nothing stored, so every state checked here is the panel's default: usage
    // data off, error reporting and update notifications on, forgiving search off, the username
    // row selected and auto-refresh at Never.
    void newInstallationOpensWithDefaults()
    {
        Panel p = openPanel();
        QVERIFY(!p->CheckBox2->isChecked());
        QVERIFY(p->CheckBox3->isChecked());
        QVERIFY(p->CheckBox4->isChecked());
        QVERIFY(!p->CheckBox5->isChecked());
        QCOMPARE(p->PopupMenu1->currentText(), QStringLiteral("username"));
        QCOMPARE(p->CheckBox2->text(), QStringLiteral("Send anonymous usage data"));
        QCOMPARE(p->CheckBox3->text(), QStringLiteral("Enable error reporting"));
        QCOMPARE(p->CheckBox4->text(), QStringLiteral("Enable update notifications"));
        QCOMPARE(p->CheckBox5->text(), QStringLiteral("Forgiving search (ignore accents and word order)"));
        // Below the switches that were there before.
        QVERIFY(p->CheckBox5->geometry().top() >= p->PopupMenu1->geometry().bottom());
        QVERIFY(p->rect().contains(p->CheckBox5->geometry()));
        QCOMPARE(p->PopupMenu1->count(), 2);
        QCOMPARE(p->PopupMenu1->itemText(1), QStringLiteral("email_1"));
        QCOMPARE(p->focusPolicy(), Qt::NoFocus);
        QCOMPARE(p->AutoRefreshLabel->text(), QStringLiteral("Refresh the cached data automatically:"));
        QCOMPARE(p->AutoRefreshPopupMenu->currentText(), QStringLiteral("Never"));
        // Each row is taken as label=data, where the data is the hour count, so Every 4 hours must
        // carry 4 and Never 0.
        QStringList rows;
        for (int i = 0; i < p->AutoRefreshPopupMenu->count(); ++i)
            rows << p->AutoRefreshPopupMenu->itemText(i) + '=' + p->AutoRefreshPopupMenu->itemData(i).toString();
        QCOMPARE(rows, (QStringList{"Never=0", "Every hour=1", "Every 4 hours=4", "Every day=24"}));
        QVERIFY(p->AutoRefreshLabel->geometry().top() >= p->CheckBox5->geometry().bottom());
        QVERIFY(p->rect().contains(p->AutoRefreshPopupMenu->geometry()));
        QVERIFY(p->rect().contains(p->AutoRefreshHint->geometry()));
        // A new installation saves no token: the menu waits for it.
        QVERIFY(!p->AutoRefreshPopupMenu->isEnabled());
        // The hint shows exactly while the menu is disabled, as the next test checks after each
        // change.
        QVERIFY(p->AutoRefreshHint->isVisible());
    }

    // Usable only while the token is saved, following that setting while
    // the panel is open, whoever changes it.
    void autoRefreshMenuFollowsTheSavedToken_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QStringList>("changes"); // later values of save_api_token
        QTest::addColumn<QList<bool>>("enabled"); // at opening, then after each change
        // enabled holds one value more than changes: the first is checked at opening, and each
        // later one after the matching change.
        QTest::newRow("not saved, then saved") << "False" << QStringList{"True"} << QList<bool>{false, true};
        QTest::newRow("saved, then not") << "True" << QStringList{"False"} << QList<bool>{true, false};
        // TRUE, false, then true give enabled, disabled, enabled, so the value is compared without
        // regard to letter case.
        QTest::newRow("letter case ignored")
            << "TRUE" << QStringList{"false", "true"} << QList<bool>{true, false, true};
        // An empty stored value disables the menu just as False does.
        QTest::newRow("empty counts as not saved") << "" << QStringList{"True"} << QList<bool>{false, true};
    }
    void autoRefreshMenuFollowsTheSavedToken()
    {
        QFETCH(QString, saved);
        QFETCH(QStringList, changes);
        QFETCH(QList<bool>, enabled);
        // Stored before opening, so the panel starts from this value.
        App().SetPref(QStringLiteral("save_api_token"), saved);
        Panel p = openPanel();
        // i runs up to changes.size() inclusive: i = 0 checks the state at opening, and i = k
        // checks it after the k-th change, so the letter case row makes three checks for its two
        // changes.
        for (int i = 0; i <= changes.size(); ++i) {
            if (i > 0)
                App().SetPref(QStringLiteral("save_api_token"), changes.at(i - 1));
            QCOMPARE(p->AutoRefreshPopupMenu->isEnabled(), enabled.at(i));
            QCOMPARE(p->AutoRefreshHint->isVisible(), !enabled.at(i));
        }
        // Following it writes nothing.
        QCOMPARE(pref("auto_refresh_hours"), QStringLiteral("0"));
    }

    void autoRefreshChoiceIsWrittenAndReadAfterARestart()
    {
        // The token is marked saved so that the menu is enabled.
        App().SetPref(QStringLiteral("save_api_token"), QStringLiteral("True"));
        {
            Panel p = openPanel();
            Panel other = openPanel();
            // Row 2 is Every 4 hours, whose data 4 is written as the string 4 at once.
            p->AutoRefreshPopupMenu->setCurrentIndex(2);
            QCOMPARE(pref("auto_refresh_hours"), QStringLiteral("4"));
            // The other open copy shows it too.
            QCOMPARE(other->AutoRefreshPopupMenu->currentText(), QStringLiteral("Every 4 hours"));
        }
        // Opening again on the same data root (n_ is not advanced) reads back what the two panels
        // wrote; both were destroyed when their scope closed.
        App().Open();
        App().eulaWindow().hide();
        QCOMPARE(pref("auto_refresh_hours"), QStringLiteral("4"));
        Panel again = openPanel();
        QCOMPARE(again->AutoRefreshPopupMenu->currentText(), QStringLiteral("Every 4 hours"));
        // Row 3, Every day, writes 24 over the 4.
        again->AutoRefreshPopupMenu->setCurrentIndex(3);
        QCOMPARE(pref("auto_refresh_hours"), QStringLiteral("24"));
        // A value this panel never writes shows "Never" and stays stored.
        App().SetPref(QStringLiteral("auto_refresh_hours"), QStringLiteral("2"));
        // The panel made here is destroyed at the end of the statement. Because 2 matches no row's
        // data, the menu shows Never without writing 0 back.
        QCOMPARE(openPanel()->AutoRefreshPopupMenu->currentText(), QStringLiteral("Never"));
        QCOMPARE(pref("auto_refresh_hours"), QStringLiteral("2"));
    }

    void storedValuesAreShown_data()
    {
        QTest::addColumn<QString>("usage");
        QTest::addColumn<QString>("errors");
        QTest::addColumn<QString>("updates");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("forgiving");
        QTest::addColumn<bool>("usageOn");
        QTest::addColumn<bool>("errorsOn");
        QTest::addColumn<bool>("updatesOn");
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("forgivingOn");
        // The columns come in two halves: the five strings stored before opening, then what each
        // control must show. Here tRUE counts as True for forgiving search.
        QTest::newRow("all on") << "True" << "True" << "True" << "email_1" << "tRUE" << true << true << true
                                << "email_1" << true;
        QTest::newRow("all off, any case") << "false" << "FALSE" << "False" << "username" << "false" << false << false
                                           << false << "username" << false;
        // Only "False" switches a box off; empty means no answer for usage
        // data but leaves the other two on. Forgiving search is on only for "True".
        QTest::newRow("empty") << "" << "" << "" << "" << "" << false << true << true << "username" << false;
        // The row is found ignoring letter case, like every preference comparison.
        QTest::newRow("other text, row in another case") << "yes"
                                                         << "no"
                                                         << "0"
                                                         << "Email_1"
                                                         << "yes" << true << true << true << "email_1" << false;
        // email is no row's text, so the menu stays on its first row, username.
        QTest::newRow("no such row") << "True"
                                     << "True"
                                     << "True"
                                     << "email"
                                     << "True" << true << true << true << "username" << true;
    }
    void storedValuesAreShown()
    {
        QFETCH(QString, usage);
        QFETCH(QString, errors);
        QFETCH(QString, updates);
        QFETCH(QString, username);
        QFETCH(QString, forgiving);
        // All five values are stored before openPanel, since the panel reads them when it opens.
        App().SetPref(QStringLiteral("send_usage_info"), usage);
        App().SetPref(QStringLiteral("error_reporting"), errors);
        App().SetPref(QStringLiteral("update_notifications"), updates);
        App().SetPref(QStringLiteral("username"), username);
        App().SetPref(QStringLiteral("forgiving_search"), forgiving);
        Panel p = openPanel();
        QTEST(p->CheckBox2->isChecked(), "usageOn");
        QTEST(p->CheckBox3->isChecked(), "errorsOn");
        QTEST(p->CheckBox4->isChecked(), "updatesOn");
        QTEST(p->PopupMenu1->currentText(), "row");
        QTEST(p->CheckBox5->isChecked(), "forgivingOn");
        // Showing a value never rewrites it.
        QCOMPARE(pref("send_usage_info"), usage);
        QCOMPARE(pref("error_reporting"), errors);
        QCOMPARE(pref("update_notifications"), updates);
        QCOMPARE(pref("username"), username);
        QCOMPARE(pref("forgiving_search"), forgiving);
    }

    void everyChangeIsWrittenAtOnce_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("usage data") << 2;
        QTest::newRow("error reporting") << 3;
        QTest::newRow("update notifications") << 4;
        QTest::newRow("forgiving search") << 5;
    }
    void everyChangeIsWrittenAtOnce()
    {
        QFETCH(int, which);
        Panel p = openPanel();
        QCheckBox *b = box(*p, which);
        // The starting state differs per box (2 and 5 off, 3 and 4 on), so the expected strings
        // are derived from it: a box that starts off writes True on the first click and False on
        // the second.
        const bool was = b->isChecked();
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(pref(keyOf(which)), was ? QStringLiteral("False") : QStringLiteral("True"));
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(pref(keyOf(which)), was ? QStringLiteral("True") : QStringLiteral("False"));
        // The other switches are left alone.
        for (int other : {2, 3, 4, 5}) {
            if (other != which)
                QCOMPARE(pref(keyOf(other)), other == 2   ? QString()
                                             : other == 5 ? QStringLiteral("False")
                                                          : QStringLiteral("True"));
        }
    }

    // During a refresh the switches' writes go to the refresh's writer; one
    // it could not store shows the stored value again.
    void switchShowsTheStoredValueWhenTheRefreshCouldNotStoreIt_data() { everyChangeIsWrittenAtOnce_data(); }
    void switchShowsTheStoredValueWhenTheRefreshCouldNotStoreIt()
    {
        QFETCH(int, which);
        Panel p = openPanel();
        QCheckBox *b = box(*p, which);
        const bool was = b->isChecked();
        dw::PrefStore &prefs = App().prefs();
        // The writer given here does nothing with any key and value it receives.
        prefs.detourWrites([](const QString &, const QString &) {});
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(b->isChecked(), !was);
        // While detoured, reading the key already gives the clicked value; for example, clicking
        // error reporting (on) reads False here.
        QCOMPARE(pref(keyOf(which)), was ? QStringLiteral("False") : QStringLiteral("True"));
        // Dropping the detoured write for this key puts the box back to its stored state before
        // the detour ends.
        prefs.forgetDetoured(QString::fromLatin1(keyOf(which)));
        QCOMPARE(b->isChecked(), was);
        prefs.endDetour();
        QCOMPARE(b->isChecked(), was);
        // After the detour, the stored value is the one from before the click: True for error
        // reporting, and still the empty string for usage data, never False.
        QCOMPARE(pref(keyOf(which)), was ? QStringLiteral("True") : (which == 2 ? QString() : QStringLiteral("False")));
    }

    void usernameSourceIsWrittenAndReopened()
    {
        {
            Panel p = openPanel();
            // Row 1 is email_1; the scope closes this panel before the next one opens.
            p->PopupMenu1->setCurrentIndex(1);
            QCOMPARE(pref("username"), QStringLiteral("email_1"));
        }
        Panel again = openPanel();
        QCOMPARE(again->PopupMenu1->currentText(), QStringLiteral("email_1"));
        again->PopupMenu1->setCurrentIndex(0);
        QCOMPARE(pref("username"), QStringLiteral("username"));
    }

    void twoPanelsEachWriteThroughAndLastChangeWins()
    {
        // a and b load the same stored values, then write independently, each write going straight
        // to the store.
        Panel a = openPanel();
        Panel b = openPanel();
        QTest::mouseClick(a->CheckBox3, Qt::LeftButton);
        QCOMPARE(pref("error_reporting"), QStringLiteral("False"));
        // An open panel keeps what it loaded.
        QVERIFY(b->CheckBox3->isChecked());

        b->PopupMenu1->setCurrentIndex(1);
        // Clicking b's usage box (off) writes True, while error_reporting keeps a's False because
        // b wrote nothing for it.
        QTest::mouseClick(b->CheckBox2, Qt::LeftButton);
        QCOMPARE(pref("username"), QStringLiteral("email_1"));
        QCOMPARE(pref("send_usage_info"), QStringLiteral("True"));
        QCOMPARE(pref("error_reporting"), QStringLiteral("False"));

        {
            // A panel opened now loads the mix of both panels' writes.
            Panel c = openPanel();
            QVERIFY(!c->CheckBox3->isChecked());
            QVERIFY(c->CheckBox2->isChecked());
            QCOMPARE(c->PopupMenu1->currentText(), QStringLiteral("email_1"));
        }

        // b still shows error reporting on; two clicks there win over a.
        QTest::mouseClick(b->CheckBox3, Qt::LeftButton);
        // With the click above, b's box goes off (False) and then on (True), so b's last write is
        // what is stored while a still shows the box off.
        QTest::mouseClick(b->CheckBox3, Qt::LeftButton);
        QCOMPARE(pref("error_reporting"), QStringLiteral("True"));
        QVERIFY(!a->CheckBox3->isChecked());
        QVERIFY(openPanel()->CheckBox3->isChecked());
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    // The class keyword names the type App here, apart from the App() through which the tests
    // reach the application.
    class App app(argc, argv, options);
    TstGeneralPrefs test;
    // qExec runs init before and cleanup after each slot, in the order the slots are declared.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_generalprefs.moc"
