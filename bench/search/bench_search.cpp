// Times a keystroke in the main window's search field on a large cache:
// the text change, the search and the repaint of the result list, headless.
// For comparison it also times the search statements run as written. The
// first keystroke after the cache changed waits for the background load;
// meanwhile a 10 ms timer on the GUI thread records the longest stall.
//
//   QT_QPA_PLATFORM=offscreen ./bench_search [people] [runs]
//   tests/ui/main/with_atspi_bus.sh ./bench_search --a11y <people> <runs>
//
// Prints one line per case:
//   name=search n=<people> case=<query> median_ms=<x> p95_ms=<y>

#include "BuildConfig.h"
#include "app/App.h"
#include "search/LikeMatch.h"
#include "search/SearchEngine.h"
#include "search/SnapshotBuilder.h"
#include "search/SnapshotStore.h"
#include "store/DirectoryTag.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/PrefStore.h"
#include "store/Schema.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/SegmentedButton.h"
#include "ui/main/Window1.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {
// The main window's controls, found by their object names.
template <typename T> T *control(const Window1 &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}
} // namespace

namespace {

struct Stats {
    double median = 0;
    double p95 = 0;
};

struct KeyStats {
    Stats latency;
    double maxBlockMs = 0;
};

// A keystroke as the user meets it: from the text change until the list
// is painted, the search running on the event loop as it does for the
// user. Also the longest stretch the GUI thread was busy with it: the text
// change itself, and from the moment the rows arrive until the list is
// painted; the worker's scan in between blocks nothing. One untimed
// keystroke first, so a reload or a cold cache is never among the timed.
KeyStats measureKeys(Window1 &w, int runs, const QString &text, bool warmUp = true)
{
    QElapsedTimer clock;
    clock.start();
    qint64 resetAt = -1;
    const auto conn =
        QObject::connect(control<ResultsModel>(w, "Listbox1Model"), &QAbstractItemModel::modelAboutToBeReset,
                         [&] { resetAt = clock.nsecsElapsed(); });
    double maxBlock = 0;
    std::vector<double> ms;
    for (int i = warmUp ? -1 : 0; i < runs; ++i) {
        control<QLineEdit>(w, "SearchComboBox")->setText(QString());
        QCoreApplication::processEvents();
        QEventLoop loop;
        const auto done = QObject::connect(&w, &Window1::searchFinished, &loop, &QEventLoop::quit);
        const qint64 t0 = clock.nsecsElapsed();
        control<QLineEdit>(w, "SearchComboBox")->setText(text); // the text change runs SearchChanged
        const qint64 t1 = clock.nsecsElapsed();
        const bool waited = w.isSearchPending();
        if (waited)
            loop.exec();
        control<QAbstractItemView>(w, "Listbox1")->viewport()->repaint();
        const qint64 t2 = clock.nsecsElapsed();
        QObject::disconnect(done);
        if (i < 0)
            continue;
        ms.push_back(double(t2 - t0) / 1e6);
        const qint64 block = waited ? std::max(t1 - t0, t2 - resetAt) : t2 - t0;
        maxBlock = std::max(maxBlock, double(block) / 1e6);
    }
    QObject::disconnect(conn);
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size() - 1) + 0.5))]; };
    return {{at(0.5), at(0.95)}, maxBlock};
}

Stats measure(int runs, const std::function<void()> &before, const std::function<void()> &timed)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        before();
        QElapsedTimer t;
        t.start();
        timed();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95)};
}

double peakRssMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void print(const char *name, int people, const QString &query, Stats s)
{
    std::printf("name=%s n=%d case=%s median_ms=%.2f p95_ms=%.2f\n", name, people,
                query.isEmpty() ? "<empty>" : qPrintable(query), s.median, s.p95);
    std::fflush(stdout);
}

void print(int people, const QString &query, KeyStats s)
{
    std::printf("name=search n=%d case=%s median_ms=%.2f p95_ms=%.2f gui_block_max_ms=%.2f\n", people,
                qPrintable(query), s.latency.median, s.latency.p95, s.maxBlockMs);
    std::fflush(stdout);
}

