/*
 * Tests the single preferences window, reached through PrefWindow::showSingle and
 * PrefWindow::instance. Its tabs hold the API and general panels, together with role, student,
 * parent, alumni and portal settings. Role, student and parent checkboxes are read from stored
 * index lists when the window opens, and are stored only when it closes. A close with no Faculty /
 * Staff role checked is refused with a message, which the fake platform records. Domain fields,
 * the alumni choice and the graduation year are written as they change, and portal rows are
 * written on close. Each case starts from a fresh data root with the first-run preferences set,
 * and cleanup closes any window left open.
 */
#include "app/App.h"
#include "support/FakePlatform.h"
#include "support/Window1Probe.h"
#include "ui/main/MainMenuBar.h"
#include "ui/main/Window1.h"
#include "ui/prefs/GeneralPrefsContainerControl.h"
#include "ui/prefs/PrefWindow.h"
#include "ui/refresh/APIContainerControl.h"
#include "ui/setup/EULAWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// Must match the window's message character for character, since the fake platform's recorded
// messages are compared to it verbatim.
const QString kNoRole = QStringLiteral("You must have atleast one Faculty / Staff role selected.");

// Returns the captions of the checked boxes in list order, not click order; for example, the
// default roles give Staff then Faculty, the boxes at indexes 1 and 2.
QStringList checkedCaptions(const QList<QCheckBox *> &boxes)
{
    QStringList captions;
    for (const QCheckBox *box : boxes) {
        if (box->isChecked())
            captions << box->text();
    }
    return captions;
}

// Checks the boxes whose indexes are listed and unchecks all others, using setChecked rather than
// clicks; {} clears them all, and {1} leaves only Staff.
void checkOnly(const QList<QCheckBox *> &boxes, const QList<int> &indexes)
{
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setChecked(indexes.contains(i));
}

