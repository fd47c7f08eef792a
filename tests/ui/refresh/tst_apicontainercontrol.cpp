/*
 * Tests the refresh panel, APIContainerControl, against a fake platform and a temporary data root.
 * Each test sets preferences and cached person rows through App, opens a new panel, and then
 * checks its widgets. It also checks what SavePrefs and clicks write back to the stored
 * preferences and to App().api_token, and how the panel reacts when its host closes, is destroyed
 * or is activated. initTestCase opens the application once. init restores the same baseline
 * credentials and clears the in-memory token, the fake's records and the people table, so no test
 * depends on an earlier test's writes.
 */
#include "app/App.h"
#include "store/CacheGeneration.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "sync/CacheRefresh.h"
#include "ui/main/Window1.h"
#include "ui/refresh/APIContainerControl.h"
#include "ui/refresh/BusyWheel.h"
#include "ui/setup/EULAWindow.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// Writes the pairs in list order through App().SetPref, so if a key appears twice, the later value
// wins.
void setPrefs(const QList<QPair<QString, QString>> &prefs)
{
    for (const auto &[key, value] : prefs)
        App().SetPref(key, value);
}

// Leaves exactly n rows in people, keyed "0" to "n-1" and all with role students; n of zero leaves
// the table empty. The cache generation is bumped once, after every insert has run.
void cachePeople(int n)
{
    // Deleting first makes the count exact, whatever an earlier test cached.
    App().DB.execute(QStringLiteral("delete from people"));
    for (int i = 0; i < n; ++i)
        App().DB.execute(QStringLiteral("INSERT INTO people (person_pk, role) VALUES (?, 'students')"),
                         {QString::number(i)});
    dw::bumpCacheGeneration();
}

} // namespace

// Runs one panel scenario per slot, in declaration order. The fake platform and the data directory
// last for the whole run.
class TstAPIContainerControl : public QObject {
    Q_OBJECT
private:
    // Records the messages and logs the code under test produces. Tests also set it to decide at
    // which poll Escape is seen and read which window it watches.
    FakePlatform fake_;
    // The directory is the data root for every test and is removed when the test object is
    // destroyed.
    QTemporaryDir dir_;

    // Each call builds a new, parentless panel that is never shown. The unique_ptr deletes it when
    // the test returns, so most tests end with a panel destroyed without a close.
    static std::unique_ptr<APIContainerControl> open() { return std::make_unique<APIContainerControl>(); }

private Q_SLOTS:
    // The data root is set before Open, so the database and preferences are created in the
    // temporary directory. The licence window is hidden after Open.
    void initTestCase()
    {
        App().setDataRoot(dir_.path());
        App().Open();
        App().eulaWindow().hide();
        // Hundreds of preference writes; none of them needs to reach the disk.
        App().DB.execute(QStringLiteral("PRAGMA synchronous = OFF;"));
    }

    // Every test starts as an installation that is set up, with a saved token and no cache
    // timestamp.
    void init()
    {
        setPrefs({{"setup_done", "True"},
                  {"short_code", "demo"},
                  {"api_username", "user"},
                  {"api_token", "saved-token"},
                  {"save_api_token", "True"},
                  {"last_data_cache_timestamp", "Never"}});
        // Several tests make SavePrefs fill App().api_token. Clearing it here stops one test's
        // token from reaching the next.
        App().api_token.clear();
        // Tests compare fake_.messages with exact lists, so only this test's messages may be in
        // it.
        fake_.messages.clear();
        fake_.logs.clear();
        cachePeople(0);
    }

