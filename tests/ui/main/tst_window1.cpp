/*
 * Drives the main search window through Qt Test as a user would, by typing, pressing keys,
 * clicking rows and segments, and pressing the Ctrl+digit shortcuts. Before each test function,
 * init fills the cache with five people, two courses and one class, opens a fresh window and waits
 * until it is active. The tests then read the window's internals through probe() and compare them
 * with expected rows, chosen key and role, button states and recents. FakePlatform collects the
 * messages and URLs the window produces. SearchEngineProbe hooks with fixture::Gate hold the
 * worker's cache load or a search, so keys can be typed ahead and checked against the newest rows
 * once the gate opens.
 */
#include "MainWindowFixture.h"
#include "app/DesktopPlatform.h"
#include "base/ErrorReporting.h"
#include "base/Errors.h"
#include "search/SearchEngine.h"
#include "search/SearchEngineProbe.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "support/Window1Probe.h"
#include "ui/main/MenuRegistry.h"
#include "ui/main/Pictures.h"
#include "ui/main/SegmentedButton.h"

#include <QAbstractButton>
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>

using fixture::shownTexts;

namespace {

// Rows the window lists for the text "smi" with the fixture directory, in display order: people,
// then the course, then the class. Index 0 is Dan (p4), 1 Ann (p1), 2 Bob (p2), 3 the course 78
// and 4 the class 900; many tests rely on these positions.
const QStringList kSmiRows = {"Dan Smi", "Ann Smith (ann@x.org)", "Bob Smithers", "Smithing", "Algebra 1 - Smith"};

// QIcon has no equality operator, so both icons are rendered at the same 18x18 size and their
// images are compared pixel for pixel.
bool sameImage(const QIcon &icon, const QString &picture)
{
    const QSize s(18, 18);
    return icon.pixmap(s).toImage() == dw::PictureIcon(picture).pixmap(s).toImage();
}

} // namespace

// Each private slot is one test; Qt Test calls init before every test function and before every
// row of a data-driven one, so each starts from a freshly filled cache and a new window.
class TstWindow1 : public QObject {
    Q_OBJECT
private:
    // Tests clear its messages and urls lists before an action and compare them afterwards to see
    // which messages the window showed and which pages it asked to open.
    FakePlatform fake_;
    // Its path is given to fixture::openApp once, and one test builds a database path inside it
    // that does not exist.
    QTemporaryDir root_;
    // Set by init to the fresh window; some tests delete it and point it at App().mainWindow()
    // instead.
    Window1 *w_ = nullptr;

    Window1 &w() { return *w_; }

    // The generation is bumped only after every row has been added, so one bump covers the whole
    // directory. The roles given are what later checks read back: "facstaff" for Ann, "parents"
    // for Bob, "students" for Cara and Dan, "alumni" for Eve.
    void fillDirectory()
    {
        fixture::emptyCache();
        fixture::addPerson("p1", "Ann", "Smith", "", "ann@x.org", {}, "facstaff");
        fixture::addPerson("p2", "Bob", "Smithers", "", "b", {}, "parents");
        fixture::addPerson("p3", "Cara", "Jones", "", "", "Grade 9", "students");
        fixture::addPerson("p4", "Dan", "Smi", "", "", "K", "students");
        fixture::addPerson("p5", "Eve", "Lee", "", "", {}, "alumni");
        fixture::addCourse("77", "MA101", "Algebra");
        fixture::addCourse("78", "SM200", "Smithing");
        fixture::addClass("900", "Algebra 1 - Smith");
        dw::bumpCacheGeneration();
    }

    void typeSearch(const QString &text) { fixture::typeSearch(w(), text); }

    // Clicks the centre of the row's visual rectangle inside the viewport, so the row must be
    // within the visible area of the list for the click to hit it.
    void clickRow(int row)
    {
        const QRect r = probe(w()).Listbox1->visualRect(probe(w()).Listbox1Model->index(row));
        QTest::mouseClick(probe(w()).Listbox1->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Key names a script may hold; anything else is typed as text.
    static bool isKeyName(const QString &step)
    {
        // "Ctrl+1" to "Ctrl+5" are the action shortcuts and "Ctrl+L" the search shortcut; "Clear"
        // is listed so that it is never typed as text, even though press handles it before any key
        // parsing.
        static const QStringList names{"Down",      "Up",     "Tab",    "Return", "Enter",  "Delete",
                                       "Backspace", "Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5",
                                       "Ctrl+L",    "Clear",  "End",    "Home",   "Escape", "PgDown", "PgUp"};
        return names.contains(step);
    }

    // Presses keys as a user would, each to the widget with the keyboard
    // focus; "Clear" clicks the clear button. With `wait`, each step waits
    // for the rows it asked for.
    void press(const QStringList &script, bool wait)
    {
        // Each step goes to whatever widget has the focus at that moment, so a step that moves the
        // focus sends the following steps elsewhere, as a real keyboard would.
        for (const QString &step : script) {
            QWidget *focus = QApplication::focusWidget();
            // QVERIFY2 fails the test and returns from press, naming the step that found no
            // focused widget.
            QVERIFY2(focus, qPrintable(step));
            if (step == QLatin1String("Clear")) {
                QTest::mouseClick(probe(w()).ClearBevelButton, Qt::LeftButton);
            } else if (isKeyName(step)) {
                // PortableText parsing turns "Ctrl+L" into key L with the Control modifier and
                // "PgDown" into Qt::Key_PageDown; each name holds one combination, so only index 0
                // is read.
                const QKeyCombination k = QKeySequence::fromString(step, QKeySequence::PortableText)[0];
                QTest::keyClick(focus, k.key(), k.keyboardModifiers());
            } else {
                // Text steps are typed one character at a time, so each character can start its
                // own search.
                QTest::keyClicks(focus, step);
            }
            // Without waiting, every step is delivered while a held load or search is still
            // pending; this is how the early-key tests queue keys.
            if (wait)
                fixture::waitForSearch(w());
        }
    }

    // The dw::search kind values are used directly as segment indices.
    void pressSegment(int index) { QTest::mouseClick(probe(w()).SegmentedButtonRole->segment(index), Qt::LeftButton); }

    // Same order as the "buttons" column of the shortcut tests: record, IAM, portal, e-mail,
    // impersonate, copy.
    QList<bool> actionStates()
    {
        return {probe(w()).BevelButtonRecord->isEnabled(),      probe(w()).BevelButtonIAM->isEnabled(),
                probe(w()).BevelButtonPortal->isEnabled(),      probe(w()).BevelButtonEmail->isEnabled(),
                probe(w()).BevelButtonImpersonate->isEnabled(), probe(w()).BevelButtonCopy->isEnabled()};
    }

    // Returns the registered "ActionPersonRecord" menu action, creating and registering one owned
    // by the test object if none exists, so later rows find the same action and EnableActions has
    // an item whose text it can set.
    QAction *personRecordItem()
    {
        QAction *item = dw::findMenuAction(QStringLiteral("ActionPersonRecord"));
        if (!item) {
            item = new QAction(this);
            item->setObjectName(QStringLiteral("ActionPersonRecord"));
            dw::registerMenuAction(item->objectName(), item);
        }
        return item;
    }

private Q_SLOTS:
    // Opens the application once for the whole run, with its files in the temporary directory.
    void initTestCase() { fixture::openApp(root_.path()); }

    // Fills the cache before creating the window so the new window sees the directory, and clears
    // messages left by the previous test. Waiting for activation matters because key clicks go to
    // the focus widget, which only an active window has.
    void init()
    {
        fillDirectory();
        fake_.messages.clear();
        w_ = &fixture::freshWindow();
        w().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w_));
    }

    // Typing shows the rows at (20, 78); clicking row 1 chooses Ann (p1). Selecting the whole text
    // and pressing Backspace hides the list and clears the key and its label while the role stays
    // "facstaff". The record button keeps its person caption, and the field keeps the keyboard.
    void typingSearchesAndEmptyingTheFieldClears()
    {
        typeSearch(QStringLiteral("smi"));
        QCOMPARE(shownTexts(w()), kSmiRows);
        QVERIFY(probe(w()).Listbox1->isVisible());
        QCOMPARE(probe(w()).Listbox1->pos(), QPoint(20, 78));

        clickRow(1);
        QCOMPARE(probe(w()).SelectedPK, QStringLiteral("p1"));
        QVERIFY(probe(w()).BevelButtonImpersonate->isEnabled());
        probe(w()).SearchComboBox->setFocus();
        probe(w()).SearchComboBox->selectAll();
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Backspace);

