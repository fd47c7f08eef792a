// Keyboard access: every window's controls in their tab order, the names
// screen readers announce, and the object names the other suites find
// controls by.
#include "main/MainWindowFixture.h"
#include "services/AboutContainerControl.h"
#include "services/AboutWindow.h"
#include "services/ErrorReportWindow.h"
#include "support/FakePlatform.h"
#include "support/Window1Probe.h"
#include "ui/main/SegmentedButton.h"
#include "ui/prefs/GeneralPrefsContainerControl.h"
#include "ui/prefs/PrefWindow.h"
#include "ui/refresh/APIContainerControl.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <functional>

namespace {

// The name a focus walk reports: the tab bar stands for its tab panel.
QString nameOf(const QWidget *w)
{
    // Null when no widget holds the focus, so a walk that loses it shows this marker.
    if (!w)
        return QStringLiteral("<no focus>");
    // The tab bar is what takes the focus, but expected lists name its QTabWidget, "TabPanel1".
    if (auto *bar = qobject_cast<const QTabBar *>(w)) {
        if (auto *tabs = qobject_cast<const QTabWidget *>(bar->parentWidget()))
            return tabs->objectName();
    }
    // An unnamed widget is shown by its class in angle brackets, for example "<QLineEdit>", so an
    // unexpected stop still says what it was.
    return w->objectName().isEmpty() ? QStringLiteral("<%1>").arg(QLatin1String(w->metaObject()->className()))
                                     : w->objectName();
}

// Presses Tab (or Shift+Tab) from `start` until the focus comes back to it,
// and names every control on the way, `start` first. Stops early when the
// focus leaves the window, stays where it is or runs for too long.
QStringList walk(QWidget *start, bool backward = false)
{
    QStringList names;
    // The focus must really land on start; a refused focus gives a one-entry list that fails any
    // comparison with a readable name.
    start->setFocus(Qt::TabFocusReason);
    if (QApplication::focusWidget() != start)
        return {QStringLiteral("<cannot focus %1>").arg(nameOf(start))};
    QWidget *current = start;
    // At most 60 stops, so a cycle that never returns to start still ends.
    for (int step = 0; step < 60; ++step) {
        names << nameOf(current);
        if (backward)
            QTest::keyClick(current, Qt::Key_Backtab, Qt::ShiftModifier);
        else
            QTest::keyClick(current, Qt::Key_Tab);
        QWidget *next = QApplication::focusWidget();
        // A full cycle: start is listed once, at the front, and not again at the end.
        if (next == start)
            return names;
        // The failing stop is appended, "<no focus>" for none, so the comparison shows where the
        // walk went wrong.
        if (!next || next == current || next->window() != start->window()) {
            names << nameOf(next);
            return names;
        }
        current = next;
    }
    return names;
}

// Forward and backward walks must visit the same controls in opposite order.
void compareWalks(QWidget *start, const QStringList &expected)
{
    QCOMPARE(walk(start), expected);
    // Backward keeps start first and the rest reversed: expected A, B, C gives A, C, B.
    QStringList reversed{expected.first()};
    for (qsizetype i = expected.size() - 1; i > 0; --i)
        reversed << expected.at(i);
    QCOMPARE(walk(start, true), reversed);
}

// What a screen reader announces a control as. On Linux Qt gives a combo box
// its current row as its name and links the name through the label relation
// (or takes the set accessible name on the other platforms).
QString accessibleName(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    if (!iface)
        return QString();
    // Combo boxes take their name from the first label relation when there is one, else from the
    // widget's accessibleName property.
    if (qobject_cast<QComboBox *>(w)) {
        const auto labels = iface->relations(QAccessible::Label);
        return labels.isEmpty() ? w->accessibleName() : labels.first().first->text(QAccessible::Name);
    }
    return iface->text(QAccessible::Name);
}

// Searches all descendants; null when no widget of that type has the name.
template <typename T> T *child(QWidget *window, const char *name)
{
    return window->findChild<T *>(QLatin1String(name));
}

// Shows, raises and activates the window, then waits until it is active; QTRY_COMPARE retries
// until QApplication also names it the active window, so key clicks go to it.
void activate(QWidget *w)
{
    w->show();
    w->raise();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTRY_COMPARE(QApplication::activeWindow(), w);
}

// Shared orders: the preferences API tab and the setup credentials page hold the same panel, and
// the General tab and the setup switches page share kGeneralPanel.
const QStringList kApiPanel = {"TextField1", "TextField2", "PasswordTextField", "SavePasswordCheckBox",
                               "UpdateCacheButton"};
const QStringList kGeneralPanel = {"CheckBox2", "CheckBox3", "CheckBox4", "PopupMenu1", "CheckBox5"};

// How a row prepares the main window before its walk.
enum class MainState { Empty, ListOpenOnPerson, PersonChosen, CourseChosen };

} // namespace