    // Each row names a direct child of the panel, its expected geometry and its expected text. The
    // test itself stores three people and a fixed timestamp, so both status labels have known
    // text.
    void layout_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QString>("text");
        QTest::newRow("Label1") << "Label1" << QRect(89, 54, 96, 20) << "Short Code:";
        QTest::newRow("TextField1") << "TextField1" << QRect(197, 54, 305, 22) << "";
        QTest::newRow("Label2") << "Label2" << QRect(89, 88, 96, 20) << "API Username:";
        QTest::newRow("TextField2") << "TextField2" << QRect(197, 87, 305, 22) << "";
        QTest::newRow("Label3") << "Label3" << QRect(89, 122, 96, 20) << "API Password:";
        QTest::newRow("PasswordTextField") << "PasswordTextField" << QRect(197, 121, 305, 22) << "";
        QTest::newRow("SavePasswordCheckBox")
            << "SavePasswordCheckBox" << QRect(265, 150, 237, 20) << "Save password (AES-256)";
        QTest::newRow("UpdateCacheButton") << "UpdateCacheButton" << QRect(208, 190, 176, 20) << "Update Cached Data";
        QTest::newRow("ProgressWheel1") << "ProgressWheel1" << QRect(180, 194, 16, 16) << "";
        QTest::newRow("CancelCacheLabel") << "CancelCacheLabel" << QRect(173, 212, 211, 20) << "";
        QTest::newRow("RecordCountLabel") << "RecordCountLabel" << QRect(20, 254, 283, 20) << "Person Records: 3";
        QTest::newRow("DataCacheLabel") << "DataCacheLabel" << QRect(326, 253, 245, 20)
                                        << "Last data cached: 1/2/24 3:04:05 PM";
        QTest::newRow("ProgressBar2") << "ProgressBar2" << QRect(197, 238, 305, 12) << "";
    }
    void layout()
    {
        QFETCH(QString, control);
        QFETCH(QRect, rect);
        QFETCH(QString, text);
        // With setup_done False the credential fields stay empty, which is the empty text the
        // three line-edit rows expect.
        App().SetPref("setup_done", "False");
        App().SetPref("last_data_cache_timestamp", "1/2/24 3:04:05 PM");
        cachePeople(3);
        auto panel = open();
        const QHash<QString, QWidget *> controls{
            {"Label1", panel->Label1},
            {"TextField1", panel->TextField1},
            {"Label2", panel->Label2},
            {"TextField2", panel->TextField2},
            {"Label3", panel->Label3},
            {"PasswordTextField", panel->PasswordTextField},
            {"SavePasswordCheckBox", panel->SavePasswordCheckBox},
            {"UpdateCacheButton", panel->UpdateCacheButton},
            {"ProgressWheel1", panel->ProgressWheel1},
            {"CancelCacheLabel", panel->CancelCacheLabel},
            {"RecordCountLabel", panel->RecordCountLabel},
            {"DataCacheLabel", panel->DataCacheLabel},
            {"ProgressBar2", panel->ProgressBar2},
        };
        // value() returns nullptr for a name that is not in the map, so a row naming no widget
        // fails at the QVERIFY.
        QWidget *w = controls.value(control);
        QVERIFY(w);
        // The control must be a direct child of the panel, so its geometry is in panel
        // coordinates.
        QCOMPARE(w->parentWidget(), panel.get());
        QCOMPARE(w->geometry(), rect);
        // Only labels, buttons (push button and check box alike) and line edits carry text. The
        // wheel and progress bar rows check geometry only.
        if (auto *label = qobject_cast<QLabel *>(w))
            QCOMPARE(label->text(), text);
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            QCOMPARE(button->text(), text);
        else if (auto *field = qobject_cast<QLineEdit *>(w))
            QCOMPARE(field->text(), text);
    }

    // The progress bar lies wholly inside the panel, under the fields and
    // as wide as they are, clear of every label and control, at the default
    // text size and at 150 % text.
    void progressBarLiesInsideThePanel_data()
    {
        // A dpi of 0 stands for the default text size. The other row gives the logical dpi the row
        // name calls 150 % text.
        QTest::addColumn<int>("dpi");
        QTest::newRow("default text") << 0;
        QTest::newRow("150 % text") << 144;
    }
    void progressBarLiesInsideThePanel()
    {
        QFETCH(int, dpi);
        // One run can only check the font dpi it started with. A row for any other dpi passes or
        // fails with testutil::passesAtFontDpi, called with a "slot:tag" name, for example
        // "progressBarLiesInsideThePanel:150 % text" with 144.
        if (dpi != testutil::fontDpi()) {
            QVERIFY(testutil::passesAtFontDpi(
                QStringLiteral("progressBarLiesInsideThePanel:%1").arg(QLatin1String(QTest::currentDataTag())), dpi));
            return;
        }
        // At a nonzero dpi, the screen must really report that dpi after rounding before the
        // layout is judged.
        if (dpi)
            QCOMPARE(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY()), dpi);
        auto panel = open();
        // The hint shown during a refresh, at its own size.
        panel->CancelCacheLabel->setText(QStringLiteral("Press Escape to cancel"));
        // The bar's geometry is relative to the panel, so testing it against panel->rect() checks
        // that the bar lies fully inside the panel.
        const QRect bar = panel->ProgressBar2->geometry();
        QVERIFY(panel->rect().contains(bar));
        // QRect::right() is left + width - 1, so equal left and right edges mean exactly the same
        // horizontal span as the short code field.
        QCOMPARE(bar.left(), panel->TextField1->geometry().left());
        QCOMPARE(bar.right(), panel->TextField1->geometry().right());
        QVERIFY(bar.top() > panel->UpdateCacheButton->geometry().bottom());
        // Only direct children are checked, and the bar itself is skipped. The failing widget's
        // objectName becomes the failure message.
        for (QWidget *other : panel->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (other == panel->ProgressBar2)
                continue;
            QRect r = other->geometry();
            // A label's line of text is drawn about its middle, however tall.
            if (qobject_cast<QLabel *>(other)) {
                // Worked example: a font line of 24 in a label 20 tall grows the label by (24 - 20
                // + 1) / 2 = 2 at both top and bottom, to 24. An odd gap of 5 grows it by 3 on
                // each side, so the checked rect is never shorter than the line.
                const int line = QFontMetrics(other->font()).height();
                if (line > r.height())
                    r.adjust(0, -(line - r.height() + 1) / 2, 0, (line - r.height() + 1) / 2);
            }
            QVERIFY2(!r.intersects(bar), qPrintable(other->objectName()));
        }
    }

    // Checks how a panel looks when opened with init's preferences: its size, its hidden widgets,
    // its label styles and its tab order.
    void panelLooksAsLaidOut()
    {
        auto panel = open();
        QCOMPARE(panel->size(), QSize(592, 295));
        QCOMPARE(panel->PasswordTextField->echoMode(), QLineEdit::Password);
        QVERIFY(panel->ProgressBar2->isHidden());
        QCOMPARE(panel->ProgressBar2->value(), 0);
        QVERIFY(panel->ProgressWheel1->isHidden());
        QVERIFY(!panel->UpdateCacheButton->isDefault() && !panel->UpdateCacheButton->autoDefault());
        QCOMPARE(panel->CancelCacheLabel->palette().color(QPalette::WindowText), QColor(145, 145, 145));
        QCOMPARE(panel->CancelCacheLabel->font().pointSize(), 10);
        QVERIFY(panel->CancelCacheLabel->alignment() & Qt::AlignRight);
        QVERIFY(panel->DataCacheLabel->alignment() & Qt::AlignRight);
        QVERIFY(panel->RecordCountLabel->alignment() & Qt::AlignLeft);
        // Walks the focus chain from TextField1 and keeps only widgets that take Tab focus. The
        // walk stops at five widgets or back at the start, so a short chain cannot loop forever.
        QList<QWidget *> chain{panel->TextField1};
        for (QWidget *w = panel->TextField1->nextInFocusChain(); chain.size() < 5 && w != panel->TextField1;
             w = w->nextInFocusChain()) {
            if (w->focusPolicy() & Qt::TabFocus)
                chain << w;
        }
        QCOMPARE(chain, (QList<QWidget *>{panel->TextField1, panel->TextField2, panel->PasswordTextField,
                                          panel->SavePasswordCheckBox, panel->UpdateCacheButton}));
    }

    // The rows show that setup_done is matched without regard to case, and that an empty value
    // counts as not set up.
    void openFillsFieldsOnceSetUp_data()
    {
        QTest::addColumn<QString>("setupDone");
        QTest::addColumn<bool>("filled");
        QTest::newRow("set up") << "True" << true;
        QTest::newRow("set up, lower case") << "true" << true;
        QTest::newRow("first run") << "False" << false;
        QTest::newRow("empty") << "" << false;
    }
    void openFillsFieldsOnceSetUp()
    {
        QFETCH(QString, setupDone);
        QFETCH(bool, filled);
        App().SetPref("setup_done", setupDone);
        App().SetPref("last_data_cache_timestamp", "yesterday");
        cachePeople(4);
        auto panel = open();
        // The expected values are the short code, user name and saved token that init stored.
        QCOMPARE(panel->TextField1->text(), filled ? QStringLiteral("demo") : QString());
        QCOMPARE(panel->TextField2->text(), filled ? QStringLiteral("user") : QString());
        QCOMPARE(panel->PasswordTextField->text(), filled ? QStringLiteral("saved-token") : QString());
        // Filling the password field when the panel opens does not count as an edit of the
        // password.
        QVERIFY(!panel->api_password_changed);
        QCOMPARE(panel->focusWidget(), panel->TextField1);
        // The timestamp preference is shown as stored, not parsed, so "yesterday" appears
        // verbatim.
        QCOMPARE(panel->DataCacheLabel->text(), QStringLiteral("Last data cached: yesterday"));
        QCOMPARE(panel->RecordCountLabel->text(), QStringLiteral("Person Records: 4"));
    }

    void inMemoryTokenIsNeverShown()
    {
        // With the save switch off and nothing stored, the only token is the one held in memory.
        setPrefs({{"save_api_token", "False"}, {"api_token", ""}});
        App().api_token = QStringLiteral("memory-token");
        auto panel = open();
        QCOMPARE(panel->PasswordTextField->text(), QString());
    }

    // Empty and "False" in either case give an unchecked box. Every other value, "yes" included,
    // gives a checked one.
    void checkBoxShowsAndWritesTheSaveSwitch_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("checked");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("False") << "False" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("True") << "True" << true;
        QTest::newRow("anything else") << "yes" << true;
    }
    void checkBoxShowsAndWritesTheSaveSwitch()
    {
        QFETCH(QString, stored);
        QFETCH(bool, checked);
        App().SetPref("save_api_token", stored);
        auto panel = open();
        QCOMPARE(panel->SavePasswordCheckBox->isChecked(), checked);
        // Opening must not rewrite an unusual stored value, such as "yes", into "True".
        QCOMPARE(App().GetPref("save_api_token"), stored); // opening writes nothing
        // Each click stores the new state as "True" or "False". For example, stored "yes" shows
        // checked, the first click writes "False" and the second writes "True".
        panel->SavePasswordCheckBox->click();
        QCOMPARE(App().GetPref("save_api_token"), checked ? QStringLiteral("False") : QStringLiteral("True"));
        panel->SavePasswordCheckBox->click();
        QCOMPARE(App().GetPref("save_api_token"), checked ? QStringLiteral("True") : QStringLiteral("False"));
    }

    // Columns: the save switch, whether the password is typed, the expected stored api_token, the
    // expected App().api_token, and api_password_changed after the save. Each row starts with
    // "old" stored as the token.
    void savePrefsFollowsTheTokenRules_data()
    {
        QTest::addColumn<QString>("save");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<QString>("memoryToken");
        QTest::addColumn<bool>("changedAfter");
        QTest::newRow("saved: stored untrimmed") << "True" << true << " typed token "
                                                 << "" << false;
        QTest::newRow("saved, lower case") << "true" << true << " typed token "
                                           << "" << false;
        QTest::newRow("saved, not edited") << "True" << false << "old"
                                           << "" << false;
        // The edit is used up once in memory, as once stored.
        QTest::newRow("not saved: memory, stored copy emptied") << "False" << true << ""
                                                                << " typed token " << false;
        QTest::newRow("not saved, lower case") << "false" << true << ""
                                               << " typed token " << false;
        // Not to be kept means not kept: a copy saved earlier goes as well.
        QTest::newRow("not saved, not edited: stored copy emptied") << "False" << false << ""
                                                                    << "" << false;
        // With the switch unset, the typed token is kept nowhere and the stored "old" is emptied.
        // The edit is not used up, so api_password_changed stays true.
        QTest::newRow("switch never set: token stored nowhere, old copy emptied") << "" << true << ""
                                                                                  << "" << true;
    }
    void savePrefsFollowsTheTokenRules()
    {
        QFETCH(QString, save);
        QFETCH(bool, edit);
        QFETCH(QString, storedToken);
        QFETCH(QString, memoryToken);
        QFETCH(bool, changedAfter);
        setPrefs({{"setup_done", "False"}, {"api_token", "old"}, {"save_api_token", save}});
        auto panel = open();
        // The padded short code and user name are stored trimmed, while the rows expect the token
        // to be kept with its spaces.
        panel->TextField1->setText(QStringLiteral("  demo\t"));
        panel->TextField2->setText(QStringLiteral(" api user "));
        if (edit)
            panel->PasswordTextField->setText(QStringLiteral(" typed token "));
        panel->SavePrefs();
        QCOMPARE(App().GetPref("short_code"), QStringLiteral("demo"));
        QCOMPARE(App().GetPref("api_username"), QStringLiteral("api user"));
        QCOMPARE(App().GetPref("api_token"), storedToken);
        QCOMPARE(App().api_token, memoryToken);
        QCOMPARE(panel->api_password_changed, changedAfter);
    }

    // With the switch off, each save copies the field into memory. Checking the box afterwards
    // writes nothing to the token until the next save.
    void checkingSaveAfterTypingStoresAtNextSave()
    {
        setPrefs({{"save_api_token", "False"}, {"api_token", ""}});
        auto panel = open();
        panel->PasswordTextField->setText(QStringLiteral("typed"));
        panel->SavePrefs();
        QCOMPARE(App().api_token, QStringLiteral("typed"));
        // Every later save copies the field to memory again.
        panel->PasswordTextField->setText(QStringLiteral("retyped"));
        panel->SavePrefs();
        QCOMPARE(App().api_token, QStringLiteral("retyped"));
        // Clicking the box writes only the switch, so the stored token is still empty until
        // SavePrefs runs.
        panel->SavePasswordCheckBox->click();
        QCOMPARE(App().GetPref("api_token"), QString());
        panel->SavePrefs();
        QCOMPARE(App().GetPref("api_token"), QStringLiteral("retyped"));
        // Storing the token uses up the edit.
        QVERIFY(!panel->api_password_changed);
    }

    void notSavedTokenIsGoneAtTheNextOpening()
    {
        App().SetPref("save_api_token", "False");
        {
            auto panel = open();
            panel->PasswordTextField->setText(QStringLiteral("typed"));
            panel->SavePrefs();
        }
        // With nothing stored and memory cleared, the reopened field is empty and the main window
        // reports the required preferences as incomplete.
        App().api_token.clear(); // as after a new start
        auto panel = open();
        QCOMPARE(panel->PasswordTextField->text(), QString());
        QVERIFY(!App().mainWindow().HasAllRequiredPrefs());
    }

    // Unchecking forgets the saved token: it leaves the file at the next
    // save, and has to be typed again.
    void uncheckingWithoutRetypingNeedsTheTokenAgain()
    {
        auto panel = open();
        QCOMPARE(panel->PasswordTextField->text(), QStringLiteral("saved-token"));
        // Unchecking writes the switch at once, before any save.
        panel->SavePasswordCheckBox->click();
        QCOMPARE(App().GetPref("save_api_token"), QStringLiteral("False"));
        // The untouched field still holds the saved token, yet the update is refused with the
        // credentials message. The stored copy is emptied, and the last outcome shows that no
        // refresh ran.
        panel->UpdateCacheButton->click();
        QCOMPARE(fake_.messages, QStringList{"You must have your API credentials filled out to proceed."});
        QCOMPARE(App().GetPref("api_token"), QString());
        QCOMPARE(dw::CacheRefresh::instance().lastOutcome(), dw::CacheRefresh::Outcome::None);
    }

    void uncheckingAndClosingEmptiesTheStoredToken_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("host closed") << true;
        QTest::newRow("host destroyed without closing") << false;
    }
    void uncheckingAndClosingEmptiesTheStoredToken()
    {
        QFETCH(bool, close);
        // The panel is a child of host. Closing host, or resetting the unique_ptr, which deletes
        // host and its children, are the two ways its final save is reached.
        auto host = std::make_unique<QWidget>();
        auto *panel = new APIContainerControl(host.get());
        host->show();
        QCOMPARE(panel->PasswordTextField->text(), QStringLiteral("saved-token"));
        panel->SavePasswordCheckBox->click();
        if (close)
            host->close();
        else
            host.reset();
        QCOMPARE(App().GetPref("save_api_token"), QStringLiteral("False"));
        QCOMPARE(App().GetPref("api_token"), QString());
        // App().GetAPIToken() also yields empty, so the unchecked token is held in neither place.
        QCOMPARE(App().GetAPIToken(), QString());
        // Opened again, the panel shows no saved token.
        auto again = open();
        QCOMPARE(again->PasswordTextField->text(), QString());
    }

    void updateWithMissingFieldsStoresThemAndRefusesToRun_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("token");
        QTest::newRow("no short code") << "   "
                                       << "u"
                                       << "t";
        QTest::newRow("no user name") << "demo"
                                      << ""
                                      << "t";
        QTest::newRow("no token") << "demo"
                                  << "u"
                                  << "";
    }
    // Each row leaves one credential blank (the short code is only spaces). The click still stores
    // all three fields, shows the message, leaves the button enabled and starts no refresh.
    void updateWithMissingFieldsStoresThemAndRefusesToRun()
    {
        QFETCH(QString, code);
        QFETCH(QString, user);
        QFETCH(QString, token);
        setPrefs({{"setup_done", "False"}, {"api_token", ""}});
        auto panel = open();
        panel->TextField1->setText(code);
        panel->TextField2->setText(user);
        panel->PasswordTextField->setText(token);
        panel->UpdateCacheButton->click();
        QCOMPARE(fake_.messages, QStringList{"You must have your API credentials filled out to proceed."});
        // The short code is compared trimmed, so "   " is stored as empty and counts as missing.
        QCOMPARE(App().GetPref("short_code"), code.trimmed());
        QCOMPARE(App().GetPref("api_username"), user);
        QCOMPARE(App().GetPref("api_token"), token);
        QVERIFY(panel->UpdateCacheButton->isEnabled());
        QCOMPARE(dw::CacheRefresh::instance().lastOutcome(), dw::CacheRefresh::Outcome::None);
    }

    void closingOrDestroyingTheHostStoresTheFields_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("closed") << true;
        QTest::newRow("destroyed without closing") << false;
    }
    void closingOrDestroyingTheHostStoresTheFields()
    {
        QFETCH(bool, close);
        App().SetPref("setup_done", "False");
        auto host = std::make_unique<QWidget>();
        auto *panel = new APIContainerControl(host.get());
        host->show();
        panel->TextField1->setText(QStringLiteral(" school "));
        panel->TextField2->setText(QStringLiteral("someone"));
        panel->PasswordTextField->setText(QStringLiteral("pw"));
        if (close)
            host->close();
        else
            host.reset();
        // The padded " school " is stored trimmed, as SavePrefs does, even though no explicit save
        // was called.
        QCOMPARE(App().GetPref("short_code"), QStringLiteral("school"));
        QCOMPARE(App().GetPref("api_username"), QStringLiteral("someone"));
        QCOMPARE(App().GetPref("api_token"), QStringLiteral("pw"));
    }

    // A panel saves when its host closes and not again when it is
    // destroyed, so it never writes back over a change made elsewhere since.
    void closedPanelDoesNotWriteBackLater_data()
    {
        QTest::addColumn<QString>("save");
        QTest::newRow("token saved") << "True";
        QTest::newRow("token in memory only") << "False";
    }
    // The first panel saves when its host closes. A second panel then stores corrected values.
    // Deleting the host afterwards must not write the first panel's values back over them.
    void closedPanelDoesNotWriteBackLater()
    {
        QFETCH(QString, save);
        App().SetPref("save_api_token", save);
        auto host = std::make_unique<QWidget>();
        auto *first = new APIContainerControl(host.get());
        host->show();
        first->TextField1->setText(QStringLiteral("first"));
        first->PasswordTextField->setText(QStringLiteral("first-token"));
        host->close();
        QCOMPARE(App().GetPref("short_code"), QStringLiteral("first"));

        {
            auto later = open();
            later->TextField1->setText(QStringLiteral("corrected"));
            later->PasswordTextField->setText(QStringLiteral("corrected-token"));
            later->SavePrefs();
        }
        // Destroying host deletes the first, already closed panel only now, after the later save.
        host.reset();
        QCOMPARE(App().GetPref("short_code"), QStringLiteral("corrected"));
        QCOMPARE(App().GetAPIToken(), QStringLiteral("corrected-token"));
    }

    // Escape counts in the window that shows the refresh, for as long as it runs.
    void refreshListensForEscapeInItsOwnWindow()
    {
        auto host = std::make_unique<QWidget>();
        auto *panel = new APIContainerControl(host.get());
        host->show();
        QWidget *during = nullptr;
        // viewChanged fires while the refresh shows its view. The lambda records which window the
        // fake is watching for Escape at that moment.
        connect(&dw::CacheRefresh::instance(), &dw::CacheRefresh::viewChanged, this,
                [&] { during = fake_.escapeWindow; });
        // Starting from null means during can only hold the host if the refresh itself set the
        // escape window.
        fake_.escapeWindow = nullptr;
        // Cancelled at its first test point, before any request.
        fake_.escapePolls = 0;
        // The fake reports Escape at the first poll it counts, and the count starts from zero.
        fake_.escapeAtPoll = 1;
        panel->CallAPItoCache();
        // Resetting the poll ends scripted cancels for later tests. Disconnecting stops the
        // lambda, which captures the local during by reference, from running after this function
        // returns.
        fake_.escapeAtPoll = 0;
        disconnect(&dw::CacheRefresh::instance(), &dw::CacheRefresh::viewChanged, this, nullptr);
        QCOMPARE(dw::CacheRefresh::instance().lastOutcome(), dw::CacheRefresh::Outcome::Cancelled);
        QCOMPARE(during, host.get());
        // The escape window is cleared once the refresh ends.
        QCOMPARE(fake_.escapeWindow, nullptr);
    }

    void activationShowsCurrentFigures()
    {
        auto host = std::make_unique<QWidget>();
        auto *panel = new APIContainerControl(host.get());
        host->show();
        App().SetPref("last_data_cache_timestamp", "just now");
        cachePeople(7);
        // Changing the stored figures does not update the labels by itself; the panel still shows
        // init's empty table.
        QCOMPARE(panel->RecordCountLabel->text(), QStringLiteral("Person Records: 0"));
        // A WindowActivate sent to the host makes the panel read both figures again.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(host.get(), &activate);
        QCOMPARE(panel->DataCacheLabel->text(), QStringLiteral("Last data cached: just now"));
        QCOMPARE(panel->RecordCountLabel->text(), QStringLiteral("Person Records: 7"));
    }
};

// App names both a class and the accessor function App(). The elaborated "class App" selects the
// class, so app is the application object, built with openOnStart off before the test object
// exists.
int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstAPIContainerControl test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_apicontainercontrol.moc"