void openWithPrefs(const QString &root)
{
    App().setDataRoot(root);
    QDir().mkpath(App().dataFolder());
    App().DB.setFile(App().databasePath());
    App().DB.setKey(QByteArray::fromBase64(QByteArray(dw::config::kDbKeyBase64)));
    if (!App().DB.createFile())
        qFatal("cannot create the database");
    App().DB.execute(dw::schemaScript());
    for (const auto &[key, value] : dw::PrefStore::defaults(true))
        App().SetPref(key, value);
    App().SetPref(QStringLiteral("update_notifications"), QStringLiteral("False"));
    App().SetPref(QStringLiteral("eula_accept"), QStringLiteral("True"));
    App().SetPref(QStringLiteral("setup_done"), QStringLiteral("True"));
    App().Open();
}

// A school-sized directory: common names, e-mail addresses, roles and grades.
void fillDirectory(int people)
{
    static const char *firsts[] = {
        "James",     "Mary",  "John",        "Patricia", "Robert", "Jennifer", "Michael",  "Linda",   "William",
        "Elizabeth", "David", "Barbara",     "Richard",  "Susan",  "Joseph",   "Jessica",  "Thomas",  "Sarah",
        "Charles",   "Karen", "Christopher", "Nancy",    "Daniel", "Lisa",     "Matthew",  "Betty",   "Anthony",
        "Margaret",  "Mark",  "Sandra",      "Donald",   "Ashley", "Steven",   "Kimberly", "Paul",    "Emily",
        "Andrew",    "Donna", "Joshua",      "Michelle", "Zoë",    "Ölaf",     "José",     "Siobhán", "Aoife",
        "Chloé",     "Björn", "Mateo",       "Ava",      "Liam"};
    static const char *lasts[] = {"Smith",    "Johnson",   "Williams", "Brown",     "Jones",     "Garcia",   "Miller",
                                  "Davis",    "Rodriguez", "Martinez", "Hernandez", "Lopez",     "Gonzalez", "Wilson",
                                  "Anderson", "Thomas",    "Taylor",   "Moore",     "Jackson",   "Martin",   "Lee",
                                  "Perez",    "Thompson",  "White",    "Harris",    "Sanchez",   "Clark",    "Ramirez",
                                  "Lewis",    "Robinson",  "Walker",   "Young",     "Allen",     "King",     "Wright",
                                  "Scott",    "Torres",    "Nguyen",   "Hill",      "Flores",    "O'Brien",  "O'Neill",
                                  "Müller",   "Öberg",     "Smithson", "Smythe",    "MacDonald", "Ng"};
    static const char *roles[] = {"facstaff", "students", "students", "students",
                                  "parents",  "parents",  "parents",  "alumni"};
    static const char *grades[] = {"K",       "PK",      "Nursery",  "Grade 1",  "Grade 2",
                                   "Grade 3", "Grade 4", "Grade 5",  "Grade 6",  "Grade 7",
                                   "Grade 8", "Grade 9", "Grade 10", "Grade 11", "Grade 12"};
    QRandomGenerator rng(424242);
    auto pick = [&rng](const auto &array) { return QString::fromUtf8(array[rng.bounded(quint32(std::size(array)))]); };
    dw::Transaction tx(App().DB);
    dw::Statement st = App().DB.prepare(QStringLiteral(
        "INSERT INTO people (person_pk, first_name, last_name, preferred_name, username, email_1, current_grade, "
        "role, display_string) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < people; ++i) {
        const QString first = pick(firsts), last = pick(lasts), role = pick(roles);
        const QString pref = rng.bounded(8u) == 0 ? pick(firsts) : QString::fromLatin1("");
        const QString email = (first + u'.' + last + QString::number(i) + QStringLiteral("@school.org")).toLower();
        const QString grade = role == QLatin1String("students") ? pick(grades) : QString();
        QString display =
            pref.isEmpty() ? first + u' ' + last : first + QStringLiteral(" \"") + pref + QStringLiteral("\" ") + last;
        display += QStringLiteral(" (") + email + QStringLiteral(") (") +
                   (grade.isNull() ? QStringLiteral("Faculty") : grade) + u')';
        st.reset();
        st.bindAll({QString::number(100000 + i), first, last, pref, email, email, grade, role, display});
        st.step();
    }
    for (int i = 0; i < 2000; ++i) {
        const QString name = pick(lasts) + QStringLiteral(" Studies ") + QString::number(i);
        App().DB.execute(QStringLiteral("INSERT INTO courses (internal_course_id, course_id, course_name, subject, "
                                        "display_string) VALUES (?, ?, ?, 'General', ?)"),
                         {QString::number(i), QStringLiteral("C%1").arg(i), name, name});
        const QString desc = name + QStringLiteral(" - Section A");
        App().DB.execute(QStringLiteral("INSERT INTO classes (class_pk, class_id, school_level, course, description, "
                                        "display_string) VALUES (?, 'A', 'Upper', ?, ?, ?)"),
                         {QString::number(90000 + i), name, desc, desc});
    }
    dw::writeDirectoryTag(App().DB);
    tx.commit();
    dw::bumpCacheGeneration();
}

// What a refresh leaves behind: new rows under a new tag, and their
// snapshot saved beside them.
void saveAsARefreshWould(const dw::search::Snapshot &snapshot)
{
    dw::search::snapshotstore::write(App().DB, snapshot, QByteArray());
    dw::bumpCacheGeneration();
}

// The directory is written by a child process, so the peak memory the
// bench reports is the program's own: opening the file, the window, the
// copy and the searches.
void openDirectoryMadeByChild(const QString &root, int people)
{
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedChannels);
    maker.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--make-db"), root, QString::number(people)});
    if (!maker.waitForFinished(-1) || maker.exitCode() != 0)
        qFatal("cannot build the test directory");
    App().setDataRoot(root);
    App().Open();
    if (!App().DB.isOpen())
        qFatal("cannot open the test directory");
}

