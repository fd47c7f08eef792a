// What a screen reader is told about the main window, read through Qt's
// accessibility interfaces and the events they send.
#include "MainWindowFixture.h"
#include "support/FakePlatform.h"
#include "support/Window1Probe.h"
#include "ui/main/Announcements.h"
#include "ui/main/ResultsDelegate.h"
#include "ui/main/ResultsView.h"
#include "ui/main/ResultsViewAccessible.h"
#include "ui/main/SegmentedButton.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

namespace {

// A snapshot of one accessibility event, taken by record when the event is sent, so later checks
// see the row and its text as they were then and not as the model holds them now. childName and
// rowText are filled only for Focus and Selection events that name a row; modelChange stays -1
// unless the event is TableModelChanged.
struct Seen {
    QAccessible::Event type;
    QObject *object;
    int child;
    QString childName;
    // The row's text and badge when the event was sent.
    QString rowText;
    int modelChange;
};

// The single list that record appends to and the tests read. init empties it before each test, and
// a test may empty it part-way through so that it looks only at events sent afterwards.
QList<Seen> &seen()
{
    static QList<Seen> events;
    return events;
}

// Called for each accessibility update once initTestCase installs it, and so also for events sent
// while the application opens. It runs while the event is delivered, which is why it copies what
// it needs instead of keeping the event.
void record(QAccessibleEvent *event)
{
    Seen s{event->type(), event->object(), event->child(), QString(), QString(), -1};
    // Only a Focus or Selection event that names a row (child 0 or above) gets text. The name the
    // interface reports is stored next to the model's own text for that row, so a test can check
    // what a screen reader was told against the data.
    if ((s.type == QAccessible::Focus || s.type == QAccessible::Selection) && s.child >= 0) {
        if (QAccessibleInterface *iface = event->accessibleInterface())
            s.childName = iface->text(QAccessible::Name);
        // For an object that is not an item view, rowText stays empty. For a view, it joins the
        // row's display text and its role text with ", ", the same form expectedName builds from
        // columns 0 and 2.
        if (auto *view = qobject_cast<QAbstractItemView *>(s.object)) {
            const QModelIndex index = view->model()->index(s.child, 0);
            s.rowText =
                index.data().toString() + QStringLiteral(", ") + index.data(ResultsModel::RowRoleRole).toString();
        }
    }
    // A TableModelChanged event is sent as a QAccessibleTableModelChangeEvent, so the cast reads
    // its kind of change; keysReachTheScreenReader expects every one to be a model reset.
    if (s.type == QAccessible::TableModelChanged)
        s.modelChange = static_cast<QAccessibleTableModelChangeEvent *>(event)->modelChangeType();
    seen().append(s);
}

// A null object matches events from any object, so eventsOf(Focus) covers focus moving between the
// field and the list.
QList<Seen> eventsOf(QAccessible::Event type, const QObject *object = nullptr)
{
    QList<Seen> out;
    for (const Seen &s : seen()) {
        if (s.type == type && (!object || s.object == object))
            out << s;
    }
    return out;
}

// Rows made up on request; counts the rows it was asked about.
class CountingRows : public QAbstractListModel {
public:
    explicit CountingRows(int rows)
        : rows_(rows)
    {
    }
    // A flat list: an index with a valid parent gets no rows.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : rows_; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Notes every row asked about, for any role. It is mutable because data is const, and it
        // lets a test prove that rows it never asked for were not read.
        asked.insert(index.row());
        if (role == Qt::DisplayRole)
            return QStringLiteral("Row %1").arg(index.row());
        if (role == ResultsModel::RowRoleRole)
            return QStringLiteral("Grade 8");
        return {};
    }
    // A reset, not an insert or remove, so that views, and the accessible cells made for the old
    // rows, drop everything they held.
    void setRows(int rows)
    {
        beginResetModel();
        rows_ = rows;
        endResetModel();
    }
    mutable QSet<int> asked;

private:
    int rows_;
};

} // namespace