        QVERIFY(!probe(w()).Listbox1->isVisible());
        QCOMPARE(probe(w()).SelectedPK, QString());
        QCOMPARE(probe(w()).SelectedPKLabel->text(), QString());
        // Emptying the field resets the key but not the role.
        QCOMPARE(probe(w()).SelectedRole, QStringLiteral("facstaff"));
        // Every action button goes off, impersonate included.
        QCOMPARE(actionStates(), QList<bool>(6, false));
        // The caption has two spaces before "^1"; the other captions in startStateAndTabOrder
        // follow the same pattern.
        QCOMPARE(probe(w()).BevelButtonRecord->text(), QStringLiteral("Person Record  ^1"));
        QVERIFY(probe(w()).SearchComboBox->hasFocus());
    }

    // After row 0 is clicked the field reads "Dan Smi"; End then Backspace makes it "Dan Sm",
    // which matches only Dan. The new search drops the chosen key, but the action buttons keep the
    // states they had.
    void newSearchClearsTheSelectionButKeepsButtons()
    {
        typeSearch(QStringLiteral("smi"));
        clickRow(0);
        QCOMPARE(probe(w()).SelectedPK, QStringLiteral("p4"));
        const QList<bool> before = actionStates();
        probe(w()).SearchComboBox->setFocus();
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_End);
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Backspace);
        fixture::waitForSearch(w());
        QCOMPARE(shownTexts(w()), QStringList{"Dan Smi"});
        QCOMPARE(probe(w()).SelectedPK, QString());
        QCOMPARE(probe(w()).SelectedPKLabel->text(), QString());
        QCOMPARE(actionStates(), before);
    }

    // With a row chosen, pressing a segment empties the field, hides the list and puts the
    // keyboard back in the field, and the old rows stay in the model.
    void segmentPressWithSelectionEmptiesFieldWithoutSearching()
    {
        typeSearch(QStringLiteral("smi"));
        clickRow(0);
        QVERIFY(probe(w()).Listbox1->isVisible());
        pressSegment(dw::search::Students);
        QCOMPARE(probe(w()).SearchComboBox->text(), QString());
        QVERIFY(!probe(w()).Listbox1->isVisible());
        QVERIFY(probe(w()).SearchComboBox->hasFocus());
        QCOMPARE(probe(w()).SelectedPK, QString());
        // A search for students would have replaced the rows.
        QCOMPARE(shownTexts(w()), kSmiRows);
    }

    // The Students segment lists Cara and Dan, the two "students" people. Fac/Staff lists only
    // Ann. All lists the five people ordered by last name, including Bob ("parents") and Eve
    // ("alumni"), which no other row here shows, then the two courses and the class.
    void segmentPressWithoutSelectionListsTheKind_data()
    {
        QTest::addColumn<int>("segment");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("Students") << int(dw::search::Students) << QStringList{"Cara Jones", "Dan Smi"};
        QTest::newRow("Fac/Staff") << int(dw::search::FacStaff) << QStringList{"Ann Smith (ann@x.org)"};
        QTest::newRow("Courses") << int(dw::search::Courses) << QStringList{"Algebra", "Smithing"};
        QTest::newRow("Classes") << int(dw::search::Classes) << QStringList{"Algebra 1 - Smith"};
        QTest::newRow("All") << int(dw::search::All)
                             << QStringList{"Cara Jones",   "Eve Lee", "Dan Smi",  "Ann Smith (ann@x.org)",
                                            "Bob Smithers", "Algebra", "Smithing", "Algebra 1 - Smith"};
    }
    // With nothing chosen and an empty field, a segment press shows the list at once, before the
    // rows arrive, so visibility is checked before waiting.
    void segmentPressWithoutSelectionListsTheKind()
    {
        QFETCH(int, segment);
        QFETCH(QStringList, rows);
        pressSegment(segment);
        QVERIFY(probe(w()).Listbox1->isVisible());
        fixture::waitForSearch(w());
        QCOMPARE(shownTexts(w()), rows);
    }

    // With nothing in the cache the segment press shows no list and fills no rows.
    void segmentPressWithEmptyCacheDoesNothing()
    {
        fixture::emptyCache();
        pressSegment(dw::search::Students);
        QVERIFY(!probe(w()).Listbox1->isVisible());
        QCOMPARE(probe(w()).Listbox1Model->size(), 0);
    }

    // Each of these four keys in the field moves into the list.
    void keysFromTheFieldEnterTheListOnItsFirstRow_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("down arrow") << int(Qt::Key_Down);
        QTest::newRow("tab") << int(Qt::Key_Tab);
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("enter") << int(Qt::Key_Enter);
    }
    // The row pointer is set to 3 first, so the test shows that entering the list resets it to 0
    // rather than keeping an old value. The field still reads "smi" afterwards, so entering the
    // list alone chooses nothing.
    void keysFromTheFieldEnterTheListOnItsFirstRow()
    {
        QFETCH(int, key);
        typeSearch(QStringLiteral("smi"));
        probe(w()).SearchListboxSelectedRow = 3;
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key(key));
        QVERIFY(probe(w()).Listbox1->hasFocus());
        QCOMPARE(probe(w()).Listbox1->currentIndex().row(), 0);
        QVERIFY(probe(w()).Listbox1->selectionModel()->isSelected(probe(w()).Listbox1->currentIndex()));
        QCOMPARE(probe(w()).SearchListboxSelectedRow, 0);
        QCOMPARE(probe(w()).SearchComboBox->text(), QStringLiteral("smi"));

        // Return in the list chooses that row without a new search.
        QTest::keyClick(probe(w()).Listbox1, Qt::Key_Return);
        // Return in the list chooses row 0, Dan (p4), whose role was added as "K".
        QCOMPARE(probe(w()).SelectedPK, QStringLiteral("p4"));
        QCOMPARE(probe(w()).SelectedPKLabel->text(), QStringLiteral("Record ID: p4"));
        QCOMPARE(probe(w()).SelectedRole, QStringLiteral("K"));
        QVERIFY(!probe(w()).Listbox1->isVisible());
        QCOMPARE(probe(w()).SearchComboBox->text(), QStringLiteral("Dan Smi"));
        QCOMPARE(shownTexts(w()), kSmiRows);
        // For a person every action button is on, impersonate included.
        QCOMPARE(actionStates(), (QList<bool>{true, true, true, true, true, true}));
        // No message was shown along the way.
        QVERIFY(fake_.messages.isEmpty());
    }

    // The key label keeps its laid-out place and width, and grows when a
    // key needs more room than that, so no key is shown cut off.
    void keyLabelShowsTheWholeKey_data()
    {
        // A two-character key and a twenty-digit key: the second is wider than the label's
        // laid-out width.
        QTest::addColumn<QString>("key");
        QTest::newRow("short") << "p7";
        QTest::newRow("long") << "98765432109876543210";
    }
    void keyLabelShowsTheWholeKey()
    {
        QFETCH(QString, key);
        // A new person with only this key matches "Quux", so Down then Return chooses it as row 0.
        fixture::addPerson(key, "Zed", "Quux", "", "", {}, "facstaff");
        dw::bumpCacheGeneration();
        typeSearch(QStringLiteral("Quux"));
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Down);
        QTest::keyClick(probe(w()).Listbox1, Qt::Key_Return);
        QLabel *label = probe(w()).SelectedPKLabel;
        QCOMPARE(label->text(), QStringLiteral("Record ID: ") + key);
        // The label stays at its laid-out place, the same point where the list sits in the first
        // test.
        QCOMPARE(label->pos(), QPoint(20, 78));
        // The label must be at least its laid-out 100 pixels wide and at least as wide as the
        // text, so a twenty-digit key widens it instead of being cut.
        QVERIFY(label->width() >= 100);
        QVERIFY(label->width() >= QFontMetrics(label->font()).horizontalAdvance(label->text()));
    }

    // Down from the field lands on row 0. Down, Down, Up then gives row 1 (Ann, p1). Up on row 0
    // stays there (Dan, p4). Eight Downs stop at the last row, 4 (the class, 900).
    void arrowKeysMoveTheChosenRow_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("pointer");
        QTest::newRow("down twice, up once") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << "p1" << 1;
        QTest::newRow("up on the first row") << QList<int>{Qt::Key_Up} << "p4" << 0;
        QTest::newRow("down past the end") << QList<int>(8, Qt::Key_Down) << "900" << 4;
    }
    void arrowKeysMoveTheChosenRow()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, key);
        QFETCH(int, pointer);
        typeSearch(QStringLiteral("smi"));
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Down);
        for (int k : keys)
            QTest::keyClick(probe(w()).Listbox1, Qt::Key(k));
        // The window's own row pointer and the view's current row must agree.
        QCOMPARE(probe(w()).SearchListboxSelectedRow, pointer);
        QCOMPARE(probe(w()).Listbox1->currentIndex().row(), pointer);
        QTest::keyClick(probe(w()).Listbox1, Qt::Key_Return);
        QCOMPARE(probe(w()).SelectedPK, key);
        // Choosing copies column 0 of that row into the field.
        QCOMPARE(probe(w()).SearchComboBox->text(), probe(w()).Listbox1Model->text(pointer, 0));
    }

    // However the list's highlight got where it is, choosing takes text, key
    // and role from that one row, and the recents entry ties them together.
    void choosingTakesEverythingFromTheHighlightedRow_data()
    {
        // field: Down from the field; list: the list focused without a current
        // row; tab: the list focused from the keyboard; click: a row clicked
        QTest::addColumn<QString>("start");
        // Keys clicked on the list after the start, before the choosing key.
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("choose"); // key that chooses in the list; 0: the click chose
        QTest::addColumn<QString>("key");
        // Shorthand for the choosing key of most rows.
        const int ret = Qt::Key_Return;
        // With "smi" rows, End and PageDown reach row 4 (900), and PageUp after End returns to row
        // 0 (p4). B jumps to the first row starting with B, Bob (p2), and S to the first starting
        // with S, the course 78.
        QTest::newRow("End") << "field" << QList<int>{Qt::Key_End} << ret << "900";
        QTest::newRow("End, then Enter") << "field" << QList<int>{Qt::Key_End} << int(Qt::Key_Enter) << "900";
        QTest::newRow("Home after moving down")
            << "field" << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Home} << ret << "p4";
        QTest::newRow("PageDown") << "field" << QList<int>{Qt::Key_PageDown} << ret << "900";
        QTest::newRow("PageUp after End") << "field" << QList<int>{Qt::Key_End, Qt::Key_PageUp} << ret << "p4";
        QTest::newRow("a letter") << "field" << QList<int>{Qt::Key_B} << ret << "p2";
        QTest::newRow("a letter of a course") << "field" << QList<int>{Qt::Key_S} << ret << "78";
        QTest::newRow("Down from the field") << "field" << QList<int>{} << ret << "p4";
        QTest::newRow("Down into a list without a current row") << "list" << QList<int>{Qt::Key_Down} << ret << "p4";
        // Without a current row, the list's first move of any kind lands on the first row.
        QTest::newRow("End in a list without a current row") << "list" << QList<int>{Qt::Key_End} << ret << "p4";
        QTest::newRow("Return on the row the keyboard focus made current") << "tab" << QList<int>{} << ret << "p4";
        QTest::newRow("a click") << "click" << QList<int>{} << 0 << "p2";
        QTest::newRow("Up at the top") << "field" << QList<int>{Qt::Key_Up} << ret << "p4";
        QTest::newRow("Down at the bottom") << "field" << QList<int>{Qt::Key_End, Qt::Key_Down} << ret << "900";
        QTest::newRow("Down, Up after a click") << "click" << QList<int>{Qt::Key_Down, Qt::Key_Up} << ret << "p2";
    }
    // Starts each row from the "smi" rows, moves the highlight by the start and keys given,
    // chooses, then checks every chosen value against the one row whose key matches.
    void choosingTakesEverythingFromTheHighlightedRow()
    {
        QFETCH(QString, start);
        QFETCH(QList<int>, keys);
        QFETCH(int, choose);
        QFETCH(QString, key);
        typeSearch(QStringLiteral("smi"));
        QCOMPARE(shownTexts(w()), kSmiRows);
        // "field" enters the list with Down, which makes row 0 current.
        if (start == QLatin1String("field")) {
            QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Down);
        } else if (start == QLatin1String("list")) {
            // A mouse focus reason leaves the list with no current row, which the next check
            // confirms.
            probe(w()).Listbox1->setFocus(Qt::MouseFocusReason);
            QVERIFY(!probe(w()).Listbox1->currentIndex().isValid());
        } else if (start == QLatin1String("tab")) {
            // A keyboard focus reason; the row's expected key p4 is the first row.
            probe(w()).Listbox1->setFocus(Qt::BacktabFocusReason);
        } else {
            // A click chooses Bob (row 2) and returns the keyboard to the field, so the list is
            // refocused before the keys; it has not hidden yet because its visibility timer is
            // still running.
            clickRow(2);
            probe(w()).Listbox1->setFocus();
        }
        for (int k : keys)
            QTest::keyClick(probe(w()).Listbox1, Qt::Key(k));
        // A zero in the column means the click already made the choice, so no key is sent.
        if (choose)
            QTest::keyClick(probe(w()).Listbox1, Qt::Key(choose));

        int row = -1;
        // Columns used: 0 is the text, 2 the role and 3 the key. The loop keeps the last match;
        // fixture keys are unique.
        for (int r = 0; r < probe(w()).Listbox1Model->size(); ++r) {
            if (probe(w()).Listbox1Model->text(r, 3) == key)
                row = r;
        }
        QVERIFY(row >= 0);
        const QString text = probe(w()).Listbox1Model->text(row, 0);
        const QString role = probe(w()).Listbox1Model->text(row, 2);
        QCOMPARE(probe(w()).Listbox1->currentIndex().row(), row);
        QCOMPARE(probe(w()).SearchListboxSelectedRow, row);
        QCOMPARE(probe(w()).SearchComboBox->text(), text);
        QCOMPARE(probe(w()).SelectedPK, key);
        QCOMPARE(probe(w()).SelectedPKLabel->text(), QStringLiteral("Record ID: ") + key);
        QCOMPARE(probe(w()).SelectedRole, role);
        // The IAM button follows isPersonRole for the chosen role: off for the course and class
        // rows, on for people.
        QCOMPARE(probe(w()).BevelButtonIAM->isEnabled(), dw::search::isPersonRole(role));
        // The newest recents entry: this row's text, key and role.
        QVERIFY(!probe(w()).recentItemsText.isEmpty());
        QCOMPARE(probe(w()).recentItemsText.last(), text);
        QCOMPARE(probe(w()).recentItemsPK.value(text), key);
        QCOMPARE(probe(w()).recentItemsRole.value(text), role);
        QVERIFY(fake_.messages.isEmpty());
    }

    // A click takes Bob's text, key and role without searching again, and resets the flag that
    // marks text set by code.
    void clickChoosesTheRowWithoutSearching()
    {
        typeSearch(QStringLiteral("smi"));
        clickRow(2);
        QCOMPARE(probe(w()).SearchComboBox->text(), QStringLiteral("Bob Smithers"));
        QCOMPARE(shownTexts(w()), kSmiRows);
        QCOMPARE(probe(w()).SelectedPK, QStringLiteral("p2"));
        QCOMPARE(probe(w()).SelectedPKLabel->text(), QStringLiteral("Record ID: p2"));
        QCOMPARE(probe(w()).SelectedRole, QStringLiteral("parents"));
        QCOMPARE(probe(w()).SearchListboxSelectedRow, 2);
        QCOMPARE(probe(w()).Listbox1->currentIndex().row(), 2);
        QVERIFY(!probe(w()).SearchComboBoxTextChangedByCode);
        QCOMPARE(actionStates(), (QList<bool>{true, true, true, true, true, true}));
        // Still shown until the visibility timer fires.
        QVERIFY(probe(w()).Listbox1->isVisible());
        QTRY_VERIFY(!probe(w()).Listbox1->isVisible());

        // The keyboard is back in the field with the chosen text selected;
        // the next keystroke searches again.
        QVERIFY(probe(w()).SearchComboBox->hasFocus());
        // The chosen text is selected, so the next typed letter replaces it. End then Backspace
        // instead edits it to "Bob Smither", which matches only Bob.
        QCOMPARE(probe(w()).SearchComboBox->selectedText(), QStringLiteral("Bob Smithers"));
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_End);
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Backspace);
        fixture::waitForSearch(w());
        QCOMPARE(shownTexts(w()), (QStringList{"Bob Smithers"}));
        QVERIFY(probe(w()).Listbox1->isVisible());
    }

    // Here the chosen row's text equals the typed text, so choosing does not change the field.
    // Backspace must still count as typing: the key is cleared, the text becomes "Eve Le" and the
    // list shows again.
    void choosingARowThatReadsAsTypedLeavesTypingSearching()
    {
        typeSearch(QStringLiteral("Eve Lee"));
        clickRow(0);
        QCOMPARE(probe(w()).SelectedPK, QStringLiteral("p5"));
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Backspace);
        QCOMPARE(probe(w()).SelectedPK, QString());
        QCOMPARE(probe(w()).SearchComboBox->text(), QStringLiteral("Eve Le"));
        QVERIFY(probe(w()).Listbox1->isVisible());
    }

    // (10, 180) in the viewport is taken as a stretch with no row; the click chooses nothing, yet
    // the list still hides once the timer fires.
    void clickingAnEmptyStretchStillHidesTheList()
    {
        typeSearch(QStringLiteral("smi"));
        QTest::mouseClick(probe(w()).Listbox1->viewport(), Qt::LeftButton, {}, QPoint(10, 180));
        QCOMPARE(probe(w()).SelectedPK, QString());
        QTRY_VERIFY(!probe(w()).Listbox1->isVisible());
    }

    // Choosing the course after a person gives role "course" and the course caption. E-mail stays
    // on because the person choice turned it on and a non-person leaves it as it was; compare the
    // "course chosen" row of the shortcut tests, where it was never on.
    void courseRowsSwitchTheRecordButton()
    {
        typeSearch(QStringLiteral("smi"));
        clickRow(1); // a person first
        clickRow(3); // then the course
        QCOMPARE(probe(w()).SelectedRole, QStringLiteral("course"));
        QCOMPARE(probe(w()).BevelButtonRecord->text(), QStringLiteral("Course Record  ^1"));
        QCOMPARE(actionStates(), (QList<bool>{true, false, false, true, false, true}));
    }

    // Roles in mixed case ("Course", "CLASS") still match. Role text holding a grade, and the role
    // "pk", count as persons. An unknown role or an empty key changes nothing and shows "No
    // Match".
    void enableActionsCases_data()
    {
        QTest::addColumn<QString>("pk");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("caption"); // empty: no change expected
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("person");
        QTest::addColumn<QString>("menu");
        const QString file = QStringLiteral("baseline_insert_drive_file_black_18dp");
        const QString contact = QStringLiteral("baseline_contact_page_black_36dp");
        QTest::newRow("course") << "77"
                                << "Course"
                                << "Course Record  ^1" << file << false << "Go to Course Record";
        QTest::newRow("class") << "900"
                               << "CLASS"
                               << "Class Record  ^1" << file << false << "Go to Class Record";
        QTest::newRow("staff") << "p1"
                               << "facstaff"
                               << "Person Record  ^1" << contact << true << "Go to Person Record";
        QTest::newRow("grade text") << "p3"
                                    << "Upper Grade 10"
                                    << "Person Record  ^1" << contact << true << "Go to Person Record";
        QTest::newRow("pk in lower case") << "p6"
                                          << "pk"
                                          << "Person Record  ^1" << contact << true << "Go to Person Record";
        QTest::newRow("unknown role") << "p1"
                                      << "teacher"
                                      << ""
                                      << "" << false << "";
        QTest::newRow("no key") << ""
                                << "facstaff"
                                << ""
                                << "" << false << "";
    }
    // Each row runs twice, with every button first off and then on, and with "before" as the
    // captions. This tells apart buttons the method sets from buttons it leaves alone.
    void enableActionsCases()
    {
        QFETCH(QString, pk);
        QFETCH(QString, role);
        QFETCH(QString, caption);
        QFETCH(QString, icon);
        QFETCH(bool, person);
        QFETCH(QString, menu);
        QAction *item = personRecordItem();
        QToolButton *buttons[] = {probe(w()).BevelButtonRecord,      probe(w()).BevelButtonIAM,
                                  probe(w()).BevelButtonPortal,      probe(w()).BevelButtonEmail,
                                  probe(w()).BevelButtonImpersonate, probe(w()).BevelButtonCopy};
        for (const bool initially : {false, true}) {
            for (QToolButton *b : buttons)
                b->setEnabled(initially);
            probe(w()).BevelButtonRecord->setText(QStringLiteral("before"));
            item->setText(QStringLiteral("before"));
            fake_.messages.clear();
            // The key and role are set directly, without choosing a row, so EnableActions sees
            // exactly the row's values.
            probe(w()).SelectedPK = pk;
            probe(w()).SelectedRole = role;
            w().EnableActions();
            // Failure rows: a single "No Match" message, and the button states and both captions
            // untouched.
            if (caption.isEmpty()) {
                QCOMPARE(fake_.messages, QStringList{"No Match"});
                QCOMPARE(actionStates(), QList<bool>(6, initially));
                QCOMPARE(probe(w()).BevelButtonRecord->text(), QStringLiteral("before"));
                QCOMPARE(item->text(), QStringLiteral("before"));
                continue;
            }
            QVERIFY(fake_.messages.isEmpty());
            QCOMPARE(probe(w()).BevelButtonRecord->text(), caption);
            // The icon is compared by rendering, as the file name alone cannot be read back from a
            // QIcon.
            QVERIFY(sameImage(probe(w()).BevelButtonRecord->icon(), icon));
            // Record and copy always; the person actions only for persons;
            // e-mail on for persons and otherwise left alone.
            QCOMPARE(actionStates(), (QList<bool>{true, person, person, person || initially, person, true}));
            QCOMPARE(item->text(), menu);
        }
    }

    // The activate event is sent directly rather than waiting for the window manager. The count
    // reads 5: the five people, not the three course and class rows.
    void activationShowsCountOfPeopleAndCacheTime()
    {
        fixture::waitForLoad(w());
        App().SetPref(QStringLiteral("last_data_cache_timestamp"), QStringLiteral("6/13/26 9:15am"));
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(w_, &activate);
        QCOMPARE(probe(w()).RecordCountLabel->text(), QStringLiteral("Person Records: 5"));
        QCOMPARE(probe(w()).DataCacheLabel->text(), QStringLiteral("Last data cached: 6/13/26 9:15am"));
        QCOMPARE(w().GetCachedRecordCount(), 5);
    }

    // With an empty cache the count label keeps its laid-out "0000" rather than showing 0, while
    // the cached record count is 0.
    void activationWithEmptyCacheKeepsTheLaidOutCount()
    {
        fixture::emptyCache();
        App().SetPref(QStringLiteral("last_data_cache_timestamp"), QStringLiteral("Never"));
        w_ = &fixture::freshWindow();
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(w_, &activate);
        QCOMPARE(probe(w()).RecordCountLabel->text(), QStringLiteral("Person Records: 0000"));
        QCOMPARE(probe(w()).DataCacheLabel->text(), QStringLiteral("Last data cached: Never"));
        QCOMPARE(w().GetCachedRecordCount(), 0);
    }

    // "smit" drops Dan. The gate then holds the worker's load of the bumped cache. Backspace
    // ("smi"), "th" ("smith") and Backspace ("smit") all arrive while it is held. The list stays
    // up with no rows from an older text, and opening the gate yields exactly one finished search,
    // for "smit".
    void typingWhileTheCacheLoadsListsTheNewestText()
    {
        const QStringList smitRows = {"Ann Smith (ann@x.org)", "Bob Smithers", "Smithing", "Algebra 1 - Smith"};
        typeSearch(QStringLiteral("smit"));
        QCOMPARE(shownTexts(w()), smitRows);
        fixture::Gate load;
        dw::search::SearchEngineProbe::setWorkerLoadHook(w().searchEngine(), load.hook());
        dw::bumpCacheGeneration();
        QSignalSpy finished(&*w_, &Window1::searchFinished);
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Backspace);
        // Meanwhile the list is up but holds no rows of an earlier text.
        QVERIFY(w().isSearchPending());
        QVERIFY(probe(w()).Listbox1->isVisible());
        QCOMPARE(probe(w()).Listbox1Model->size(), 0);
        QTest::keyClicks(probe(w()).SearchComboBox, QStringLiteral("th"));
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Backspace);
        QVERIFY(w().isSearchPending());
        load.open();
        fixture::waitForSearch(w());
        // Only the newest text is searched, once.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(probe(w()).SearchComboBox->text(), QStringLiteral("smit"));
        QCOMPARE(shownTexts(w()), smitRows);
        QVERIFY(probe(w()).Listbox1->isVisible());
        QCOMPARE(probe(w()).SelectedPK, QString());
    }

    // The gate holds the search for "smit" while the "sm" rows stay shown. A click on one of them
    // chooses nothing, and Down waits; once the rows arrive it enters the list on row 0 without
    // choosing.
    void searchesRunOnTheWorker()
    {
        const QStringList smitRows = {"Ann Smith (ann@x.org)", "Bob Smithers", "Smithing", "Algebra 1 - Smith"};
        typeSearch(QStringLiteral("sm"));
        const QStringList smRows = shownTexts(w());
        fixture::Gate search;
        dw::search::SearchEngineProbe::setWorkerSearchHook(w().searchEngine(), search.hook());
        QSignalSpy finished(&*w_, &Window1::searchFinished);
        QTest::keyClicks(probe(w()).SearchComboBox, QStringLiteral("it"));
        // The field took both keys; the rows shown stay until the newest arrive.
        QVERIFY(w().isSearchPending());
        QCOMPARE(shownTexts(w()), smRows);
        // An older row is never chosen; Down enters the list once the rows are in.
        clickRow(1);
        QCOMPARE(probe(w()).SelectedPK, QString());
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Down);
        QVERIFY(w().isSearchPending());
        search.open();
        fixture::waitForSearch(w());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(shownTexts(w()), smitRows);
        QVERIFY(probe(w()).Listbox1->hasFocus());
        QCOMPARE(probe(w()).Listbox1->currentIndex().row(), 0);
        QCOMPARE(probe(w()).SelectedPK, QString());
    }

    // "smi" is typed while the load is held and no row is chosen, so the Students press narrows
    // that text instead of emptying the field: only Dan matches, since Cara's name does not
    // contain "smi".
    void segmentPressWhileTheCacheLoadsSearchesThatSegment()
    {
        fixture::waitForLoad(w());
        fixture::Gate load;
        dw::search::SearchEngineProbe::setWorkerLoadHook(w().searchEngine(), load.hook());
        dw::bumpCacheGeneration();
        probe(w()).SearchComboBox->setFocus();
        QTest::keyClicks(probe(w()).SearchComboBox, QStringLiteral("smi"));
        QVERIFY(w().isSearchPending());
        pressSegment(dw::search::Students);
        load.open();
        fixture::waitForSearch(w());
        QCOMPARE(shownTexts(w()), QStringList{"Dan Smi"});
    }

    // Down waits with the "smi" search. Emptying the field drops both, so nothing is pending.
    // After the load no search finishes, the list stays hidden and empty, and a later Down has no
    // row to choose.
    void clearingTheFieldDropsTheWaitingSearch()
    {
        fixture::waitForLoad(w());
        fixture::Gate load;
        dw::search::SearchEngineProbe::setWorkerLoadHook(w().searchEngine(), load.hook());
        dw::bumpCacheGeneration();
        QSignalSpy finished(&*w_, &Window1::searchFinished);
        probe(w()).SearchComboBox->setFocus();
        QTest::keyClicks(probe(w()).SearchComboBox, QStringLiteral("smi"));
        QVERIFY(w().isSearchPending());
        // Keys typed meanwhile go with the search they waited for.
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Down);
        probe(w()).SearchComboBox->selectAll();
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Backspace);
        QVERIFY(!w().isSearchPending());
        load.open();
        // Only the load is awaited here; no search is expected to run.
        fixture::waitForLoad(w());
        QVERIFY(w().searchEngine().isCurrent());
        QCOMPARE(finished.count(), 0);
        QVERIFY(!probe(w()).Listbox1->isVisible());
        QCOMPARE(probe(w()).Listbox1Model->size(), 0);
        QVERIFY(probe(w()).SearchComboBox->hasFocus());
        // Down in the field then has no rows to enter.
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Down);
        QCOMPARE(probe(w()).SelectedPK, QString());
    }

    // Fay is added and the generation bumped again while the first load is held; the rows shown
    // come from the newer cache: the five "smi" rows plus Fay, six in all.
    void newerCacheWhileLoadingListsTheNewerRows()
    {
        fixture::waitForLoad(w());
        fixture::Gate load;
        dw::search::SearchEngineProbe::setWorkerLoadHook(w().searchEngine(), load.hook());
        dw::bumpCacheGeneration();
        probe(w()).SearchComboBox->setFocus();
        QTest::keyClicks(probe(w()).SearchComboBox, QStringLiteral("smi"));
        QVERIFY(w().isSearchPending());
        fixture::addPerson("p6", "Fay", "Smiley", "", "", {}, "facstaff");
        dw::bumpCacheGeneration();
        load.open();
        fixture::waitForSearch(w());
        QVERIFY(w().searchEngine().isCurrent());
        QVERIFY(shownTexts(w()).contains(QStringLiteral("Fay Smiley")));
        QCOMPARE(probe(w()).Listbox1Model->size(), kSmiRows.size() + 1);
    }

    // Deleting the window and bumping the generation makes App().mainWindow() build a new window.
    // The load hook is set before show so the load that starts there is held. Activation during
    // the load leaves "0000", and the count arrives only when the load finishes; the long timeout
    // allows for a slow worker.
    void activationWithALargeCacheCountsWhenItHasLoaded()
    {
        fixture::waitForLoad(w());
        delete w_;
        dw::bumpCacheGeneration();
        w_ = &App().mainWindow();
        fixture::Gate load;
        dw::search::SearchEngineProbe::setWorkerLoadHook(w().searchEngine(), load.hook());
        w().show();
        QVERIFY(w().searchEngine().isLoading());
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(w_, &activate);
        // No count over the whole table here: it comes with the load.
        QCOMPARE(probe(w()).RecordCountLabel->text(), QStringLiteral("Person Records: 0000"));
        load.open();
        QTRY_COMPARE_WITH_TIMEOUT(probe(w()).RecordCountLabel->text(), QStringLiteral("Person Records: 5"), 60000);
        QVERIFY(w().searchEngine().isCurrent());
        typeSearch(QStringLiteral("smi"));
        QCOMPARE(shownTexts(w()), kSmiRows);
    }

    // The status strip is filled when the window is shown, also where the
    // window manager never activates it.
    void labelsAreFilledWhenShownWithoutActivation()
    {
        App().SetPref(QStringLiteral("last_data_cache_timestamp"), QStringLiteral("6/14/26 8:05am"));
        delete w_;
        QVERIFY(!App().hasMainWindow());
        Window1 &fresh = App().mainWindow();
        w_ = &fresh;
        // Swallows every WindowActivate event, so only showing the window can fill the labels.
        struct NoActivation : QObject {
            bool eventFilter(QObject *, QEvent *e) override { return e->type() == QEvent::WindowActivate; }
        } noActivation;
        fresh.installEventFilter(&noActivation);
        // Before show, the count label holds its laid-out text.
        QCOMPARE(probe(fresh).RecordCountLabel->text(), QStringLiteral("Person Records: 0000"));
        fresh.show();
        // The cache label is filled as the window is shown; the count follows once the load
        // completes.
        QCOMPARE(probe(fresh).DataCacheLabel->text(), QStringLiteral("Last data cached: 6/14/26 8:05am"));
        QTRY_COMPARE_WITH_TIMEOUT(probe(fresh).RecordCountLabel->text(), QStringLiteral("Person Records: 5"), 60000);
        fresh.removeEventFilter(&noActivation);
    }

    // "Person Records:" shows every digit of a count up to 9,999,999, and
    // the strip's right-hand label keeps its place.
    void recordCountLabelFitsSevenDigits_data()
    {
        QTest::addColumn<QString>("count");
        // Seven copies of each digit, so the widest digit in the label's font is covered; "%c"
        // names each row by that digit.
        for (char digit = '0'; digit <= '9'; ++digit)
            QTest::addRow("%c", digit) << QString(7, QChar::fromLatin1(digit));
        QTest::newRow("9,999,999") << "9999999";
        QTest::newRow("28,500") << "28500";
    }
    void recordCountLabelFitsSevenDigits()
    {
        QFETCH(QString, count);
        QLabel *label = probe(w()).RecordCountLabel;
        const QString text = QStringLiteral("Person Records: ") + count;
        // The full text must fit inside the label's contents rectangle, which leaves out frame and
        // margins.
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(text) <= label->contentsRect().width());
        QCOMPARE(label->pos(), QPoint(20, 8));
        QCOMPARE(probe(w()).DataCacheLabel->geometry(), QRect(299, 8, 283, 16));
        // The count label must end before the cache label starts at x = 299.
        QVERIFY(label->geometry().right() < probe(w()).DataCacheLabel->geometry().left());
    }

    // The database is pointed at a file that does not exist, so connect throws and the connection
    // stays closed. Typing "s" then reports each of the three search statements, for people of
    // every kind, courses and classes, from "Window1.SearchChanged". No search stays pending and
    // no rows are listed.
    void closedDatabaseStillReportsEachSearchStatement()
    {
        fixture::waitForLoad(w());
        dw::bumpCacheGeneration();
        App().DB.setFile(QDir(root_.path()).filePath(QStringLiteral("missing/none.sqlite")));
        QVERIFY_THROWS_EXCEPTION(dw::DatabaseException, App().DB.connect());
        QVERIFY(!App().DB.isOpen());
        // Kept in an optional so the sink can be ended with reset before the database is
        // reconnected.
        std::optional<testutil::ReportSink> sink(std::in_place);
        typeSearch(QStringLiteral("s"));
        // The reports and the pending state are copied out before reset destroys the sink.
        const QList<testutil::Report> reports = sink->reports;
        const bool pending = w().isSearchPending();
        sink.reset();
        // The database and the error handler are restored before any check, so a failing check
        // cannot leave later tests with a closed database.
        App().DB.setFile(App().databasePath());
        App().DB.connect();
        dw::setErrorHandler([](const QString &kind, const QString &context, const QString &location,
                               const dw::Error *error) { App().HandleError(kind, context, location, error); });
        QVERIFY(!pending);
        QCOMPARE(reports.size(), 3);
        const QStringList statements = {dw::search::peopleStatement(dw::search::All), dw::search::coursesStatement(),
                                        dw::search::classesStatement()};
        for (int i = 0; i < reports.size(); ++i) {
            QCOMPARE(reports[i].kind, QStringLiteral("DatabaseException"));
            QCOMPARE(reports[i].context, statements[i]);
            QCOMPARE(reports[i].location, QStringLiteral("Window1.SearchChanged"));
        }
        QCOMPARE(probe(w()).Listbox1Model->size(), 0);
    }

    // Keys typed before the newest rows are shown act on those rows, in
    // order: whether the copy was loading or a search was running.
    void keysTypedEarlyActOnTheNewestRows_data()
    {
        // "load" holds the bumped cache's load; "search" first shows the rows of "before", then
        // holds the next search.
        QTest::addColumn<QString>("hold");   // load: the copy loads; search: a search runs
        QTest::addColumn<QString>("before"); // text whose rows are shown before
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("key"); // the record chosen in the end
        QTest::addColumn<bool>("opens");  // Ctrl+1 at the end opens its page
        QTest::newRow("load: Down, Return") << "load"
                                            << "" << QStringList{"smi", "Down", "Return"} << "p4" << false;
        QTest::newRow("load: Down twice, Return")
            << "load"
            << "" << QStringList{"smi", "Down", "Down", "Return"} << "p1" << false;
        QTest::newRow("load: Tab, Return") << "load"
                                           << "" << QStringList{"smi", "Tab", "Return"} << "p4" << false;
        QTest::newRow("load: Enter, Enter") << "load"
                                            << "" << QStringList{"smi", "Enter", "Enter"} << "p4" << false;
        QTest::newRow("load: a letter after Down") << "load"
                                                   << "" << QStringList{"smi", "Down", "t", "Return"} << "p1" << false;
        QTest::newRow("load: Down, End, Return") << "load"
                                                 << "" << QStringList{"smi", "Down", "End", "Return"} << "900" << false;
        QTest::newRow("load: Down, PgDown, Return")
            << "load"
            << "" << QStringList{"smi", "Down", "PgDown", "Return"} << "900" << false;
        QTest::newRow("load: Down, PgDown, PgUp, Down, Ctrl+1")
            << "load"
            << "" << QStringList{"smi", "Down", "PgDown", "PgUp", "Down", "Return", "Ctrl+1"} << "p1" << true;
        QTest::newRow("search: Down, PgDown, Up, Return")
            << "search"
            << "smi" << QStringList{"t", "Down", "PgDown", "Up", "Return"} << "78" << false;
        QTest::newRow("load: Down, End, Up, Return")
            << "load"
            << "" << QStringList{"smi", "Down", "End", "Up", "Return"} << "78" << false;
        QTest::newRow("load: Down, Return, Ctrl+1")
            << "load"
            << "" << QStringList{"smi", "Down", "Return", "Ctrl+1"} << "p4" << true;
        // "sm" plus "ith" gives "smith", whose first row is Ann (p1).
        QTest::newRow("search: Down, Return") << "search"
                                              << "sm" << QStringList{"ith", "Down", "Return"} << "p1" << false;
        QTest::newRow("search: Down twice, Return, Ctrl+1")
            << "search"
            << "smi" << QStringList{"t", "Down", "Down", "Return", "Ctrl+1"} << "p2" << true;
        QTest::newRow("search: Down, End, Home, Down, Return")
            << "search"
            << "smi" << QStringList{"t", "Down", "End", "Home", "Down", "Return"} << "p2" << false;
        // The first Return enters the list on row 0 and the second chooses it, Ann (p1); Ctrl+1
        // then opens her page.
        QTest::newRow("search: Return twice, Ctrl+1")
            << "search"
            << "smi" << QStringList{"t", "Return", "Return", "Ctrl+1"} << "p1" << true;
    }
    // Every key is delivered while the gate holds, then the test checks that the keys acted, in
    // order, on the rows of the full typed text.
    void keysTypedEarlyActOnTheNewestRows()
    {
        QFETCH(QString, hold);
        QFETCH(QString, before);
        QFETCH(QStringList, keys);
        QFETCH(QString, key);
        QFETCH(bool, opens);
        fixture::Gate gate;
        if (hold == QLatin1String("load")) {
            fixture::waitForLoad(w());
            dw::search::SearchEngineProbe::setWorkerLoadHook(w().searchEngine(), gate.hook());
            dw::bumpCacheGeneration();
        } else {
            typeSearch(before);
            dw::search::SearchEngineProbe::setWorkerSearchHook(w().searchEngine(), gate.hook());
        }
        probe(w()).SearchComboBox->setFocus();
        fake_.urls.clear();
        testutil::ReportSink sink;
        press(keys, false);
        // Nothing has acted on rows yet.
        QVERIFY(w().isSearchPending());
        QCOMPARE(probe(w()).SelectedPK, QString());
        QVERIFY(fake_.urls.isEmpty());
        gate.open();
        fixture::waitForSearch(w());

        // The rows shown are the newest text's.
        QString typed = before;
        // The newest text is "before" plus every step that is not a key name, e.g. "smi" + "t" =
        // "smit".
        for (const QString &k : keys) {
            if (!isKeyName(k))
                typed += k;
        }
        // The expected rows come from the engine itself for that text across all kinds, so the
        // check does not depend on a hand-written list.
        const dw::search::SearchResults newest = w().searchEngine().search(typed, dw::search::All);
        QStringList newestTexts;
        for (int r = 0; r < newest.size(); ++r)
            newestTexts << newest.text(r, 0);
        QCOMPARE(shownTexts(w()), newestTexts);
        // Field, key, role, key label and recents entry all come from one of them.
        int row = -1;
        for (int r = 0; r < probe(w()).Listbox1Model->size(); ++r) {
            if (probe(w()).Listbox1Model->text(r, 3) == key)
                row = r;
        }
        QVERIFY(row >= 0);
        const QString text = probe(w()).Listbox1Model->text(row, 0);
        const QString role = probe(w()).Listbox1Model->text(row, 2);
        QCOMPARE(probe(w()).SearchComboBox->text(), text);
        QCOMPARE(probe(w()).SelectedPK, key);
        QCOMPARE(probe(w()).SelectedRole, role);
        QCOMPARE(probe(w()).SelectedPKLabel->text(), QStringLiteral("Record ID: ") + key);
        QVERIFY(!probe(w()).recentItemsText.isEmpty());
        QCOMPARE(probe(w()).recentItemsText.last(), text);
        QCOMPARE(probe(w()).recentItemsPK.value(text), key);
        QCOMPARE(probe(w()).recentItemsRole.value(text), role);
        QVERIFY(!probe(w()).Listbox1->isVisible());
        // Only rows ending with Ctrl+1 open a page, and that page is the chosen person's detail
        // page.
        QCOMPARE(fake_.urls.size(), opens ? 1 : 0);
        if (opens)
            QVERIFY2(fake_.urls.first().endsWith(QStringLiteral("/#/detail/person/") + key),
                     qPrintable(fake_.urls.first()));
        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(sink.reports.isEmpty());
    }

    // While a search runs, the rows shown belong to an older text: clicking
    // one chooses nothing, opens nothing and leaves the list up.
    void clicksOnOlderRowsChooseNothing_data()
    {
        QTest::addColumn<bool>("twice");
        QTest::newRow("click") << false;
        QTest::newRow("double click") << true;
    }
    // "sm" rows are shown and the "smi" search is held. A click or double click on row 1 must not
    // choose, move the current row, start the visibility timer or open a page, and the list stays
    // up after the "smi" rows arrive.
    void clicksOnOlderRowsChooseNothing()
    {
        QFETCH(bool, twice);
        typeSearch(QStringLiteral("sm"));
        fixture::Gate search;
        dw::search::SearchEngineProbe::setWorkerSearchHook(w().searchEngine(), search.hook());
        QTest::keyClicks(probe(w()).SearchComboBox, QStringLiteral("i"));
        QVERIFY(w().isSearchPending());
        QVERIFY(probe(w()).Listbox1Model->size() > 1);
        fake_.urls.clear();
        testutil::ReportSink sink;
        // Row 1 of the older "sm" rows.
        const QPoint at = probe(w()).Listbox1->visualRect(probe(w()).Listbox1Model->index(1)).center();
        if (twice)
            QTest::mouseDClick(probe(w()).Listbox1->viewport(), Qt::LeftButton, {}, at);
        else
            QTest::mouseClick(probe(w()).Listbox1->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(probe(w()).SelectedPK, QString());
        QCOMPARE(probe(w()).SearchComboBox->text(), QStringLiteral("smi"));
        QVERIFY(!probe(w()).Listbox1->currentIndex().isValid());
        QVERIFY(!probe(w()).Listbox1VisibleTimer->isActive());
        QVERIFY(probe(w()).Listbox1->isVisible());
        search.open();
        fixture::waitForSearch(w());
        QCOMPARE(shownTexts(w()), kSmiRows);
        QVERIFY(probe(w()).Listbox1->isVisible());
        QCOMPARE(probe(w()).SelectedPK, QString());
        QVERIFY(fake_.urls.isEmpty());
        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(sink.reports.isEmpty());
    }

    // Each shortcut after a sequence of keys: the buttons' states, and what
    // the shortcut then shows or opens. Clearing leaves every button off; a
    // shortcut with nothing chosen is never reported as a program error.
    void shortcutsAfterKeySequences_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("digit");
        // One flag per button, in actionStates order.
        QTest::addColumn<QList<bool>>("buttons"); // record, IAM, portal, e-mail, impersonate, copy
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QStringList>("messages");
        const QString axiom = QString::fromUtf8(dw::config::kAxiomUrl);
        const QString portals = QString::fromUtf8(dw::config::kPortalsUrl);
        // "smith" then Down, Return chooses its first row, Ann (p1); "smithi" matches only the
        // course, so the same keys choose 78.
        const QStringList person{"smith", "Down", "Return"};
        const QStringList course{"smithi", "Down", "Return"};
        const QList<bool> off(6, false), on(6, true), courseOn{true, false, false, false, false, true};
        const QStringList none, noMatch{"No Match"};
        struct Sequence {
            const char *name;
            QStringList keys;
            QList<bool> buttons;
            QList<std::pair<QStringList, QStringList>> effects; // urls, messages for Ctrl+1 to Ctrl+5
        };
        // Five empty pairs: no URL and no message for any of the five shortcuts.
        const QList<std::pair<QStringList, QStringList>> nothing(5, {none, none});
        // After a person is cleared, Ctrl+1, 2, 3 and 5 show "No Match" and Ctrl+4 shows the
        // e-mail message.
        const QList<std::pair<QStringList, QStringList>> cleared{{none, noMatch},
                                                                 {none, noMatch},
                                                                 {none, noMatch},
                                                                 {none, {"Error. User Email Not Found"}},
                                                                 {none, noMatch}};
        // For a person the five shortcuts open the record page, the account page, the portal
        // login, a mailto link for Ann's address and the impersonation homepage. For a course only
        // Ctrl+1 opens anything.
        const QList<Sequence> sequences{
            {"nothing chosen", {}, off, nothing},
            {"person chosen",
             person,
             on,
             {{{axiom + "acme/#/detail/person/p1"}, none},
              {{axiom + "acme/#/detail/person-account/p1"}, none},
              {{portals + "p1@acme/"}, none},
              {{"mailto:ann@x.org"}, none},
              {{axiom + "p1@acme/#/homepage/main"}, none}}},
            {"cleared by Ctrl+L, Delete", person + QStringList{"Ctrl+L", "Delete"}, off, cleared},
            {"cleared by the clear button", person + QStringList{"Clear"}, off, cleared},
            {"cleared by Backspace", person + QStringList{"Ctrl+L", "Backspace"}, off, cleared},
            {"course chosen",
             course,
             courseOn,
             {{{axiom + "acme/#/detail/course/78"}, none}, {none, none}, {none, none}, {none, none}, {none, none}}},
            {"cleared after a course", course + QStringList{"Clear"}, off, nothing},
        };
        // Seven sequences times five shortcuts gives thirty-five rows, named "<sequence>,
        // Ctrl+<digit>".
        for (const Sequence &s : sequences) {
            for (int digit = 1; digit <= 5; ++digit) {
                QTest::addRow("%s, Ctrl+%d", s.name, digit)
                    << s.keys << digit << s.buttons << s.effects.at(digit - 1).first << s.effects.at(digit - 1).second;
            }
        }
    }
    void shortcutsAfterKeySequences()
    {
        QFETCH(QStringList, keys);
        QFETCH(int, digit);
        QFETCH(QList<bool>, buttons);
        QFETCH(QStringList, urls);
        QFETCH(QStringList, messages);
        // A short code is set and the per-role domain suffixes are emptied, so the expected URLs
        // carry no appended domain; the guard resets the short code even when a check returns
        // early.
        App().SetPref(QStringLiteral("short_code"), QStringLiteral("acme"));
        for (const char *domain : {"facstaff", "parents", "students"})
            App().SetPref(QStringLiteral("append_domain_username_") + QLatin1String(domain), QString());
        const auto restore = qScopeGuard([] { App().SetPref(QStringLiteral("short_code"), QString()); });
        probe(w()).SearchComboBox->setFocus();
        press(keys, true);
        QCOMPARE(actionStates(), buttons);
        fake_.urls.clear();
        fake_.messages.clear();
        testutil::ReportSink sink;
        // Qt::Key_1 to Qt::Key_5 follow Qt::Key_0 in order, so Key_0 + digit is the digit's key.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(Qt::Key_0 + digit), Qt::ControlModifier);
        QCOMPARE(fake_.urls, urls);
        QCOMPARE(fake_.messages, messages);
        QVERIFY(sink.reports.isEmpty());
    }

    // A click on a child such as the count label leaves the list up. A click on the central widget
    // itself at (590, 100) hides it at once, without waiting for the timer.
    void mouseUpOnTheBackgroundHidesTheList()
    {
        typeSearch(QStringLiteral("smi"));
        QWidget *background = w().centralWidget();
        // On a child the click is not the background's.
        QTest::mouseClick(probe(w()).RecordCountLabel, Qt::LeftButton);
        QVERIFY(probe(w()).Listbox1->isVisible());
        QTest::mouseClick(background, Qt::LeftButton, {}, QPoint(590, 100));
        QVERIFY(!probe(w()).Listbox1->isVisible());
    }

    void draggingTheBottomStripMovesTheWindow()
    {
        const QRect start = w().geometry();
        // Events are sent straight to the strip with explicit global positions computed from the
        // strip's current place, so each move is measured where the strip is after the previous
        // one.
        auto send = [this](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent e(type, at, probe(w()).GroupBox1->mapToGlobal(at), Qt::LeftButton, buttons, {});
            QApplication::sendEvent(probe(w()).GroupBox1, &e);
        };
        send(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
        send(QEvent::MouseMove, {40, 30}, Qt::LeftButton);
        // Press at (10, 10), move to (40, 30): the window moves by (30, 20).
        QCOMPARE(w().geometry(), start.translated(30, 20));
        // The strip moved with the window, so positions are relative to its new place.
        send(QEvent::MouseMove, {5, 10}, Qt::LeftButton);
        QCOMPARE(w().geometry(), start.translated(25, 20));
        send(QEvent::MouseButtonRelease, {5, 10}, Qt::NoButton);
        // On release the final bounds are recorded.
        QCOMPARE(probe(w()).dragBounds, start.translated(25, 20));
    }

    // Timer1 repeats rather than firing once. Within the timeout the copied note hides, the key
    // label shows again, the timer stops and the note's text colour is back to black.
    void copiedNoteFadesAndTheKeyLabelReturns()
    {
        probe(w()).SelectedPKLabel->hide();
        probe(w()).CopiedLabel1->show();
        probe(w()).Timer1->start();
        QVERIFY(!probe(w()).Timer1->isSingleShot());
        QTRY_VERIFY_WITH_TIMEOUT(!probe(w()).CopiedLabel1->isVisible(), 20000);
        QVERIFY(probe(w()).SelectedPKLabel->isVisible());
        QVERIFY(!probe(w()).Timer1->isActive());
        QCOMPARE(probe(w()).CopiedLabel1->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    }

    // One row with every preference set, then one row for each missing value.
    void requiredPrefs_data()
    {
        QTest::addColumn<QString>("shortCode");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("all");
        QTest::newRow("all set") << "abc"
                                 << "api"
                                 << "t0k" << true;
        QTest::newRow("no short code") << ""
                                       << "api"
                                       << "t0k" << false;
        QTest::newRow("no user") << "abc"
                                 << ""
                                 << "t0k" << false;
        QTest::newRow("no token") << "abc"
                                  << "api"
                                  << "" << false;
    }
    void requiredPrefs()
    {
        QFETCH(QString, shortCode);
        QFETCH(QString, user);
        QFETCH(QString, token);
        QFETCH(bool, all);
        App().SetPref(QStringLiteral("short_code"), shortCode);
        App().SetPref(QStringLiteral("api_username"), user);
        // With the token not saved, the test gives it through App().api_token and clears it
        // afterwards.
        App().SetPref(QStringLiteral("save_api_token"), QStringLiteral("False"));
        App().api_token = token;
        QCOMPARE(w().HasAllRequiredPrefs(), all);
        App().api_token.clear();
    }

    // However a row is chosen, the keyboard ends in the search field with
    // the chosen text selected: letters start a new search, Return and Down
    // stay there while the list is hidden, and Ctrl+1 opens the chosen record.
    void keysAfterChoosingGoToTheField_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("next");
        QTest::addColumn<QString>("text");   // the field's text afterwards
        QTest::addColumn<bool>("listShown"); // afterwards
        QTest::addColumn<QString>("opened"); // key whose page Ctrl+1 then opens; empty: none
        const QString ann = QStringLiteral("Ann Smith (ann@x.org)");
        // Six ways of choosing times four follow-ups gives twenty-four rows. Letters start a new
        // search (list shown, nothing chosen, so Ctrl+1 shows "No Match"); Return, two Downs or
        // Ctrl+1 keep Ann chosen with the list hidden.
        for (const char *how : {"Return", "Enter", "click", "double click", "recent", "--show"}) {
            QTest::addRow("%s, then letters", how) << how << QStringList{"jones"} << "jones" << true << "";
            QTest::addRow("%s, then Return", how) << how << QStringList{"Return"} << ann << false << "p1";
            QTest::addRow("%s, then Down", how) << how << QStringList{"Down", "Down"} << ann << false << "p1";
            QTest::addRow("%s, then Ctrl+1", how) << how << QStringList{"Ctrl+1"} << ann << false << "p1";
        }
    }
    void keysAfterChoosingGoToTheField()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, next);
        QFETCH(QString, text);
        QFETCH(bool, listShown);
        QFETCH(QString, opened);
        App().SetPref(QStringLiteral("short_code"), QStringLiteral("acme"));
        const auto restore = qScopeGuard([] { App().SetPref(QStringLiteral("short_code"), QString()); });
        const QString ann = QStringLiteral("Ann Smith (ann@x.org)");
        fake_.urls.clear();
        probe(w()).SearchComboBox->setFocus();
        // "smi", Down, Down highlights row 1 (Ann), and Return or Enter chooses it.
        if (how == QLatin1String("Return") || how == QLatin1String("Enter")) {
            press({"smi", "Down", "Down"}, true);
            press({how}, true);
        } else if (how == QLatin1String("click") || how == QLatin1String("double click")) {
            typeSearch(QStringLiteral("smi"));
            const QRect r = probe(w()).Listbox1->visualRect(probe(w()).Listbox1Model->index(1));
            if (how == QLatin1String("click")) {
                QTest::mouseClick(probe(w()).Listbox1->viewport(), Qt::LeftButton, {}, r.center());
            } else {
                QTest::mouseDClick(probe(w()).Listbox1->viewport(), Qt::LeftButton, {}, r.center());
                // A double click also opens Ann's page at once.
                QCOMPARE(fake_.urls.size(), 1);
            }
            // The list stays for the second click of a double click, and
            // takes the keyboard with it when it goes.
            QVERIFY(probe(w()).Listbox1->isVisible());
            QTRY_VERIFY(!probe(w()).Listbox1->isVisible());
        } else if (how == QLatin1String("recent")) {
            // Ann is chosen, then "jones" and Cara (p3), so the recents menu holds Ann's entry.
            // The focus is moved away so the test shows that triggering the entry brings the
            // keyboard back.
            press({"smi", "Down", "Down", "Return", "jones", "Down", "Return"}, true);
            QCOMPARE(probe(w()).SelectedPK, QStringLiteral("p3"));
            probe(w()).ClearBevelButton->setFocus(Qt::TabFocusReason);
            QAction *entry = probe(w()).RecentsBevelButton1->menu()->actions().value(0);
            QVERIFY(entry);
            // The test expects the first menu entry to read Ann's text.
            QCOMPARE(entry->text(), ann);
            entry->trigger();
            fixture::waitForSearch(w());
        } else {
            // Focus starts elsewhere; choosing from outside passes a plain name, and the field
            // still ends up with the row's full text.
            probe(w()).ClearBevelButton->setFocus(Qt::TabFocusReason);
            QVERIFY(
                w().chooseFromOutside(QStringLiteral("Ann Smith"), QStringLiteral("facstaff"), QStringLiteral("p1")));
        }
        // Every way of choosing ends the same: the keyboard is in the field, Ann's text is fully
        // selected, the list is hidden and p1 is chosen.
        QCOMPARE(QApplication::focusWidget(), probe(w()).SearchComboBox);
        QCOMPARE(probe(w()).SearchComboBox->text(), ann);
        QCOMPARE(probe(w()).SearchComboBox->selectedText(), ann);
        QVERIFY(!probe(w()).Listbox1->isVisible());
        QCOMPARE(probe(w()).SelectedPK, QStringLiteral("p1"));

        fake_.urls.clear();
        fake_.messages.clear();
        press(next, true);
        QCOMPARE(QApplication::focusWidget(), probe(w()).SearchComboBox);
        QCOMPARE(probe(w()).SearchComboBox->text(), text);
        QCOMPARE(probe(w()).Listbox1->isVisible(), listShown);
        press({"Ctrl+1"}, true);
        // The page Ctrl+1 should open for the expected key.
        const QString page = QString::fromUtf8(dw::config::kAxiomUrl) + "acme/#/detail/person/" + opened;
        if (opened.isEmpty()) {
            QCOMPARE(fake_.urls, QStringList());
            QCOMPARE(fake_.messages, QStringList{"No Match"});
        } else {
            // Ctrl+1 typed next and the one after both open the chosen record.
            QCOMPARE(fake_.urls, QStringList(next.contains(QStringLiteral("Ctrl+1")) ? 2 : 1, page));
            QVERIFY(fake_.messages.isEmpty());
        }
    }

    // Typed at once, faster than the searches: letters after a choice start
    // a new search in the order typed, rather than join the old text or
    // overtake letters still waiting.
    void choosingTwiceInARowOpensTheSecondRecord()
    {
        // The search for "smi" is held by the first gate while "i", Down, Return and "jo" are all
        // queued; the field still reads "smi".
        App().SetPref(QStringLiteral("short_code"), QStringLiteral("acme"));
        const auto restore = qScopeGuard([] { App().SetPref(QStringLiteral("short_code"), QString()); });
        typeSearch(QStringLiteral("sm"));
        fixture::Gate first, second;
        dw::search::SearchEngineProbe::setWorkerSearchHook(w().searchEngine(), first.hook());
        fake_.urls.clear();
        press({"i", "Down", "Return", "jo"}, false);
        QVERIFY(w().isSearchPending());
        QCOMPARE(probe(w()).SearchComboBox->text(), QStringLiteral("smi"));
        // The choice is made and "j" starts its search, held; "o" still waits.
        QTRY_COMPARE(first.arrived(), 1);
        // The hook is swapped before the first gate opens so the next search, for "j", is held by
        // the second gate.
        dw::search::SearchEngineProbe::setWorkerSearchHook(w().searchEngine(), second.hook());
        first.open();
        // The choice selected "Dan Smi" in the field, so "j" replaced it rather than joining it;
        // "o" is still waiting.
        QTRY_COMPARE(probe(w()).SearchComboBox->text(), QStringLiteral("j"));
        QVERIFY(w().isSearchPending());
        // The first choice, Dan, reached the recents.
        QCOMPARE(probe(w()).recentItemsText, QStringList{"Dan Smi"});
        press({"nes", "Down", "Return", "Ctrl+1"}, false);
        QCOMPARE(probe(w()).SearchComboBox->text(), QStringLiteral("j"));
        second.open();
        fixture::waitForSearch(w());
        // "j", "o", "nes" give "jones", whose only row is Cara (p3); one page opens, hers.
        QCOMPARE(fake_.urls, QStringList{QString::fromUtf8(dw::config::kAxiomUrl) + "acme/#/detail/person/p3"});
        QCOMPARE(probe(w()).SearchComboBox->text(), QStringLiteral("Cara Jones"));
        QVERIFY(probe(w()).SearchComboBox->hasFocus());
    }

    // Ctrl+L selects the whole text, also when the field has the keyboard already.
    void searchShortcutSelectsTheWholeText_data()
    {
        QTest::addColumn<bool>("fieldFocused");
        QTest::newRow("from the list") << false;
        QTest::newRow("field already focused") << true;
    }
    void searchShortcutSelectsTheWholeText()
    {
        QFETCH(bool, fieldFocused);
        typeSearch(QStringLiteral("smi"));
        if (fieldFocused) {
            // The field has the keyboard but nothing selected, so the shortcut must select again.
            probe(w()).SearchComboBox->deselect();
        } else {
            // Down moves the keyboard into the list first.
            QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Down);
            QVERIFY(probe(w()).Listbox1->hasFocus());
        }
        press({"Ctrl+L"}, true);
        QVERIFY(probe(w()).SearchComboBox->hasFocus());
        QCOMPARE(probe(w()).SearchComboBox->selectedText(), QStringLiteral("smi"));
        QVERIFY(!probe(w()).Listbox1->isVisible());
        // Typing replaces the selected text rather than adding to it.
        press({"jo"}, true);
        QCOMPARE(probe(w()).SearchComboBox->text(), QStringLiteral("jo"));
    }

    // Escape hides the list and leaves the keyboard in the field; the text,
    // the chosen record and a refresh running in another window stay as
    // they are.
    void escapeOnlyHidesTheList_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("chosen");
        // Each row gives the keys before Escape, then the field text and chosen key that must
        // survive it.
        QTest::newRow("in the field, list shown") << QStringList{"smi"} << "smi"
                                                  << "";
        QTest::newRow("in the list") << QStringList{"smi", "Down", "Down"} << "smi"
                                     << "";
        QTest::newRow("in the field, a row chosen") << QStringList{"smi", "Down", "Return"} << "Dan Smi"
                                                    << "p4";
        QTest::newRow("nothing typed") << QStringList{} << ""
                                       << "";
    }
    void escapeOnlyHidesTheList()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, text);
        QFETCH(QString, chosen);
        // A separate shown window is registered as the escape window and its state reset, so the
        // test can check that Escape in the search window never reaches it.
        dw::DesktopPlatform desktop;
        QWidget refreshWindow;
        refreshWindow.show();
        desktop.setEscapeWindow(&refreshWindow);
        desktop.resetEscape();
        // The search window is activated again because showing the other window may take the
        // activation.
        w().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w_));
        probe(w()).SearchComboBox->setFocus();
        press(before, true);
        // A second Escape, where the first left the keyboard, changes nothing more.
        for (int i = 0; i < 2; ++i) {
            press({"Escape"}, true);
            QVERIFY(!probe(w()).Listbox1->isVisible());
            QCOMPARE(QApplication::focusWidget(), probe(w()).SearchComboBox);
            QCOMPARE(probe(w()).SearchComboBox->text(), text);
            QCOMPARE(probe(w()).SelectedPK, chosen);
            QVERIFY(!desktop.escapePressed());
            QVERIFY(w().isVisible());
        }
        // The escape window is unset so later tests do not see it.
        desktop.setEscapeWindow(nullptr);
    }

    // Greyed action buttons look greyed: their icons are no darker than
    // their captions, also once a record has changed the record button's icon.
    void disabledIconsAreAsLightAsTheirCaptions()
    {
        // Requires each of the seven buttons to be off. It compares the darkest fully opaque pixel
        // of the disabled icon with the lightness of the disabled caption, and also checks that
        // the enabled icon is darker than that caption.
        const auto check = [this] {
            for (QToolButton *b :
                 {probe(w()).BevelButtonRecord, probe(w()).BevelButtonIAM, probe(w()).BevelButtonPortal,
                  probe(w()).BevelButtonEmail, probe(w()).BevelButtonImpersonate, probe(w()).BevelButtonCopy,
                  probe(w()).RecentsBevelButton1}) {
                QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
                const int caption = b->palette().color(QPalette::Disabled, QPalette::ButtonText).lightness();
                // Both renderings are converted to ARGB32 so pixel() returns alpha and colour in
                // one known format.
                const QImage drawn =
                    b->icon().pixmap(b->iconSize(), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
                const QImage normal =
                    b->icon().pixmap(b->iconSize(), QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
                int darkest = 255, darkestNormal = 255;
                for (int y = 0; y < drawn.height(); ++y) {
                    for (int x = 0; x < drawn.width(); ++x) {
                        // The icon's solid body, not its soft edge.
                        if (qAlpha(drawn.pixel(x, y)) == 255)
                            darkest = std::min(darkest, QColor(drawn.pixel(x, y)).lightness());
                        if (qAlpha(normal.pixel(x, y)) == 255)
                            darkestNormal = std::min(darkestNormal, QColor(normal.pixel(x, y)).lightness());
                    }
                }
                // At least one opaque pixel that is not pure white, so the icon drew something.
                QVERIFY2(darkest < 255, qPrintable(b->objectName()));
                QVERIFY2(darkest >= caption,
                         qPrintable(
                             QStringLiteral("%1: icon %2, caption %3").arg(b->objectName()).arg(darkest).arg(caption)));
                // Enabled, the icon keeps its own ink.
                QVERIFY2(darkestNormal < caption, qPrintable(b->objectName()));
            }
        };
        // At start every action button and the recents button are off.
        check();
        // A course gives the record button another icon; clearing disables it again.
        probe(w()).SearchComboBox->setFocus();
        // "smithi" chooses the course, which changes the record button's icon; Clear turns the
        // action buttons off again.
        press({"smithi", "Down", "Return"}, true);
        QCOMPARE(probe(w()).SelectedRole, QStringLiteral("course"));
        press({"Clear"}, true);
        // check() requires every listed button off, so the recents button is turned off by hand.
        probe(w()).RecentsBevelButton1->setEnabled(false);
        check();
    }

    void startStateAndTabOrder()
    {
        QCOMPARE(probe(w()).BevelButtonRecord->text(), QStringLiteral("Person Record  ^1"));
        QCOMPARE(probe(w()).BevelButtonIAM->text(), QStringLiteral("IAM Record  ^2"));
        QCOMPARE(probe(w()).BevelButtonPortal->text(), QStringLiteral("Portal Login  ^3"));
        QCOMPARE(probe(w()).BevelButtonEmail->text(), QStringLiteral("Send Email  ^4"));
        QCOMPARE(probe(w()).BevelButtonImpersonate->text(), QStringLiteral("Impersonate  ^5"));
        QCOMPARE(probe(w()).BevelButtonCopy->text(), QStringLiteral("Copy"));
        QCOMPARE(actionStates(), QList<bool>(6, false));
        QVERIFY(!probe(w()).RecentsBevelButton1->isEnabled());
        QVERIFY(!probe(w()).Listbox1->isVisible());
        QVERIFY(!probe(w()).CopiedLabel1->isVisible());
        // The delay that keeps the list up after a click.
        QCOMPARE(probe(w()).Listbox1VisibleTimer->interval(), 250);
        QVERIFY(probe(w()).Listbox1VisibleTimer->isSingleShot());
        // No close or minimise/maximise buttons; equal minimum and maximum sizes fix the window's
        // size.
        QVERIFY(!(w().windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint)));
        QCOMPARE(w().centralWidget()->size(), QSize(602, 290));
        QCOMPARE(w().minimumSize(), w().maximumSize());

        const QList<QWidget *> order = {probe(w()).SearchComboBox,      probe(w()).Listbox1,
                                        probe(w()).RecentsBevelButton1, probe(w()).BevelButtonRecord,
                                        probe(w()).BevelButtonIAM,      probe(w()).BevelButtonPortal,
                                        probe(w()).ClearBevelButton,    probe(w()).BevelButtonEmail,
                                        probe(w()).BevelButtonCopy,     probe(w()).BevelButtonImpersonate};
        QList<QWidget *> chain;
        // Walks the focus chain from the field, keeping each listed widget the first time it is
        // met, until all ten are found, then compares that order with the expected one.
        for (QWidget *x = probe(w()).SearchComboBox; chain.size() < order.size(); x = x->nextInFocusChain()) {
            if (order.contains(x) && !chain.contains(x))
                chain << x;
        }
        QCOMPARE(chain, order);
        // Segments take no focus, so Tab skips them.
        for (int i = 0; i < probe(w()).SegmentedButtonRole->count(); ++i)
            QCOMPARE(probe(w()).SegmentedButtonRole->segment(i)->focusPolicy(), Qt::NoFocus);
    }
};

// Builds the application without opening its window on start, so init creates each window itself;
// qExec then runs every private slot of the test object.
int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    // "class" is needed because App also names a function here (App() returns the application),
    // and the elaborated specifier selects the type.
    class App app(argc, argv, options);
    TstWindow1 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window1.moc"