// Registers MainState with the meta-type system so it can be a data column and be read with
// QFETCH.
Q_DECLARE_METATYPE(MainState)

class TstTabOrder : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;

    void closeSideWindows()
    {
        if (PrefWindow *p = PrefWindow::instance()) {
            p->CheckBox1[1]->setChecked(true);
            p->close();
        }
        if (AboutWindow *a = AboutWindow::instance())
            a->close();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<ErrorReportWindow *>(w))
                w->close();
        }
        // A fresh one each time: a hidden window is not reliably activated
        // again on every platform.
        delete App().setupWindowIfOpen();
        App().eulaWindow().hide();
        // Runs pending deferred deletions now, so windows scheduled for deletion are gone before
        // the next row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Types into the search field and lets the list fill.
    void search(Window1 &w, const QString &text)
    {
        // Focus first so the typed keys land in the field; the check needs both a visible list and
        // at least one row, so a search matching nothing fails here.
        probe(w).SearchComboBox->setFocus();
        QTest::keyClicks(probe(w).SearchComboBox, text);
        fixture::waitForSearch(w);
        QVERIFY(probe(w).Listbox1->isVisible() && probe(w).Listbox1Model->size() > 0);
    }

    // Chooses the first row from the keyboard: Down into the list, Return.
    void chooseFirstRow(Window1 &w)
    {
        // Down moves the focus from the field into the list; Return chooses the row and closes the
        // list, which both checks confirm.
        QTest::keyClick(probe(w).SearchComboBox, Qt::Key_Down);
        QVERIFY(probe(w).Listbox1->hasFocus());
        QTest::keyClick(probe(w).Listbox1, Qt::Key_Return);
        QVERIFY(!probe(w).Listbox1->isVisible());
    }