// Returns the row texts in order, with empty rows included as empty strings.
QStringList rows(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

QString pref(const char *key)
{
    return App().GetPref(QString::fromLatin1(key));
}

void setPref(const char *key, const QString &value)
{
    App().SetPref(QString::fromLatin1(key), value);
}

// A closed preferences window is deleted later; finish that now.
void flushDeletes()
{
    // Runs pending deferred deletions now, so PrefWindow::instance() can be checked right after a
    // close.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TstPrefWindow : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;
    int n_ = 0;

    PrefWindow *open()
    {
        // Returns the one window and shows it; a second call while it is open returns the same
        // pointer.
        return PrefWindow::showSingle();
    }

    // Closes through the close check; fails the test when it refuses.
    void closeFor(PrefWindow *w)
    {
        // QWidget::close returns false when the close is refused, as it is when no role is
        // checked.
        QVERIFY(w->close());
        flushDeletes();
        QVERIFY(!PrefWindow::instance());
    }

private Q_SLOTS:
    // Every case starts from a new installation, past the first run.
    void init()
    {
        // Each case gets its own subdirectory of root_: r1, r2 and so on.
        App().setDataRoot(root_.filePath(QStringLiteral("r%1").arg(++n_)));
        App().Open();
        App().eulaWindow().hide();
        // eula_accept and setup_done are stored after Open and before any preferences window is
        // shown.
        setPref("eula_accept", QStringLiteral("True"));
        setPref("setup_done", QStringLiteral("True"));
        // Messages left over from opening are dropped, so each case counts only its own.
        fake_.messages.clear();
    }
    void cleanup()
    {
        // A window left open may have no role checked. Checking only Staff, index 1, lets the
        // close pass its check, and the deletion is flushed so the next case starts with no
        // window.
        if (PrefWindow *w = PrefWindow::instance()) {
            checkOnly(w->CheckBox1, {1});
            w->close();
            flushDeletes();
        }
        QVERIFY(!PrefWindow::instance());
    }

    // Nothing on a tab is cut off by the tab frame: every named control,
    // the embedded panels' own included, lies wholly inside its page.
    void everyControlLiesInsideItsTab()
    {
        PrefWindow *w = open();
        // Exposure is awaited so that the pages have their real sizes before positions are
        // measured.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        for (int tab = 0; tab < w->TabPanel1->count(); ++tab) {
            w->TabPanel1->setCurrentIndex(tab);
            QWidget *page = w->TabPanel1->widget(tab);
            int checked = 0;
            for (QWidget *c : page->findChildren<QWidget *>()) {
                const QString name = c->objectName();
                // Skipped: unnamed widgets, Qt's own qt_ children, widgets hidden within the page,
                // and the two embedded panel widgets themselves, whose named children are still
                // measured one by one.
                if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || !c->isVisibleTo(page) ||
                    qobject_cast<APIContainerControl *>(c) || qobject_cast<GeneralPrefsContainerControl *>(c))
                    continue;
                // mapTo gives the control's origin in page coordinates, so nested controls are
                // also measured against the page.
                const QRect onPage(c->mapTo(page, QPoint(0, 0)), c->size());
                QVERIFY2(page->rect().contains(onPage),
                         qPrintable(QStringLiteral("%1 on tab %2 at %3,%4 %5x%6 in %7x%8")
                                        .arg(name, w->TabPanel1->tabText(tab))
                                        .arg(onPage.x())
                                        .arg(onPage.y())
                                        .arg(onPage.width())
                                        .arg(onPage.height())
                                        .arg(page->width())
                                        .arg(page->height())));
                ++checked;
            }
            // Each tab must have had at least one control measured, so a tab whose children were
            // all skipped fails instead of passing empty.
            QVERIFY(checked > 0);
        }
    }

    void defaultsOpenWithTheirBoxesChecked()
    {
        PrefWindow *w = open();
        QCOMPARE(checkedCaptions(w->CheckBox1), (QStringList{"Staff", "Faculty"}));
        QCOMPARE(checkedCaptions(w->StudentOptionCheckBox),
                 QStringList{"For current students only (no program students)"});
        QCOMPARE(checkedCaptions(w->ParentOptionCheckBox), QStringList{"Current Parents"});
        QCOMPARE(w->AlumniPopupMenu->currentText(), QStringLiteral("Do not sync Alumni"));
        // The year field stays disabled while Do not sync Alumni is chosen.
        QVERIFY(!w->AlumniTextField->isEnabled());
        QCOMPARE(w->PortalListbox->count(), 0);
        // The window opens on the API tab, with the API panel inside tab 0 and the general panel
        // inside tab 1.
        QCOMPARE(w->TabPanel1->tabText(w->TabPanel1->currentIndex()), QStringLiteral("API"));
        QVERIFY(w->apiContainerControl && w->TabPanel1->widget(0)->isAncestorOf(w->apiContainerControl));
        QVERIFY(w->generalPrefsContainerControl &&
                w->TabPanel1->widget(1)->isAncestorOf(w->generalPrefsContainerControl));
        // OK is the default button; Return in an empty portal field relies on this.
        QVERIFY(w->PushButton1->isDefault());
    }

    void openingBringsTheOneWindowForward()
    {
        PrefWindow *first = open();
        // Moving to Portals makes it visible that the next showSingle returns this window
        // unchanged.
        first->TabPanel1->setCurrentIndex(PrefWindow::TabPortals);
        QCOMPARE(PrefWindow::showSingle(), first);
        QCOMPARE(PrefWindow::instance(), first);
        // Still the same window, in the state the user left it.
        QCOMPARE(first->TabPanel1->currentIndex(), int(PrefWindow::TabPortals));
        closeFor(first);
        // After a real close and a flushed deletion, a new window starts on the API tab again.
        PrefWindow *second = open();
        QCOMPARE(second->TabPanel1->currentIndex(), int(PrefWindow::TabAPI));
    }

    void storedSelectionsAreReadBySubstring_data()
    {
        QTest::addColumn<QString>("roles");
        QTest::addColumn<QString>("students");
        QTest::addColumn<QString>("parents");
        QTest::addColumn<QStringList>("checkedRoles");
        QTest::addColumn<QStringList>("checkedStudents");
        QTest::addColumn<QStringList>("checkedParents");
        const QString s0 = QStringLiteral("For current students, current program students and former program students");
        const QString s1 = QStringLiteral("For future students and future program students");
        // Each stored list is read by whether an index appears in its text: 0,3,7 checks roles 0,
        // 3 and 7.
        QTest::newRow("list") << "0,3,7" << "0,1" << "0,2,3"
                              << QStringList{"Coach", "Substitute Staff", "Staff - Other"} << QStringList{s0, s1}
                              << QStringList{"All Parents", "Parents of Future Students", "Parents of Applicants"};
        QTest::newRow("empty") << "" << "" << "" << QStringList{} << QStringList{} << QStringList{};
        // Without commas, each digit still matches: 56 checks roles 5 and 6, 10 checks students 1
        // and 0, and 3 checks parent 3.
        QTest::newRow("digits without commas") << "56" << "10" << "3"
                                               << QStringList{"Staff/Faculty - Future", "Staff - Ancillary"}
                                               << QStringList{s0, s1} << QStringList{"Parents of Applicants"};
        // ' 4 , x' checks role 4 only, 9 matches no student box, and 13 checks parents 1 and 3.
        QTest::newRow("blanks and other text") << " 4 , x" << "9" << "13"
                                               << QStringList{"Substitute Teacher"} << QStringList{}
                                               << QStringList{"Current Parents", "Parents of Applicants"};
    }
    void storedSelectionsAreReadBySubstring()
    {
        QFETCH(QString, roles);
        QFETCH(QString, students);
        QFETCH(QString, parents);
        // Stored before opening, since the window reads them only then.
        setPref("fac_staff_api_roles", roles);
        setPref("student_options", students);
        setPref("parent_options", parents);
        PrefWindow *w = open();
        QTEST(checkedCaptions(w->CheckBox1), "checkedRoles");
        QTEST(checkedCaptions(w->StudentOptionCheckBox), "checkedStudents");
        QTEST(checkedCaptions(w->ParentOptionCheckBox), "checkedParents");
        // Opening alone stores nothing.
        QCOMPARE(pref("fac_staff_api_roles"), roles);
        QCOMPARE(pref("student_options"), students);
        QCOMPARE(pref("parent_options"), parents);
    }

    void selectionsAreStoredWhenTheWindowCloses_data()
    {
        QTest::addColumn<QList<int>>("roles");
        QTest::addColumn<QList<int>>("students");
        QTest::addColumn<QList<int>>("parents");
        QTest::addColumn<bool>("viaOk");
        QTest::addColumn<QString>("storedRoles");
        QTest::addColumn<QString>("storedStudents");
        QTest::addColumn<QString>("storedParents");
        QTest::newRow("Faculty unchecked, close box")
            << QList<int>{1} << QList<int>{2} << QList<int>{1} << false << "1" << "2" << "1";
        QTest::newRow("everything, OK") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << QList<int>{0, 1, 2}
                                        << QList<int>{0, 1, 2, 3} << true << "0,1,2,3,4,5,6,7" << "0,1,2"
                                        << "0,1,2,3";
        // Stored strings list the checked indexes in ascending order, joined by commas; when none
        // is checked, the stored string is empty.
        QTest::newRow("no groups, OK") << QList<int>{7} << QList<int>{} << QList<int>{} << true << "7" << ""
                                       << "";
        // Clicking 6 then 0 still stores 0,6; students 2,0 store 0,2, and parents 3,1 store 1,3.
        QTest::newRow("ascending whatever the clicks") << QList<int>{6, 0} << QList<int>{2, 0} << QList<int>{3, 1}
                                                       << false << "0,6" << "0,2" << "1,3";
    }
    void selectionsAreStoredWhenTheWindowCloses()
    {
        QFETCH(QList<int>, roles);
        QFETCH(QList<int>, students);
        QFETCH(QList<int>, parents);
        QFETCH(bool, viaOk);
        PrefWindow *w = open();
        // Clicked by the user, in the order given.
        checkOnly(w->CheckBox1, {});
        checkOnly(w->StudentOptionCheckBox, {});
        checkOnly(w->ParentOptionCheckBox, {});
        for (int i : roles)
            QTest::mouseClick(w->CheckBox1[i], Qt::LeftButton);
        for (int i : students)
            QTest::mouseClick(w->StudentOptionCheckBox[i], Qt::LeftButton);
        for (int i : parents)
            QTest::mouseClick(w->ParentOptionCheckBox[i], Qt::LeftButton);
        // Held in the boxes until the window goes.
        QCOMPARE(pref("fac_staff_api_roles"), QStringLiteral("1,2"));
        // OK is PushButton1; the other route closes through closeFor.
        if (viaOk) {
            w->PushButton1->click();
            flushDeletes();
            QVERIFY(!PrefWindow::instance());
        } else {
            closeFor(w);
        }
        QTEST(pref("fac_staff_api_roles"), "storedRoles");
        QTEST(pref("student_options"), "storedStudents");
        QTEST(pref("parent_options"), "storedParents");
        // No message means the close check passed, since every row keeps at least one role.
        QVERIFY(fake_.messages.isEmpty());

        // A new window shows exactly the clicked boxes, read back from the stored lists.
        PrefWindow *again = open();
        for (int i = 0; i < again->CheckBox1.size(); ++i)
            QCOMPARE(again->CheckBox1[i]->isChecked(), roles.contains(i));
        for (int i = 0; i < again->StudentOptionCheckBox.size(); ++i)
            QCOMPARE(again->StudentOptionCheckBox[i]->isChecked(), students.contains(i));
        for (int i = 0; i < again->ParentOptionCheckBox.size(); ++i)
            QCOMPARE(again->ParentOptionCheckBox[i]->isChecked(), parents.contains(i));
    }

    void noRoleKeepsTheWindowOpen()
    {
        PrefWindow *w = open();
        checkOnly(w->CheckBox1, {});
        // No role is checked, and a student box is added so the stored student list changes when
        // OK is pressed.
        w->StudentOptionCheckBox[0]->setChecked(true);
        QCOMPARE(w->TabPanel1->currentIndex(), int(PrefWindow::TabAPI));

        // OK stores its values and is then refused: one message, the Faculty / Staff tab shown,
        // the window kept.
        w->PushButton1->click();
        flushDeletes();
        QCOMPARE(PrefWindow::instance(), w);
        QVERIFY(w->isVisible());
        QCOMPARE(fake_.messages, QStringList{kNoRole});
        QCOMPARE(w->TabPanel1->tabText(w->TabPanel1->currentIndex()), QStringLiteral("Faculty / Staff"));
        // OK saved before the refused close.
        QCOMPARE(pref("fac_staff_api_roles"), QString());
        // Student box 0 joins the default box 2, giving 0,2.
        QCOMPARE(pref("student_options"), QStringLiteral("0,2"));

        // Every later close request meets the same check.
        w->TabPanel1->setCurrentIndex(PrefWindow::TabPortals);
        // close() from any tab meets the same check, returns false and switches back to Faculty /
        // Staff.
        QVERIFY(!w->close());
        flushDeletes();
        QCOMPARE(PrefWindow::instance(), w);
        QCOMPARE(fake_.messages, (QStringList{kNoRole, kNoRole}));
        QCOMPARE(w->TabPanel1->currentIndex(), int(PrefWindow::TabFacStaff));
        QCOMPARE(pref("fac_staff_api_roles"), QString());

        // Clicking role 4 satisfies the check, so the close stores 4 without another message.
        QTest::mouseClick(w->CheckBox1[4], Qt::LeftButton);
        closeFor(w);
        QCOMPARE(pref("fac_staff_api_roles"), QStringLiteral("4"));
        QCOMPARE(fake_.messages.size(), 2);
    }

    void menuCloseAndQuitMeetTheCloseCheck_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("Close Window") << "FileCloseWindow";
        QTest::newRow("Exit") << "FileQuit0";
    }
    void menuCloseAndQuitMeetTheCloseCheck()
    {
        QFETCH(QString, item);
        int quits = 0;
        // Here the quit function only counts its calls, so Exit can be checked without ending the
        // test run.
        MainMenuBar::instance().setQuitFunction([&quits] { ++quits; });
        PrefWindow *w = open();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        checkOnly(w->CheckBox1, {});

        // While no role is checked, both menu items are refused, and Exit does not call the quit
        // function.
        MainMenuBar::instance().item(item)->trigger();
        flushDeletes();
        QCOMPARE(PrefWindow::instance(), w);
        QVERIFY(w->isVisible());
        QCOMPARE(fake_.messages, QStringList{kNoRole});
        QCOMPARE(quits, 0);

        w->CheckBox1[0]->setChecked(true);
        // With role 0 checked, both items close the window and store 0; only Exit calls the quit
        // function.
        MainMenuBar::instance().item(item)->trigger();
        flushDeletes();
        QVERIFY(!PrefWindow::instance());
        QCOMPARE(pref("fac_staff_api_roles"), QStringLiteral("0"));
        QCOMPARE(quits, item == QLatin1String("FileQuit0") ? 1 : 0);
        // The stored function is replaced so that it no longer refers to the local counter once
        // this case returns.
        MainMenuBar::instance().setQuitFunction([] {});
    }

    void domainFieldsStoreOnlyTwoOrMoreCharacters_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        const QList<QPair<int, QString>> fields{
            {PrefWindow::TabFacStaff, QStringLiteral("append_domain_username_facstaff")},
            {PrefWindow::TabStudents, QStringLiteral("append_domain_username_students")},
            {PrefWindow::TabParents, QStringLiteral("append_domain_username_parents")},
        };
        // Four rows per field: one character leaves the stored value empty after clearing, two or
        // more are stored as typed, and clearing stores the empty string.
        for (const auto &[tab, key] : fields) {
            // The Latin-1 copy feeds the %s in each row name and lives until this key's rows are
            // added.
            const QByteArray k = key.toLatin1();
            QTest::addRow("%s one character", k.constData()) << tab << key << "@" << "";
            QTest::addRow("%s two characters", k.constData()) << tab << key << "@x" << "@x";
            QTest::addRow("%s domain", k.constData()) << tab << key << "@school.org" << "@school.org";
            QTest::addRow("%s cleared", k.constData()) << tab << key << "" << "";
        }
        // Blanks around the text count toward its length and are stored as typed.
        QTest::newRow("blanks are kept") << int(PrefWindow::TabStudents)
                                         << "append_domain_username_students" << " @s.org " << " @s.org ";
    }
    void domainFieldsStoreOnlyTwoOrMoreCharacters()
    {
        QFETCH(int, tab);
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        // An old value is stored first, so clearing the field must be written as well.
        App().SetPref(key, QStringLiteral("@old.org"));
        PrefWindow *w = open();
        QLineEdit *field = tab == PrefWindow::TabFacStaff  ? w->AppendDomainFacStaffTextField
                           : tab == PrefWindow::TabStudents ? w->AppendDomainStuTextField
                                                            : w->AppendDomainParentsTextField;
        QCOMPARE(field->text(), QStringLiteral("@old.org"));
        QVERIFY(w->TabPanel1->widget(tab)->isAncestorOf(field));
        w->TabPanel1->setCurrentIndex(tab);
        // Select-all then Backspace clears the field by keystroke before the text is typed.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, typed);
        // Written at once, without closing.
        QCOMPARE(App().GetPref(key), stored);
        // The field keeps a one-character entry such as @ even though the stored value stays
        // empty.
        QCOMPARE(field->text(), typed);
    }

    void alumniChoiceStoresItsIndexAndTogglesTheYear_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("yearEnabled");
        // Rows 1 to 3 each enable the year field; row 0 disables it.
        QTest::newRow("sync alumni") << 1 << "Sync Alumni" << true;
        QTest::newRow("former students") << 2 << "Sync Former Students" << true;
        QTest::newRow("both") << 3 << "Sync Alumni and Former Students" << true;
    }
    void alumniChoiceStoresItsIndexAndTogglesTheYear()
    {
        QFETCH(int, row);
        QFETCH(QString, text);
        QFETCH(bool, yearEnabled);
        setPref("alumni_grad_year", QStringLiteral("2019"));
        PrefWindow *w = open();
        QCOMPARE(w->AlumniTextField->text(), QStringLiteral("2019"));
        QVERIFY(!w->AlumniTextField->isEnabled());

        // Choosing a row stores its index as a number string; for example, row 2 stores 2.
        w->AlumniPopupMenu->setCurrentIndex(row);
        QCOMPARE(w->AlumniPopupMenu->currentText(), text);
        QCOMPARE(pref("alumni_options"), QString::number(row));
        QCOMPARE(w->AlumniTextField->isEnabled(), yearEnabled);

        // Going back to row 0 disables the year without clearing its text or the stored year.
        w->AlumniPopupMenu->setCurrentIndex(0);
        QCOMPARE(pref("alumni_options"), QStringLiteral("0"));
        QVERIFY(!w->AlumniTextField->isEnabled());
        QCOMPARE(w->AlumniTextField->text(), QStringLiteral("2019"));
        QCOMPARE(pref("alumni_grad_year"), QStringLiteral("2019"));

        // The next opening shows the stored choice.
        w->AlumniPopupMenu->setCurrentIndex(row);
        closeFor(w);
        PrefWindow *again = open();
        QCOMPARE(again->AlumniPopupMenu->currentIndex(), row);
        QVERIFY(again->AlumniTextField->isEnabled());
    }

    void alumniChoiceOpensFromTheStoredNumber_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("row");
        QTest::newRow("3") << "3" << 3;
        QTest::newRow("0") << "0" << 0;
        // Numbers this window never writes select nothing.
        QTest::newRow("out of range") << "7" << -1;
        QTest::newRow("negative") << "-1" << -1;
    }
    void alumniChoiceOpensFromTheStoredNumber()
    {
        QFETCH(QString, stored);
        QFETCH(int, row);
        setPref("alumni_options", stored);
        PrefWindow *w = open();
        QCOMPARE(w->AlumniPopupMenu->currentIndex(), row);
        // Only rows 1 to 3 enable the year, so both 0 and -1 leave it disabled.
        QCOMPARE(w->AlumniTextField->isEnabled(), row > 0);
        // A number that selects no row is left stored as it was.
        QCOMPARE(pref("alumni_options"), stored);
    }

    void graduationYearTakesUpToFourDigits_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("year") << "2024" << "2024";
        QTest::newRow("short") << "19" << "19";
        // Only digits are kept, up to four of them: 2a0-2 5 becomes 2025, and 202456 becomes 2024.
        QTest::newRow("letters dropped") << "2a0-2 5" << "2025";
        QTest::newRow("fifth digit dropped") << "202456" << "2024";
        QTest::newRow("empty") << "" << "";
    }
    void graduationYearTakesUpToFourDigits()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        // Choice 1 enables the year field, which the keystrokes need in order to reach its text.
        setPref("alumni_options", QStringLiteral("1"));
        setPref("alumni_grad_year", QStringLiteral("1999"));
        PrefWindow *w = open();
        w->TabPanel1->setCurrentIndex(PrefWindow::TabAlumni);
        QVERIFY(w->AlumniTextField->isEnabled());
        w->AlumniTextField->selectAll();
        QTest::keyClick(w->AlumniTextField, Qt::Key_Backspace);
        QTest::keyClicks(w->AlumniTextField, typed);
        QCOMPARE(w->AlumniTextField->text(), stored);
        QCOMPARE(pref("alumni_grad_year"), stored);
    }

    void portalListOpensFromTheStoredText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("expected");
        // The stored text is split on commas, keeping empty pieces and blanks; only the empty
        // string gives no rows, while a lone comma gives two empty rows.
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("one") << "parents" << QStringList{"parents"};
        QTest::newRow("empty piece between") << "upper,,lower" << QStringList{"upper", "", "lower"};
        QTest::newRow("only a comma") << "," << QStringList{"", ""};
        QTest::newRow("blanks kept") << " a ,b" << QStringList{" a ", "b"};
    }
    void portalListOpensFromTheStoredText()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, expected);
        setPref("portal_sufixes", stored);
        PrefWindow *w = open();
        QCOMPARE(rows(w->PortalListbox), expected);
        // Stored back unchanged, in order, empty rows included.
        closeFor(w);
        // Joining the rows back with commas reproduces the stored text exactly.
        QCOMPARE(pref("portal_sufixes"), stored);
    }

    void portalSuffixesRoundTripAndFeedThePortalMenu()
    {
        setPref("portal_sufixes", QStringLiteral("upper,,lower"));
        PrefWindow *w = open();
        w->TabPanel1->setCurrentIndex(PrefWindow::TabPortals);
        // Nothing to add, nothing selected to remove.
        w->PushButton2->click();
        w->PortalListbox->clearSelection();
        w->PortalListbox->setCurrentRow(-1);
        w->PushButton3->click();
        QCOMPARE(rows(w->PortalListbox), (QStringList{"upper", "", "lower"}));

        QTest::keyClicks(w->PortalTextField, QStringLiteral("parents"));
        // Adding empties the field for the next entry.
        QTest::mouseClick(w->PushButton2, Qt::LeftButton);
        QCOMPARE(w->PortalTextField->text(), QString());
        // Taken as typed: no trimming, no duplicate test.
        QTest::keyClicks(w->PortalTextField, QStringLiteral(" upper"));
        w->PushButton2->click();
        QTest::keyClicks(w->PortalTextField, QStringLiteral("upper"));
        w->PushButton2->click();
        QCOMPARE(rows(w->PortalListbox), (QStringList{"upper", "", "lower", "parents", " upper", "upper"}));
        // Still only in the list.
        QCOMPARE(pref("portal_sufixes"), QStringLiteral("upper,,lower"));

        // Row 4 is ' upper', so only the copy with the leading blank is removed.
        w->PortalListbox->setCurrentRow(4);
        QTest::mouseClick(w->PushButton3, Qt::LeftButton);
        QCOMPARE(rows(w->PortalListbox), (QStringList{"upper", "", "lower", "parents", "upper"}));

        w->PushButton1->click();
        flushDeletes();
        QVERIFY(!PrefWindow::instance());
        // OK joins the rows with commas, the empty row included.
        QCOMPARE(pref("portal_sufixes"), QStringLiteral("upper,,lower,parents,upper"));
        // The main window's portal button gets one menu entry per stored row, including the empty
        // one.
        QMenu *menu = probe(App().mainWindow()).BevelButtonPortal->menu();
        QVERIFY(menu);
        QStringList entries;
        for (const QAction *a : menu->actions())
            entries << a->text();
        QCOMPARE(entries, (QStringList{"upper", "", "lower", "parents", "upper"}));

        PrefWindow *again = open();
        QCOMPARE(rows(again->PortalListbox), (QStringList{"upper", "", "lower", "parents", "upper"}));
        // Removes row 0 until no rows remain.
        while (again->PortalListbox->count() > 0) {
            again->PortalListbox->setCurrentRow(0);
            again->PushButton3->click();
        }
        closeFor(again);
        QCOMPARE(pref("portal_sufixes"), QString());
        // With nothing stored, the portal button has no menu at all.
        QCOMPARE(probe(App().mainWindow()).BevelButtonPortal->menu(), nullptr);
    }

    // Return in the portal field adds what was typed there and keeps the
    // window open; with nothing typed it presses OK, as elsewhere.
    void returnInThePortalField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Return with a portal") << "parents" << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false;
        QTest::newRow("keypad Enter with a portal")
            << "parents" << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false;
        QTest::newRow("Return, field empty") << "" << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true;
        QTest::newRow("keypad Enter, field empty")
            << "" << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
    }
    void returnInThePortalField()
    {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, closes);
        setPref("portal_sufixes", QStringLiteral("upper"));
        PrefWindow *w = open();
        // The window is active so that the field can hold keyboard focus, which is checked after
        // the add.
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->TabPanel1->setCurrentIndex(PrefWindow::TabPortals);
        w->PortalTextField->setFocus();
        QTest::keyClicks(w->PortalTextField, typed);
        // Qt::Key(key) turns the data's int back into a key; the keypad Enter rows carry
        // KeypadModifier.
        QTest::keyClick(w->PortalTextField, Qt::Key(key), modifiers);
        flushDeletes();
        if (closes) {
            QVERIFY(!PrefWindow::instance());
            // With the field empty, Return presses OK: the window closes and the list is stored
            // unchanged.
            QCOMPARE(pref("portal_sufixes"), QStringLiteral("upper"));
            return;
        }
        QCOMPARE(PrefWindow::instance(), w);
        QVERIFY(w->isVisible());
        QCOMPARE(rows(w->PortalListbox), (QStringList{"upper", "parents"}));
        QCOMPARE(w->PortalTextField->text(), QString());
        // Focus stays in the field, so the next portal can be typed straight away.
        QVERIFY(w->PortalTextField->hasFocus());
        // The field is empty now: the next Return is OK's, and the portal is kept.
        QTest::keyClick(w->PortalTextField, Qt::Key(key), modifiers);
        flushDeletes();
        QVERIFY(!PrefWindow::instance());
        QCOMPARE(pref("portal_sufixes"), QStringLiteral("upper,parents"));
    }

    void suffixWithACommaComesBackAsTwo()
    {
        PrefWindow *w = open();
        // The comma is kept within one row when the text is added.
        QTest::keyClicks(w->PortalTextField, QStringLiteral("a,b"));
        w->PushButton2->click();
        QCOMPARE(w->PortalListbox->count(), 1);
        closeFor(w);
        // The stored text a,b cannot be told apart from two rows, so the next opening splits it.
        QCOMPARE(pref("portal_sufixes"), QStringLiteral("a,b"));
        // The window opened here stays open for cleanup to close.
        QCOMPARE(rows(open()->PortalListbox), (QStringList{"a", "b"}));
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    // The class keyword names the type App, apart from the App() through which the tests reach the
    // application.
    class App app(argc, argv, options);
    TstPrefWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_prefwindow.moc"