// One row of the list as the statements give it: shown text and three hidden values.
struct StatementRow {
    QString text, detail, role, key;
};

// The statements as written, rows turned into the list's four texts.
void runStatements(const QString &text, int segment)
{
    const QString pattern = u'%' + text + u'%';
    std::vector<StatementRow> rows;
    dw::Statement people = App().DB.prepare(dw::search::peopleStatement(segment));
    people.bindAll({pattern, pattern, pattern, pattern, pattern, text, pattern, pattern});
    while (people.step()) {
        const QString pref = people.text(QStringLiteral("preferred_name")),
                      email = people.text(QStringLiteral("email_1")),
                      grade = people.text(QStringLiteral("current_grade"));
        QString name = people.text(QStringLiteral("first_name"));
        name += pref.isEmpty() ? QStringLiteral(" ") : QStringLiteral(" \"") + pref + QStringLiteral("\" ");
        name += people.text(QStringLiteral("last_name"));
        if (email.size() >= 2)
            name += QStringLiteral(" (") + email + u')';
        rows.push_back({name, email, grade.isEmpty() ? people.text(QStringLiteral("role")) : grade,
                        people.text(QStringLiteral("person_pk"))});
    }
    if (segment != dw::search::All)
        return;
    for (const QString &sql : {dw::search::coursesStatement(), dw::search::classesStatement()}) {
        dw::Statement st = App().DB.prepare(sql);
        st.bind(1, pattern);
        while (st.step())
            rows.push_back(
                {st.text(QStringLiteral("display_string")), st.text(2), QStringLiteral("course"), st.text(1)});
    }
}

} // namespace