// Each test gets its own main window, made in init. The data root is a temporary directory that
// lives as long as the test object, and the application data is set up once, in initTestCase.
class TstAccessibility : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir root_;
    Window1 *w_ = nullptr;

    Window1 &w() { return *w_; }
    // Queried again on every call, so it follows the current window made by init.
    QAccessibleInterface *list() { return QAccessible::queryAccessibleInterface(probe(w()).Listbox1); }
    // The name a cell in the list should report, for example "Aoife02 ... , " followed by the
    // row's column 2 text: column 0 and column 2 of the model, joined by ", ".
    QString expectedName(int row)
    {
        return probe(w()).Listbox1Model->text(row, 0) + QStringLiteral(", ") + probe(w()).Listbox1Model->text(row, 2);
    }

    // One step of a row's key sequence.
    void act(const QString &step)
    {
        auto *field = probe(w()).SearchComboBox;
        auto *view = probe(w()).Listbox1;
        // "type:" has 5 characters, so mid(5) is the text to type; the wait lets the search show
        // its rows before the next step runs.
        if (step.startsWith(QLatin1String("type:"))) {
            field->setFocus();
            QTest::keyClicks(field, step.mid(5));
            fixture::waitForSearch(w());
        } else if (step.startsWith(QLatin1String("click:"))) {
            // "click:" has 6 characters, so "click:2" clicks the centre of row 2 as it is drawn.
            const QModelIndex index = probe(w()).Listbox1Model->index(step.mid(6).toInt());
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        } else if (step == QLatin1String("clear")) {
            QTest::mouseClick(probe(w()).ClearBevelButton, Qt::LeftButton);
        } else if (step.startsWith(QLatin1String("Alt+"))) {
            // "Alt+3" becomes Key_0 + 3, that is Key_3 with Alt held, sent to whichever widget has
            // focus. The wait is there because these keys start a new search (the rows table
            // expects 1 row afterwards).
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(Qt::Key_0 + step.mid(4).toInt()), Qt::AltModifier);
            fixture::waitForSearch(w());
        } else {
            const QMap<QString, Qt::Key> keys{
                {"Down", Qt::Key_Down}, {"Up", Qt::Key_Up}, {"PageDown", Qt::Key_PageDown}, {"End", Qt::Key_End}};
            // An unknown step fails the test, with the step as the message;
            // keysReachTheScreenReader stops at the first failure.
            QVERIFY2(keys.contains(step), qPrintable(step));
            QTest::keyClick(QApplication::focusWidget(), keys.value(step));
        }
        // What the list posts for later (naming the row it enters) is sent.
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A non-empty value skips every test, with the value as the reason.
        const QByteArray why = qgetenv("DW_ATSPI_UNAVAILABLE");
        if (!why.isEmpty())
            QSKIP(why.constData());
        // Switched on by the bridge once it reaches the accessibility bus.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);
        // Installed before the application opens, so that nothing the window sends escapes record.
        QAccessible::installUpdateHandler(record);
        fixture::openApp(root_.path());
        fixture::emptyCache();
        // Twenty people called Smith, one of them a student; a page is 8 rows.
        for (int i = 0; i < 20; ++i) {
            // Pads to two digits, so 7 gives "07", "p07" and "Aoife07".
            const QString n = QString::number(i).rightJustified(2, u'0');
            // Only number 07 is a student, with "Grade 8"; the others have no grade and a facstaff
            // role. An empty preferred name leaves the display string as first and last name,
            // followed by the e-mail and the grade or "Faculty".
            fixture::addPerson(QStringLiteral("p%1").arg(n), QStringLiteral("Aoife%1").arg(n), "Smith", "",
                               QStringLiteral("asmith%1@students.example.org").arg(n),
                               i == 7 ? std::optional<QString>("Grade 8") : std::nullopt,
                               i == 7 ? "students" : "facstaff");
        }
        // Bumped again after the inserts, as emptyCache does after its deletes.
        dw::bumpCacheGeneration();
    }

    void init()
    {
        w_ = &fixture::freshWindow();
        w().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w_));
        // Cleared after the window is active, so events sent while it opened are not counted as
        // coming from the steps.
        seen().clear();
    }

    // Each sequence of keys and clicks × what the list's interfaces report
    // afterwards and the events a screen reader was sent on the way.
    void keysReachTheScreenReader_data()
    {
        // steps run in order through act. rows is the expected row count, and current is the
        // expected current row, or -1 for none. focusedRows lists the rows named by Focus events
        // on the list, in order. lastFocus is the object name of the focus widget. resetLast says
        // whether the last model reset came after the last focus move to a row.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("current");
        QTest::addColumn<QList<int>>("focusedRows");
        QTest::addColumn<QString>("lastFocus");
        QTest::addColumn<bool>("resetLast");

        QTest::newRow("type") << QStringList{"type:smi"} << 20 << -1 << QList<int>{} << "SearchComboBox" << true;
        QTest::newRow("Down enters") << QStringList{"type:smi", "Down"} << 20 << 0 << QList<int>{0} << "Listbox1"
                                     << false;
        QTest::newRow("Down twice") << QStringList{"type:smi", "Down", "Down"} << 20 << 1 << QList<int>{0, 1}
                                    << "Listbox1" << false;
        QTest::newRow("Up") << QStringList{"type:smi", "Down", "Down", "Up"} << 20 << 0 << QList<int>{0, 1, 0}
                            << "Listbox1" << false;
        // A page is 8 rows, so PageDown from row 0 lands on row 8.
        QTest::newRow("PageDown") << QStringList{"type:smi", "Down", "PageDown"} << 20 << 8 << QList<int>{0, 8}
                                  << "Listbox1" << false;
        QTest::newRow("End") << QStringList{"type:smi", "Down", "End"} << 20 << 19 << QList<int>{0, 19} << "Listbox1"
                             << false;
        QTest::newRow("click") << QStringList{"type:smi", "click:2"} << 20 << 2 << QList<int>{2} << "Listbox1" << false;
        QTest::newRow("clear") << QStringList{"type:smi", "Down", "clear"} << 20 << 0 << QList<int>{0}
                               << "SearchComboBox" << false;
        // Alt+3 leaves one row and no current row, and the field keeps focus; with no row ever
        // focused, the reset is last.
        QTest::newRow("Alt+3 while typing")
            << QStringList{"type:smi", "Alt+3"} << 1 << -1 << QList<int>{} << "SearchComboBox" << true;
        // After Alt+3 the list keeps focus, but the reset clears the current row, so Down names
        // row 0 again.
        QTest::newRow("Alt+3 in the list") << QStringList{"type:smi", "Down", "Down", "Alt+3", "Down"} << 1 << 0
                                           << QList<int>{0, 1, 0} << "Listbox1" << false;
    }
    void keysReachTheScreenReader()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, rows);
        QFETCH(int, current);
        QFETCH(QList<int>, focusedRows);
        QFETCH(QString, lastFocus);
        QFETCH(bool, resetLast);
        for (const QString &step : steps) {
            act(step);
            // Later checks would only repeat the failure of an earlier step.
            if (QTest::currentTestFailed())
                return;
        }
        auto *view = probe(w()).Listbox1;
        QAccessibleInterface *iface = list();
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Table);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Search results"));
        QAccessibleTableInterface *table = iface->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), rows);
        QCOMPARE(table->columnCount(), 1);
        // With one column, each child is a row.
        QCOMPARE(iface->childCount(), rows);

        // Every Focus event on the list named a row, with that row's text.
        QList<int> focused;
        for (const Seen &s : eventsOf(QAccessible::Focus, view)) {
            if (s.child < 0)
                continue;
            focused << s.child;
            QCOMPARE(s.childName, s.rowText);
        }
        QCOMPARE(focused, focusedRows);
        QCOMPARE(QApplication::focusWidget()->objectName(), lastFocus);
        const QList<Seen> focusEvents = eventsOf(QAccessible::Focus);
        if (lastFocus == QLatin1String("Listbox1")) {
            // The last thing a screen reader heard is the current row.
            QCOMPARE(focusEvents.last().object, view);
            QCOMPARE(focusEvents.last().child, current);
        }

        if (current >= 0) {
            QCOMPARE(view->currentIndex().row(), current);
            QAccessibleInterface *cell = table->cellAt(current, 0);
            QVERIFY(cell);
            QCOMPARE(cell->role(), QAccessible::Cell);
            QCOMPARE(cell->text(QAccessible::Name), expectedName(current));
            QCOMPARE(iface->indexOfChild(cell), current);
            QCOMPARE(cell->parent(), iface);
            QVERIFY(cell->state().selected);
            // The "clear" row shows the difference: row 0 stays current and selected, but the
            // field has focus, so the cell is not focused.
            QCOMPARE(bool(cell->state().focused), view->hasFocus());
            QCOMPARE(table->selectedRows(), QList<int>{current});
            if (view->hasFocus()) {
                QCOMPARE(iface->focusChild(), cell);
                const QList<Seen> selections = eventsOf(QAccessible::Selection, view);
                QVERIFY(!selections.isEmpty());
                QCOMPARE(selections.last().child, current);
            }
            // Its neighbour is neither selected nor focused.
            if (QAccessibleInterface *other = table->cellAt(current == 0 ? 1 : 0, 0)) {
                QVERIFY(!other->state().selected);
                QVERIFY(!other->state().focused);
            }
        } else {
            QVERIFY(!view->currentIndex().isValid());
            QCOMPARE(iface->focusChild(), nullptr);
        }

        const QList<Seen> changes = eventsOf(QAccessible::TableModelChanged, view);
        QVERIFY(!changes.isEmpty());
        for (const Seen &s : changes)
            QCOMPARE(s.modelChange, int(QAccessibleTableModelChangeEvent::ModelReset));
        // The rows' last change came after the last focus move, or before it.
        qsizetype lastReset = -1, lastMove = -1;
        // Indices into the event list. -1 means none was seen, so with no row focus (the "type"
        // case) any reset counts as last.
        for (qsizetype i = 0; i < seen().size(); ++i) {
            if (seen().at(i).object != view)
                continue;
            if (seen().at(i).type == QAccessible::TableModelChanged)
                lastReset = i;
            if (seen().at(i).type == QAccessible::Focus && seen().at(i).child >= 0)
                lastMove = i;
        }
        QCOMPARE(lastReset > lastMove, resetLast);
    }

    // Asking for the row count or one cell touches no other row, at ten
    // rows as at a million; new rows drop the cells made for the old ones.
    void cellsAreMadeOnDemand_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("ten") << 10;
        QTest::newRow("a million") << 1000000;
    }
    void cellsAreMadeOnDemand()
    {
        QFETCH(int, rows);
        ResultsView view;
        CountingRows model(rows);
        view.setModel(&model);
        // A delegate whose two callbacks return an empty string and false.
        view.setItemDelegate(new ResultsDelegate([] { return QString(); }, [] { return false; }, &view));
        view.resize(479, 192);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(iface && iface->tableInterface());
        // Cleared only after the view is shown, because drawing the visible rows asks the model
        // for them.
        model.asked.clear();
        QCOMPARE(iface->tableInterface()->rowCount(), rows);
        QCOMPARE(iface->childCount(), rows);
        // Neither count calls data for any row.
        QVERIFY(model.asked.isEmpty());

        // The last row, below the rows on screen.
        const int row = rows - 1;
        QAccessibleInterface *cell = iface->tableInterface()->cellAt(row, 0);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("Row %1, Grade 8").arg(row));
        // Naming the last row read that row alone, with no rows in between.
        QCOMPARE(model.asked, QSet<int>{row});
        QCOMPARE(iface->child(row), cell);
        QCOMPARE(cell->tableCellInterface()->rowIndex(), row);
        // The last row lies below the rows on screen.
        QVERIFY(cell->state().offscreen);
        QVERIFY(!cell->state().selected);
        // Row `rows` is one past the end, and column 1 does not exist in a one-column list.
        QVERIFY(iface->tableInterface()->cellAt(rows, 0) == nullptr);
        QVERIFY(iface->tableInterface()->cellAt(0, 1) == nullptr);

        const QAccessible::Id id = QAccessible::uniqueId(cell);
        model.setRows(3);
        // The reset removed the old cell, so its id no longer resolves.
        QCOMPARE(QAccessible::accessibleInterface(id), nullptr);
        QCOMPARE(iface->childCount(), 3);
    }

    // The number of rows is said once the search has settled, by the
    // focused control, and not while keys are still coming.
    void settledSearchSaysTheCountOnce()
    {
        auto *field = probe(w()).SearchComboBox;
        auto *view = probe(w()).Listbox1;
        auto *timer = w().findChild<QTimer *>(QStringLiteral("SettleTimer"));
        QVERIFY(timer);
        // A single-shot 600 ms wait, restarted by each key.
        QCOMPARE(timer->interval(), 600);
        QCOMPARE(timer->isSingleShot(), true);
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("smi"));
        fixture::waitForSearch(w());
        // Typing restarts the wait; nothing is said meanwhile.
        QVERIFY(timer->isActive());
        QVERIFY(eventsOf(QAccessible::DescriptionChanged).isEmpty());
        QTRY_VERIFY(!timer->isActive());
        QCOMPARE(view->accessibleDescription(), QStringLiteral("20 results"));
        // One announcement, made by the field because it has focus.
        QCOMPARE(eventsOf(QAccessible::DescriptionChanged, field).size(), 1);
        QCOMPARE(field->accessibleDescription(), QStringLiteral("20 results"));

        // The same count again, with the keyboard in the list: said again, once, by the list.
        seen().clear();
        // Down moves focus to the list; Alt+3 and then Alt+1 run two searches that end back at 20
        // results.
        QTest::keyClick(field, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_3, Qt::AltModifier);
        fixture::waitForSearch(w());
        QTest::keyClick(view, Qt::Key_1, Qt::AltModifier);
        fixture::waitForSearch(w());
        QVERIFY(timer->isActive());
        QTRY_VERIFY(!timer->isActive());
        // Two searches, yet one announcement in total, made by the list.
        QCOMPARE(eventsOf(QAccessible::DescriptionChanged).size(), 1);
        QCOMPARE(eventsOf(QAccessible::DescriptionChanged, view).size(), 1);
        QCOMPARE(view->accessibleDescription(), QStringLiteral("20 results"));
        QCOMPARE(QAccessible::queryAccessibleInterface(view)->text(QAccessible::Description),
                 QStringLiteral("20 results"));

        // Choosing a row closes the list: nothing more is said.
        seen().clear();
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Return);
        // Return chooses the row and hides the list.
        QVERIFY(!view->isVisible());
        QTRY_VERIFY(!timer->isActive());
        QVERIFY(eventsOf(QAccessible::DescriptionChanged).isEmpty());
    }

    // "Copied!" is a notification that is read when it appears, never while hidden.
    void copiedNoteIsReadWhenShown()
    {
        fixture::typeSearch(w(), QStringLiteral("smi"));
        QTest::keyClick(probe(w()).SearchComboBox, Qt::Key_Down);
        QTest::keyClick(probe(w()).Listbox1, Qt::Key_Return);
        QLabel *note = probe(w()).CopiedLabel1;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(note);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Notification);
        QVERIFY(iface->state().invisible);
        seen().clear();
        // A click on the label shows the note.
        QTest::mouseClick(probe(w()).SelectedPKLabel, Qt::LeftButton);
        QVERIFY(note->isVisible());
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Copied!"));
        QVERIFY(!iface->state().invisible);
        QCOMPARE(eventsOf(QAccessible::ObjectShow, note).size(), 1);
        // The note hides itself; 10 seconds is only a ceiling.
        QTRY_VERIFY_WITH_TIMEOUT(!note->isVisible(), 10000);
        QVERIFY(iface->state().invisible);
        QCOMPARE(eventsOf(QAccessible::ObjectHide, note).size(), 1);
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    // The main window is not opened on start; openApp opens the application once initTestCase has
    // prepared the data root.
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstAccessibility test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accessibility.moc"