private Q_SLOTS:
    void initTestCase()
    {
        fixture::openApp(root_.path());
        fixture::emptyCache();
        // Ann Smith matches the searches for "Ann", and the course "Algebra" matches "Alg";
        // bumpCacheGeneration comes after every row is added.
        fixture::addPerson("p1", "Ann", "Smith", "", "ann@x.org", {}, "facstaff");
        fixture::addPerson("p2", "Bob", "Smithers", "", "bob@x.org", "Grade 9", "students");
        fixture::addCourse("77", "MA101", "Algebra");
        dw::bumpCacheGeneration();
    }

    // Cleared before each row so the empty-messages check in mainWindow sees only that row's
    // messages.
    void init() { fake_.messages.clear(); }
    void cleanup() { closeSideWindows(); }

    void mainWindow_data()
    {
        QTest::addColumn<MainState>("state");
        QTest::addColumn<QStringList>("expected");
        // Disabled buttons are passed over; with no list to enter, Tab leaves
        // the search field like any other.
        QTest::newRow("nothing chosen") << MainState::Empty << QStringList{"SearchComboBox", "ClearBevelButton"};
        // With the list open, Tab from the field stops in Listbox1 before reaching the action
        // buttons.
        QTest::newRow("list open, a person chosen")
            << MainState::ListOpenOnPerson
            << QStringList{"SearchComboBox",        "Listbox1",         "RecentsBevelButton1",
                           "BevelButtonRecord",     "BevelButtonIAM",   "BevelButtonPortal",
                           "ClearBevelButton",      "BevelButtonEmail", "BevelButtonCopy",
                           "BevelButtonImpersonate"};
        QTest::newRow("person chosen, list closed")
            << MainState::PersonChosen
            << QStringList{"SearchComboBox",   "RecentsBevelButton1", "BevelButtonRecord",
                           "BevelButtonIAM",   "BevelButtonPortal",   "ClearBevelButton",
                           "BevelButtonEmail", "BevelButtonCopy",     "BevelButtonImpersonate"};
        // For a course the row expects only Record and Copy among the action buttons.
        QTest::newRow("course chosen first") << MainState::CourseChosen
                                             << QStringList{"SearchComboBox", "RecentsBevelButton1",
                                                            "BevelButtonRecord", "ClearBevelButton", "BevelButtonCopy"};
    }
    void mainWindow()
    {
        QFETCH(MainState, state);
        QFETCH(QStringList, expected);
        // A fresh window per row, so no earlier search or choice carries over.
        Window1 &w = fixture::freshWindow();
        activate(&w);
        switch (state) {
        case MainState::Empty: break;
        case MainState::ListOpenOnPerson:
            search(w, QStringLiteral("Ann"));
            // Clicks the first row while leaving the list open, which the check below confirms.
            w.Listbox1_CellClick(0);
            QVERIFY(probe(w).Listbox1->isVisible());
            break;
        case MainState::PersonChosen:
            search(w, QStringLiteral("Ann"));
            chooseFirstRow(w);
            break;
        case MainState::CourseChosen:
            probe(w).SegmentedButtonRole->setSelectedIndex(dw::search::Courses);
            search(w, QStringLiteral("Alg"));
            chooseFirstRow(w);
            break;
        }
        // None of the preparations may raise a message through the fake platform.
        QVERIFY(fake_.messages.isEmpty());
        if (state == MainState::ListOpenOnPerson) {
            // Tab from the field enters the list and selects its first row;
            // backwards there is no such detour.
            QCOMPARE(walk(probe(w).SearchComboBox), expected);
            QStringList reversed{expected.first()};
            for (qsizetype i = expected.size() - 1; i > 0; --i)
                reversed << expected.at(i);
            QCOMPARE(walk(probe(w).SearchComboBox, true), reversed);
        } else {
            compareWalks(probe(w).SearchComboBox, expected);
        }
        // The role button is never a stop.
        QVERIFY(!expected.contains(QStringLiteral("SegmentedButtonRole")));
        // Checked on the widget too, not only by its absence from the walk.
        QCOMPARE(probe(w).SegmentedButtonRole->focusPolicy(), Qt::NoFocus);
    }

    // The buttons with menus open them from the keyboard too.
    void menusOpenFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QStringList>("menu"); // empty: no menu, the button's own action
        // Matches the two suffixes stored in portal_sufixes below, in that order.
        const QStringList portals{"parent", "student"};
        QTest::newRow("copy, Space") << "BevelButtonCopy" << int(Qt::Key_Space) << int(Qt::NoModifier)
                                     << QStringList{"Record PK", "Record URL", "E-Mail"};
        // The recents menu holds the one person chosen in this row.
        QTest::newRow("recents, Space") << "RecentsBevelButton1" << int(Qt::Key_Space) << int(Qt::NoModifier)
                                        << QStringList{"Ann Smith (ann@x.org)"};
        // Alt+Down and F4 open the portal menu; Space clicks the button and plain Down does
        // nothing, so those two rows expect no menu.
        QTest::newRow("portal, Alt+Down")
            << "BevelButtonPortal" << int(Qt::Key_Down) << int(Qt::AltModifier) << portals;
        QTest::newRow("portal, F4") << "BevelButtonPortal" << int(Qt::Key_F4) << int(Qt::NoModifier) << portals;
        QTest::newRow("portal, Space") << "BevelButtonPortal" << int(Qt::Key_Space) << int(Qt::NoModifier)
                                       << QStringList{};
        QTest::newRow("portal, plain Down")
            << "BevelButtonPortal" << int(Qt::Key_Down) << int(Qt::NoModifier) << QStringList{};
    }
    void menusOpenFromTheKeyboard()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QStringList, menu);
        // Set before the fresh window is made and cleared at the end, so later rows run without
        // portal suffixes.
        App().SetPref(QStringLiteral("portal_sufixes"), QStringLiteral("parent,student"));
        Window1 &w = fixture::freshWindow();
        activate(&w);
        search(w, QStringLiteral("Ann"));
        chooseFirstRow(w);
        // Cleared after the person is chosen, so only URLs opened by the key press below are
        // counted.
        fake_.urls.clear();

        auto *target = child<QToolButton>(&w, qPrintable(button));
        QVERIFY(target);
        target->setFocus(Qt::TabFocusReason);
        // A menu runs its own event loop; this looks at it and closes it.
        QStringList shown;
        // Queued with zero delay, it runs inside the menu's own event loop once the menu opens;
        // without a menu it runs during processEvents below, finds no popup and leaves shown
        // empty.
        QTimer::singleShot(0, this, [&shown] {
            if (auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (QAction *a : popup->actions())
                    shown << a->text();
                popup->close();
            }
        });
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCoreApplication::processEvents();
        QCOMPARE(shown, menu);
        // Space on the portal button is a click: the log-in without a suffix.
        const bool portalClick = button == QLatin1String("BevelButtonPortal") && key == Qt::Key_Space;
        // Example: "portal, Space" expects one URL and no menu; every other row expects no URL.
        QCOMPARE(fake_.urls.size(), portalClick ? 1 : 0);
        App().SetPref(QStringLiteral("portal_sufixes"), QString());
    }

    void prefWindow_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("alumni");
        QTest::addColumn<QStringList>("controls");
        QTest::newRow("API") << int(PrefWindow::TabAPI) << "0" << kApiPanel;
        QTest::newRow("General") << int(PrefWindow::TabGeneral) << "0" << kGeneralPanel;
        QTest::newRow("Faculty / Staff") << int(PrefWindow::TabFacStaff) << "0"
                                         << QStringList{"CheckBox1_0", "CheckBox1_1", "CheckBox1_2",
                                                        "CheckBox1_3", "CheckBox1_4", "CheckBox1_5",
                                                        "CheckBox1_6", "CheckBox1_7", "AppendDomainFacStaffTextField"};
        QTest::newRow("Students") << int(PrefWindow::TabStudents) << "0"
                                  << QStringList{"StudentOptionCheckBox_0", "StudentOptionCheckBox_1",
                                                 "StudentOptionCheckBox_2", "AppendDomainStuTextField"};
        QTest::newRow("Parents") << int(PrefWindow::TabParents) << "0"
                                 << QStringList{"ParentOptionCheckBox_0", "ParentOptionCheckBox_1",
                                                "ParentOptionCheckBox_2", "ParentOptionCheckBox_3",
                                                "AppendDomainParentsTextField"};
        // The graduation year is a stop only while alumni are fetched.
        QTest::newRow("Alumni, not synced") << int(PrefWindow::TabAlumni) << "0" << QStringList{"AlumniPopupMenu"};
        QTest::newRow("Alumni, synced") << int(PrefWindow::TabAlumni) << "2"
                                        << QStringList{"AlumniPopupMenu", "AlumniTextField"};
        QTest::newRow("Portals") << int(PrefWindow::TabPortals) << "0"
                                 << QStringList{"PortalListbox", "PortalTextField", "PushButton2", "PushButton3"};
    }
    void prefWindow()
    {
        QFETCH(int, tab);
        QFETCH(QString, alumni);
        QFETCH(QStringList, controls);
        // Set before the window is shown so the Alumni tab reflects this row's choice.
        App().SetPref(QStringLiteral("alumni_options"), alumni);
        PrefWindow *w = PrefWindow::showSingle();
        activate(w);
        w->TabPanel1->setCurrentIndex(tab);
        // Example for "Alumni, synced": TabPanel1, AlumniPopupMenu, AlumniTextField, PushButton1.
        const QStringList expected = QStringList{"TabPanel1"} + controls + QStringList{"PushButton1"};
        compareWalks(w->TabPanel1->tabBar(), expected);
    }

    // Ctrl+Tab changes the tab from wherever the focus is inside the panel.
    void prefTabsByKeyboard()
    {
        PrefWindow *w = PrefWindow::showSingle();
        activate(w);
        w->TabPanel1->setCurrentIndex(PrefWindow::TabAPI);
        // Starts inside a page rather than on the tab bar, so Ctrl+Tab is shown to work from a
        // control in the panel.
        w->apiContainerControl->TextField1->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w->apiContainerControl->TextField1, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(w->TabPanel1->currentIndex(), int(PrefWindow::TabGeneral));
        // Ctrl+Shift+Backtab goes back one tab, here from General to API.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w->TabPanel1->currentIndex(), int(PrefWindow::TabAPI));
        // All the way round and back, from whatever control each tab
        // leaves the focus on (the Alumni tab's is a pop-up menu).
        const int count = w->TabPanel1->count();
        for (int i = 1; i <= count; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
            QCOMPARE(w->TabPanel1->currentIndex(), i % count);
        }
        for (int i = count - 1; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(w->TabPanel1->currentIndex(), i);
        }
    }

    void setupWindow_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("nextEnabled");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("credentials, before a refresh") << int(SetupWindow::PageAPI) << false << kApiPanel;
        // Next is a stop only while enabled; disabled it is passed over like the main window's
        // buttons.
        QTest::newRow("credentials, after a refresh")
            << int(SetupWindow::PageAPI) << true << kApiPanel + QStringList{"PushButton2"};
        // On the switches page PushButton1 follows the general panel.
        QTest::newRow("switches") << int(SetupWindow::PageGeneral) << true
                                  << kGeneralPanel + QStringList{"PushButton1"};
    }
    void setupWindow()
    {
        QFETCH(int, page);
        QFETCH(bool, nextEnabled);
        QFETCH(QStringList, expected);
        SetupWindow &w = App().setupWindow();
        w.PagePanel1->setCurrentIndex(page);
        // Sets Next's state directly instead of running a refresh.
        w.PushButton2->setEnabled(nextEnabled);
        activate(&w);
        // The walk starts at the first expected control, looked up by its object name.
        compareWalks(child<QWidget>(&w, qPrintable(expected.first())), expected);
    }

    // Pressing "Next" from the keyboard leaves the focus on the new page.
    void setupNextByKeyboard()
    {
        SetupWindow &w = App().setupWindow();
        w.PagePanel1->setCurrentIndex(SetupWindow::PageAPI);
        w.PushButton2->setEnabled(true);
        activate(&w);
        w.PushButton2->setFocus(Qt::TabFocusReason);
        // Space on the focused Next clicks it.
        QTest::keyClick(w.PushButton2, Qt::Key_Space);
        QCOMPARE(w.PagePanel1->currentIndex(), int(SetupWindow::PageGeneral));
        // The general panel's first control, CheckBox2, holds the focus after the page change.
        QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("CheckBox2"));
    }

    void smallWindows_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("licence") << "EULAWindow" << QStringList{"TextArea1", "AcceptPushButton", "CancelPushButton"};
        QTest::newRow("error report") << "ErrorReportWindow"
                                      << QStringList{"TextArea1", "CheckBox3", "PushButton2", "PushButton1"};
        // The walk runs from OK to the two credit lines, Label5 before Label4.
        QTest::newRow("About") << "AboutWindow" << QStringList{"PushButton1", "Label5", "Label4"};
    }
    void smallWindows()
    {
        QFETCH(QString, window);
        QFETCH(QStringList, expected);
        QWidget *w = nullptr;
        if (window == QLatin1String("EULAWindow")) {
            w = &App().eulaWindow();
        } else if (window == QLatin1String("ErrorReportWindow")) {
            // Reporting an error opens the error report window that errorReportWindow returns.
            App().HandleError(QStringLiteral("Not Match Found"), QString(),
                              QStringLiteral("Window1.GetPersonRecordURL"), nullptr);
            w = &App().errorReportWindow();
        } else {
            w = AboutWindow::showSingle();
        }
        QCOMPARE(w->objectName(), window);
        activate(w);
        compareWalks(child<QWidget>(w, qPrintable(expected.first())), expected);
    }

    // The credit lines are links: Return or Space on a focused one opens it,
    // and the window stays.
    void aboutCreditsOpenFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("key");
        QTest::newRow("icons credit, Return") << "Label5" << int(Qt::Key_Return);
        QTest::newRow("app icon credit, Space") << "Label4" << int(Qt::Key_Space);
        // Key_Enter is the keypad key, separate from Key_Return, and must open the line too.
        QTest::newRow("icons credit, Enter") << "Label5" << int(Qt::Key_Enter);
    }
    void aboutCreditsOpenFromTheKeyboard()
    {
        QFETCH(QString, label);
        QFETCH(int, key);
        fake_.urls.clear();
        AboutWindow *w = AboutWindow::showSingle();
        activate(w);
        // The credit lines are push buttons despite their Label names, so they are found as
        // QPushButton.
        QPushButton *credit = child<QPushButton>(w, qPrintable(label));
        QVERIFY(credit);
        // The underline marks focus: it is off before the credit line has it.
        QVERIFY(!credit->font().underline());
        // Tab from OK, as the user would reach the line.
        w->PushButton1->setFocus(Qt::TabFocusReason);
        // From OK, Label5 is one Tab away and Label4 two (PushButton1, Label5, Label4), so at most
        // two presses are made.
        for (int i = 0; i < 2 && QApplication::focusWidget() != credit; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), credit);
        QVERIFY(credit->font().underline()); // where the focus is shows
        QTest::keyClick(credit, Qt::Key(key));
        // Exactly one URL was opened, and the About window is still the same open instance.
        QCOMPARE(fake_.urls, QStringList{AboutWindow::IconsCreditURL()});
        QCOMPARE(AboutWindow::instance(), w);
        QVERIFY(w->isVisible());
        w->PushButton1->setFocus(Qt::TabFocusReason);
        QVERIFY(!credit->font().underline());
        // Return on OK still closes.
        QTest::keyClick(w->PushButton1, Qt::Key_Return);
        // Waits until the instance is gone, not only hidden.
        QTRY_VERIFY(!AboutWindow::instance());
        // Closing with Return on OK opened no second URL.
        QCOMPARE(fake_.urls.size(), 1);
    }

    void accessibleNames_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("toolTip");
        // Icon-only buttons need both; the others announce their caption
        // without the shortcut hint, or the label in front of them.
        QTest::newRow("clear") << "Window1"
                               << "ClearBevelButton"
                               << "Clear search"
                               << "Clear search";
        QTest::newRow("recents") << "Window1"
                                 << "RecentsBevelButton1"
                                 << "Recent records"
                                 << "Recent records";
        QTest::newRow("search field") << "Window1"
                                      << "SearchComboBox"
                                      << "Search"
                                      << "";
        QTest::newRow("result list") << "Window1"
                                     << "Listbox1"
                                     << "Search results"
                                     << "";
        QTest::newRow("record") << "Window1"
                                << "BevelButtonRecord"
                                << "Person Record"
                                << "";
        QTest::newRow("IAM") << "Window1"
                             << "BevelButtonIAM"
                             << "IAM Record"
                             << "";
        QTest::newRow("portal") << "Window1"
                                << "BevelButtonPortal"
                                << "Portal Login"
                                << "";
        QTest::newRow("e-mail") << "Window1"
                                << "BevelButtonEmail"
                                << "Send Email"
                                << "";
        QTest::newRow("impersonate") << "Window1"
                                     << "BevelButtonImpersonate"
                                     << "Impersonate"
                                     << "";
        QTest::newRow("copy") << "Window1"
                              << "BevelButtonCopy"
                              << "Copy"
                              << "";
        // The preference fields are named after the label in front of them, colon included.
        QTest::newRow("short code") << "PrefWindow"
                                    << "TextField1"
                                    << "Short Code:"
                                    << "";
        QTest::newRow("user name") << "PrefWindow"
                                   << "TextField2"
                                   << "API Username:"
                                   << "";
        QTest::newRow("token") << "PrefWindow"
                               << "PasswordTextField"
                               << "API Password:"
                               << "";
        QTest::newRow("impersonation source") << "PrefWindow"
                                              << "PopupMenu1"
                                              << "Pull impersonation username from:"
                                              << "";
        QTest::newRow("staff domain") << "PrefWindow"
                                      << "AppendDomainFacStaffTextField"
                                      << "Append domain (For impersonation):"
                                      << "";
        QTest::newRow("graduation year") << "PrefWindow"
                                         << "AlumniTextField"
                                         << "Only include graduation year:"
                                         << "";
        QTest::newRow("alumni choice") << "PrefWindow"
                                       << "AlumniPopupMenu"
                                       << "Alumni"
                                       << "";
        QTest::newRow("portal list") << "PrefWindow"
                                     << "PortalListbox"
                                     << "Portals"
                                     << "";
        QTest::newRow("portal field") << "PrefWindow"
                                      << "PortalTextField"
                                      << "Portal suffix"
                                      << "";
        // The portal buttons carry tooltips too; for removal the tooltip says more than the spoken
        // name.
        QTest::newRow("add portal") << "PrefWindow"
                                    << "PushButton2"
                                    << "Add portal"
                                    << "Add portal";
        QTest::newRow("remove portal") << "PrefWindow"
                                       << "PushButton3"
                                       << "Remove portal"
                                       << "Remove selected portal";
        QTest::newRow("OK") << "PrefWindow"
                            << "PushButton1"
                            << "OK"
                            << "";
        QTest::newRow("agreement") << "EULAWindow"
                                   << "TextArea1"
                                   << "Software License Agreement"
                                   << "";
        // Here the tooltip is the link's target while the name is the whole visible caption.
        QTest::newRow("icons credit") << "AboutWindow"
                                      << "Label5"
                                      << "Icons Credit: https://fonts.google.com/icons"
                                      << "https://fonts.google.com/icons";
    }
    void accessibleNames()
    {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(QString, toolTip);
        // Casting the first and third branches to QWidget * gives the nested conditional one
        // pointer type; the PrefWindow and About branches convert to it.
        QWidget *w = window == QLatin1String("Window1")      ? static_cast<QWidget *>(&fixture::freshWindow())
                     : window == QLatin1String("PrefWindow") ? PrefWindow::showSingle()
                     : window == QLatin1String("EULAWindow") ? static_cast<QWidget *>(&App().eulaWindow())
                                                             : AboutWindow::showSingle();
        QWidget *c = child<QWidget>(w, qPrintable(control));
        QVERIFY2(c, qPrintable(control));
        // Name and tooltip are both compared exactly; an empty tooltip means the control must have
        // none.
        QCOMPARE(accessibleName(c), name);
        QCOMPARE(c->toolTip(), toolTip);
    }

    // Every control of every window has a name for screen readers, and a
    // label that names a field ("Short Code:") is that field's buddy, so the
    // name and the Alt key of the label lead to it.
    void everyControlIsNamed_data()
    {
        // One row per window, named after it.
        QTest::addColumn<QString>("window");
        for (const char *name :
             {"Window1", "PrefWindow", "SetupWindow", "EULAWindow", "ErrorReportWindow", "AboutWindow"})
            QTest::newRow(name) << name;
    }
    void everyControlIsNamed()
    {
        QFETCH(QString, window);
        QWidget *w = nullptr;
        if (window == QLatin1String("Window1")) {
            w = &fixture::freshWindow();
        } else if (window == QLatin1String("PrefWindow")) {
            w = PrefWindow::showSingle();
        } else if (window == QLatin1String("SetupWindow")) {
            w = &App().setupWindow();
        } else if (window == QLatin1String("EULAWindow")) {
            w = &App().eulaWindow();
        } else if (window == QLatin1String("ErrorReportWindow")) {
            App().HandleError(QStringLiteral("Not Match Found"), QString(),
                              QStringLiteral("Window1.GetPersonRecordURL"), nullptr);
            w = &App().errorReportWindow();
        } else {
            w = AboutWindow::showSingle();
        }
        w->show();
        QStringList unnamed, unboundLabels;
        int controls = 0;
        // findChildren looks through every descendant, hidden pages too, so controls on every tab
        // and setup page are checked.
        for (QWidget *c : w->findChildren<QWidget *>()) {
            if (c->isWindow())
                continue;
            if (auto *label = qobject_cast<QLabel *>(c)) {
                // A label ending in a colon after trimming, like "Short Code:", must have a buddy;
                // labels themselves are never counted as controls.
                if (label->text().trimmed().endsWith(u':') && !label->buddy())
                    unboundLabels << nameOf(label);
                continue;
            }
            // The segments of the record kind take no focus but are pressed.
            // Qt's own parts (the menu bar's overflow button) and controls
            // that hand the focus on (a tab panel to its tabs) are left out.
            const bool control = (c->focusPolicy() & Qt::TabFocus) || qobject_cast<QAbstractButton *>(c);
            if (!control || qobject_cast<QTabBar *>(c) || c->focusProxy() ||
                c->objectName().startsWith(QLatin1String("qt_")))
                continue;
            ++controls;
            if (accessibleName(c).trimmed().isEmpty())
                unnamed << QStringLiteral("%1 (%2)").arg(nameOf(c), QLatin1String(c->metaObject()->className()));
        }
        // At least one control must be counted, so a window whose search found nothing cannot
        // pass.
        QVERIFY(controls > 0);
        // Failures list each unnamed control as "name (class)".
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
        QVERIFY2(unboundLabels.isEmpty(), qPrintable(unboundLabels.join(QStringLiteral(", "))));
    }

    // Each segment of the record kind answers Alt and its number, says so in
    // its tooltip and to a screen reader, and still takes no focus.
    void recordKindFromTheKeyboard_data()
    {
        QTest::addColumn<int>("segment");
        QTest::addColumn<QString>("toolTip");
        // Segment n answers Alt plus the digit n + 1: index 0 is Alt+1, index 6 is Alt+7.
        QTest::newRow("All") << 0 << "All (Alt+1)";
        QTest::newRow("Students") << 2 << "Students (Alt+3)";
        QTest::newRow("Classes") << 6 << "Classes (Alt+7)";
    }
    void recordKindFromTheKeyboard()
    {
        QFETCH(int, segment);
        QFETCH(QString, toolTip);
        Window1 &w = fixture::freshWindow();
        activate(&w);
        SegmentedButton *role = probe(w).SegmentedButtonRole;
        // Another segment is selected first, so the key press must really change it: 1 before All,
        // 0 before the others.
        role->setSelectedIndex(segment == 0 ? 1 : 0);
        QSignalSpy pressed(role, &SegmentedButton::pressed);
        probe(w).SearchComboBox->setFocus();
        // Digit key codes are consecutive, so Key_1 + 2 is Key_3 for segment 2.
        QTest::keyClick(probe(w).SearchComboBox, Qt::Key(Qt::Key_1 + segment), Qt::AltModifier);
        // Exactly one pressed signal, and its first argument is the segment's index.
        QCOMPARE(pressed.size(), 1);
        QCOMPARE(pressed.first().first().toInt(), segment);
        QCOMPARE(role->selectedIndex(), segment);
        QAbstractButton *b = role->segment(segment);
        QCOMPARE(b->toolTip(), toolTip);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(b);
        // From "Students (Alt+3)": the description is the text after "(" without the closing ")",
        // "Alt+3", and the name is the first word, "Students".
        QCOMPARE(iface->text(QAccessible::Description), toolTip.section(u'(', 1).chopped(1));
        QCOMPARE(iface->text(QAccessible::Name), toolTip.section(u' ', 0, 0));
        QVERIFY(iface->state().checked);
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        // The focus stays in the search field, since the segments take none.
        QCOMPARE(QApplication::focusWidget(), probe(w).SearchComboBox);
    }

    // The record button's spoken name follows its caption.
    void recordButtonNameFollowsTheRecord_data()
    {
        QTest::addColumn<int>("segment");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("name");
        // The caption carries two spaces and a "^1" hint that the spoken name leaves out.
        QTest::newRow("course") << int(dw::search::Courses) << "Alg"
                                << "Course Record  ^1"
                                << "Course Record";
        QTest::newRow("person") << int(dw::search::All) << "Ann"
                                << "Person Record  ^1"
                                << "Person Record";
    }
    void recordButtonNameFollowsTheRecord()
    {
        QFETCH(int, segment);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QFETCH(QString, name);
        Window1 &w = fixture::freshWindow();
        activate(&w);
        probe(w).SegmentedButtonRole->setSelectedIndex(segment);
        search(w, text);
        chooseFirstRow(w);
        QCOMPARE(probe(w).BevelButtonRecord->text(), caption);
        QCOMPARE(accessibleName(probe(w).BevelButtonRecord), name);
        // Clearing puts both back.
        QTest::mouseClick(probe(w).ClearBevelButton, Qt::LeftButton);
        // After clearing, the record button shows the person caption even when a course had been
        // chosen.
        QCOMPARE(probe(w).BevelButtonRecord->text(), QStringLiteral("Person Record  ^1"));
        QCOMPARE(accessibleName(probe(w).BevelButtonRecord), QStringLiteral("Person Record"));
    }

    // Every named control can be found by its name.
    void objectNames_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QStringList>("names");
        // Named labels and decorations are listed too, not only focusable controls.
        QTest::newRow("main") << "Window1"
                              << QStringList{"SegmentedButtonRole",
                                             "SearchComboBox",
                                             "ClearBevelButton",
                                             "RecentsBevelButton1",
                                             "SelectedPKLabel",
                                             "CopiedLabel1",
                                             "Listbox1",
                                             "BevelButtonRecord",
                                             "BevelButtonIAM",
                                             "BevelButtonPortal",
                                             "BevelButtonEmail",
                                             "BevelButtonImpersonate",
                                             "BevelButtonCopy",
                                             "GroupBox1",
                                             "Line1",
                                             "RecordCountLabel",
                                             "DataCacheLabel"};
        // Both container panels are listed along with controls from every tab.
        QTest::newRow("preferences") << "PrefWindow"
                                     << QStringList{"TabPanel1",
                                                    "APIContainerControl",
                                                    "GeneralPrefsContainerControl",
                                                    "CheckBox1_0",
                                                    "CheckBox1_7",
                                                    "Label2",
                                                    "AppendDomainFacStaffTextField",
                                                    "StudentOptionCheckBox_2",
                                                    "Label3",
                                                    "AppendDomainStuTextField",
                                                    "ParentOptionCheckBox_3",
                                                    "Label4",
                                                    "AppendDomainParentsTextField",
                                                    "AlumniPopupMenu",
                                                    "Label1",
                                                    "AlumniTextField",
                                                    "PortalListbox",
                                                    "PortalTextField",
                                                    "PushButton1",
                                                    "PushButton2",
                                                    "PushButton3",
                                                    "ProgressWheel1",
                                                    "CancelCacheLabel",
                                                    "RecordCountLabel",
                                                    "DataCacheLabel",
                                                    "ProgressBar2",
                                                    "CheckBox2",
                                                    "CheckBox3",
                                                    "CheckBox4",
                                                    "PopupMenu1",
                                                    "CheckBox5"};
        QTest::newRow("setup") << "SetupWindow" << QStringList{"PagePanel1",
                                                               "Label5",
                                                               "Label6",
                                                               "PushButton1",
                                                               "PushButton2",
                                                               "APIContainerControl",
                                                               "GeneralPrefsContainerControl"};
        QTest::newRow("About") << "AboutWindow"
                               << QStringList{"AboutContainerControl", "Canvas1", "Label1", "Label2", "Label6",
                                              "PushButton1",           "Label3",  "Label4", "Label5"};
    }
    void objectNames()
    {
        QFETCH(QString, window);
        QFETCH(QStringList, names);
        // As in accessibleNames, the casts give the nested conditional one pointer type.
        QWidget *w = window == QLatin1String("Window1")       ? static_cast<QWidget *>(&fixture::freshWindow())
                     : window == QLatin1String("PrefWindow")  ? PrefWindow::showSingle()
                     : window == QLatin1String("SetupWindow") ? static_cast<QWidget *>(&App().setupWindow())
                                                              : AboutWindow::showSingle();
        QCOMPARE(w->objectName(), window);
        // findChild searches all descendants, and a failure names the missing object.
        for (const QString &name : std::as_const(names))
            QVERIFY2(w->findChild<QWidget *>(name), qPrintable(name));
    }
};

int main(int argc, char **argv)
{
    // openOnStart false leaves opening to the tests; initTestCase opens the app on a temporary
    // root through fixture::openApp.
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstTabOrder test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_taborder.moc"