// The keystroke with a screen reader listening: run under a display and
// the accessibility bus (tests/ui/main/with_atspi_bus.sh), where Qt's bridge
// switches accessibility on; an update handler then receives every event
// and reads the name of what it is about, as a screen reader would.
int runWithAccessibility(int people, int runs)
{
    if (const QByteArray why = qgetenv("DW_ATSPI_UNAVAILABLE"); !why.isEmpty()) {
        std::fprintf(stderr, "a11y rows skipped: %s\n", why.constData());
        return 0;
    }
    QTemporaryDir root;
    openDirectoryMadeByChild(root.path(), people);
    Window1 &w = App().mainWindow();
    w.show();
    // The bridge switches accessibility on once it reaches the bus.
    QElapsedTimer waited;
    waited.start();
    while (!QAccessible::isActive() && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QAccessible::setActive(true);
    if (!QAccessible::isActive())
        qFatal("accessibility is off: run this under tests/ui/main/with_atspi_bus.sh");
    static qint64 seen = 0;
    QAccessible::installUpdateHandler([](QAccessibleEvent *event) {
        ++seen;
        if (QAccessibleInterface *iface = event->accessibleInterface())
            (void)iface->text(QAccessible::Name);
    });
    // The first search waits for the saved snapshot; the timed ones do not.
    control<QLineEdit>(w, "SearchComboBox")->setFocus();
    control<QLineEdit>(w, "SearchComboBox")->setText(QStringLiteral("a"));
    while (w.isSearchPending())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    control<SegmentedButton>(w, "SegmentedButtonRole")->setSelectedIndex(dw::search::All);
    print(people, QStringLiteral("a11y-All:smi"), measureKeys(w, runs, QStringLiteral("smi")));
    if (seen == 0)
        qFatal("no accessibility event reached the handler");
    QAccessible::installUpdateHandler(nullptr);
    return 0;
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    const QStringList args = QCoreApplication::arguments();
    const int people = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int runs = args.size() > 2 ? args.at(2).toInt() : 40;

    if (args.size() > 3 && args.at(1) == QLatin1String("--a11y"))
        return runWithAccessibility(args.at(2).toInt(), args.at(3).toInt());
    if (args.size() > 3 && args.at(1) == QLatin1String("--make-db")) {
        openWithPrefs(args.at(2));
        fillDirectory(args.at(3).toInt());
        dw::search::saveSnapshot(App().DB);
        return 0;
    }
    QTemporaryDir root;
    openDirectoryMadeByChild(root.path(), people);

    Window1 &w = App().mainWindow();
    w.show();
    QCoreApplication::processEvents();
    // The first keystroke comes while the window reads the saved snapshot,
    // as when a user types at once after start-up.
    {
        // The first search waits for the snapshot: timed from the
        // keystroke until its rows are painted, with the event loop running
        // as it would for the user.
        QElapsedTimer t, tick;
        qint64 maxGapNs = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            maxGapNs = std::max(maxGapNs, tick.nsecsElapsed());
            tick.start();
        });
        QEventLoop loop;
        QObject::connect(&w, &Window1::searchFinished, &loop, &QEventLoop::quit);
        t.start();
        tick.start();
        ticker.start();
        control<QLineEdit>(w, "SearchComboBox")->setText(QStringLiteral("a"));
        if (w.isSearchPending())
            loop.exec();
        // The gap that ends in the search itself is left out: that search
        // and its paint are those of any keystroke, timed below.
        ticker.stop();
        control<QAbstractItemView>(w, "Listbox1")->viewport()->repaint();
        const double total = double(t.nsecsElapsed()) / 1e6;
        print("search-first-load", people, QStringLiteral("a"), {total, total}); // one run
        const double stall = double(maxGapNs) / 1e6;
        print("search", people, QStringLiteral("gui-max-stall-during-load"), {stall, stall});
        if (control<ResultsModel>(w, "Listbox1Model")->size() == 0)
            qFatal("the first search listed nothing");
        if (!w.searchEngine().loadedFromSaved())
            qFatal("the window did not read the saved snapshot");
        std::printf("name=memory n=%d case=peak-rss-after-first-search peak_rss_mb=%.0f\n", people, peakRssMb());
        std::fflush(stdout);
    }
    // Built once here, saved under a new tag before each timed load.
    const auto snapshot = dw::search::buildSnapshot(App().DB);
    {
        const Stats build = measure(
            3, [] {}, [&] { dw::search::buildSnapshot(App().DB); });
        const Stats save = measure(
            3, [] {}, [&] { dw::search::snapshotstore::write(App().DB, *snapshot, QByteArray()); });
        print("snapshot", people, QStringLiteral("build-from-rows"), build);
        print("snapshot", people, QStringLiteral("compress-and-save"), save);
        // The parts of those two: reading the rows alone, then building from
        // rows in memory (as a refresh does), compressing, and storing the
        // compressed chunks in one transaction.
        print("snapshot", people, QStringLiteral("read-rows"),
              measure(
                  3, [] {},
                  [&] {
                      dw::search::SnapshotRows rows;
                      dw::search::readRows(App().DB, rows);
                  }));
        std::vector<dw::search::SnapshotRows> held(3);
        size_t next = 0;
        print("snapshot", people, QStringLiteral("build-from-read-rows"),
              measure(
                  3, [&] { dw::search::readRows(App().DB, held[next]); }, [&] { held[next++].build(); }));
        print("snapshot", people, QStringLiteral("compress"),
              measure(
                  3, [] {}, [&] { dw::search::snapshotstore::compress(*snapshot); }));
        const auto frames = dw::search::snapshotstore::compress(*snapshot);
        print("snapshot", people, QStringLiteral("store"),
              measure(
                  3, [] {},
                  [&] {
                      dw::Transaction tx(App().DB);
                      dw::search::snapshotstore::store(App().DB, frames, dw::writeDirectoryTag(App().DB));
                      tx.commit();
                  }));
        std::printf("name=memory n=%d case=snapshot-saved snapshot_mb=%.1f\n", people,
                    double(snapshot->memoryBytes()) / 1048576.0);
    }
    saveAsARefreshWould(*snapshot);
    // The keystroke after a refresh saved a new snapshot: it waits for the
    // window to read it back. Its own row, so the timed runs below are not.
    control<QLineEdit>(w, "SearchComboBox")->setText(QString());
    control<SegmentedButton>(w, "SegmentedButtonRole")->setSelectedIndex(int(dw::search::All));
    {
        const KeyStats first = measureKeys(w, 1, QStringLiteral("a"), false);
        if (!w.searchEngine().loadedFromSaved())
            qFatal("the window did not read the saved snapshot");
        print(people, QStringLiteral("first-after-reload"), first);
    }

    // 1, 2, 3 and 5 letters and one that matches nothing, for two segments;
    // beside each, the statements as written on the same database.
    const QStringList queries = {"a", "sm", "smi", "smith", "zqx"};
    const int baselineRuns = people >= 1000000 ? 3 : std::max(3, runs / 8);
    for (const auto &[segment, label] : {std::pair{int(dw::search::All), "All"}, std::pair{int(dw::search::Students), "Students"}}) {
        control<QLineEdit>(w, "SearchComboBox")->setText(QString());
        control<SegmentedButton>(w, "SegmentedButtonRole")->setSelectedIndex(segment);
        for (const QString &q : queries) {
            const QString name = QString::fromLatin1(label) + u':' + q;
            print(people, name, measureKeys(w, runs, q));
            print("search", people, QStringLiteral("baseline-") + name,
                  measure(
                      baselineRuns, [] {}, [&, seg = segment] { runStatements(q, seg); }));
        }
    }
    {
        // A letter typed in the list that no row starts with: every row of
        // the result is looked at.
        control<SegmentedButton>(w, "SegmentedButtonRole")->setSelectedIndex(int(dw::search::All));
        measureKeys(w, 1, QStringLiteral("a"));
        auto *list = control<QAbstractItemView>(w, "Listbox1");
        print("search", people, QStringLiteral("type-ahead"),
              measure(
                  runs, [] {}, [&] { list->keyboardSearch(QStringLiteral("#")); }));
    }
    // The same with forgiving_search on: 1 to 5 letters, letters the
    // folding matches (zoe for Zoë), and two words in either order.
    App().SetPref(QStringLiteral("forgiving_search"), QStringLiteral("True"));
    const QStringList forgivingQueries = {"a", "sm", "smi", "smith", "zqx", "zoe", "an sm", "smith mar", "mar smith"};
    for (const auto &[segment, label] :
         {std::pair{int(dw::search::All), "All"}, std::pair{int(dw::search::Students), "Students"}}) {
        control<QLineEdit>(w, "SearchComboBox")->setText(QString());
        control<SegmentedButton>(w, "SegmentedButtonRole")->setSelectedIndex(segment);
        for (const QString &q : forgivingQueries) {
            const KeyStats s = measureKeys(w, runs, q);
            if (control<ResultsModel>(w, "Listbox1Model")->size() == 0 && q != QLatin1String("zqx"))
                qFatal("the forgiving search listed nothing for %s", qPrintable(q));
            print(people, QStringLiteral("forgiving-") + QString::fromLatin1(label) + u':' + q, s);
        }
    }
    App().SetPref(QStringLiteral("forgiving_search"), QStringLiteral("False"));
    {
        // What the folded texts add to the copy that the exact search keeps.
        const auto use = w.searchEngine().memoryUse();
        std::printf("name=memory n=%d case=search-copy copy_mb=%.1f folded_mb=%.1f folded_pct=%.1f\n", people,
                    double(use.copy) / 1048576.0, double(use.folded) / 1048576.0,
                    use.copy ? 100.0 * double(use.folded) / double(use.copy) : 0.0);
        std::fflush(stdout);
    }

    {
        // The substring search the scans use, against memmem and
        // std::string_view::find, over every row's shown text, lower-cased.
        control<QLineEdit>(w, "SearchComboBox")->setText(QString());
        control<SegmentedButton>(w, "SegmentedButtonRole")->setSelectedIndex(dw::search::All);
        control<QLineEdit>(w, "SearchComboBox")->setText(QStringLiteral("%"));
        while (w.isSearchPending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::string hay;
        for (int i = 0; i < control<ResultsModel>(w, "Listbox1Model")->size(); ++i)
            hay.append(control<ResultsModel>(w, "Listbox1Model")->text(i, 0).toLower().toStdString()).push_back('\0');
        for (const std::string needle : {"sm", "smith", "zqx"}) {
            const auto count = [&](auto find) {
                size_t hits = 0;
                for (size_t at = 0;;) {
                    const char *p = find(hay.data() + at, hay.size() - at, needle);
                    if (!p)
                        return hits;
                    ++hits;
                    at = size_t(p - hay.data()) + 1;
                }
            };
            volatile size_t sink = 0;
            const auto ours = measure(
                5, [] {},
                [&] {
                    sink = count([](const char *h, size_t n, const std::string &x) {
                        return dw::search::findBytes(h, n, x.data(), x.size());
                    });
                });
            const auto libc = measure(
                5, [] {},
                [&] {
                    sink = count([](const char *h, size_t n, const std::string &x) {
                        return static_cast<const char *>(memmem(h, n, x.data(), x.size()));
                    });
                });
            const auto view = measure(
                5, [] {},
                [&] {
                    sink = count([](const char *h, size_t n, const std::string &x) {
                        const size_t at = std::string_view(h, n).find(x);
                        return at == std::string_view::npos ? nullptr : h + at;
                    });
                });
            (void)sink;
            std::printf("name=find n=%d case=%s findBytes_ms=%.2f memmem_ms=%.2f string_view_find_ms=%.2f "
                        "hay_mb=%.0f\n",
                        people, needle.c_str(), ours.median, libc.median, view.median, double(hay.size()) / 1048576.0);
            std::fflush(stdout);
        }
        control<QLineEdit>(w, "SearchComboBox")->setText(QString());
    }

    // The engine alone, without the model and the repaint.
    control<QLineEdit>(w, "SearchComboBox")->setText(QString());
    {
        dw::search::SearchEngine engine(App().DB);
        // Reading the saved snapshot, as every start-up does.
        print("search-load", people, QStringLiteral("all-tables"),
              measure(
                  3, [&] { saveAsARefreshWould(*snapshot); }, [&] { engine.warmUp(); }));
        // The same on a worker with its own connection, until the snapshot is in.
        print("search-load", people, QStringLiteral("all-tables-worker"),
              measure(
                  3, [&] { saveAsARefreshWould(*snapshot); },
                  [&] {
                      engine.prepare();
                      while (engine.isLoading())
                          QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                  }));
        // Rows changed without a saved snapshot: rebuilt from every row.
        print("search-load", people, QStringLiteral("rebuild-from-rows"),
              measure(
                  3, [] { dw::bumpCacheGeneration(); }, [&] { engine.warmUp(); }));
    }
    std::printf("name=memory n=%d case=peak-rss-after-search peak_rss_mb=%.0f\n", people, peakRssMb());
    return 0;
}
