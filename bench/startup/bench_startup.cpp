// Start-up time: process start to the first window shown, with an existing
// encrypted cache of N people. The parent prepares the data folder once,
// then starts itself as the child (the real application object and start-up
// sequence) repeatedly; the child reports when its first window is exposed.
//
//   bench_startup [people] [runs]
//   bench_startup --prepare <data-home> <people>   (a data folder to keep)
// prints
//   name=startup n=<people> case=process-to-first-window median_ms=<x> p95_ms=<y>
#include "BuildConfig.h"
#include "app/App.h"
#include "search/SnapshotStore.h"
#include "store/Database.h"
#include "store/DirectoryTag.h"
#include "store/Names.h"
#include "ui/main/ResultsModel.h"
#include "ui/main/Window1.h"

#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {
// The main window's controls, found by their object names.
template <typename T> T *control(const Window1 &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}
} // namespace

namespace {

double monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Reports the moment the first top-level window is exposed, then quits;
// with `type`, first types "a" into the search field as soon as the window
// shows and reports when the list is filled and painted.
class FirstExpose : public QObject {
public:
    explicit FirstExpose(bool type)
        : type_(type)
    {
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && !seen_) {
            auto *w = qobject_cast<QWindow *>(watched);
            if (w && w->isExposed()) {
                seen_ = true;
                std::printf("SHOWN %.3f\n", monotonicMs());
                std::fflush(stdout);
                if (type_)
                    QMetaObject::invokeMethod(
                        this, [] { typeFirstKey(); }, Qt::QueuedConnection);
                else
                    QCoreApplication::exit(0);
            }
        }
        return false;
    }

private:
    static void typeFirstKey()
    {
        Window1 &w = App().mainWindow();
        const double typed = monotonicMs();
        auto filled = [typed, &w] {
            control<QAbstractItemView>(w, "Listbox1")->viewport()->repaint();
            std::printf("TYPED %.3f FILLED %.3f ROWS %d\n", typed, monotonicMs(),
                        control<ResultsModel>(w, "Listbox1Model")->size());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        };
        QObject::connect(&w, &Window1::searchFinished, &w, filled);
        control<QLineEdit>(w, "SearchComboBox")->setText(QStringLiteral("a"));
    }

    bool type_;
    bool seen_ = false;
};

int child(int argc, char **argv, bool type)
{
    // The program as it starts, but never with the keyring of the person
    // running the bench: its database stays on the built-in key.
    App::Options options;
    class App app(argc, argv, options);
    FirstExpose probe(type);
    app.installEventFilter(&probe);
    return app.exec();
}

void prepare(const QString &root, int people)
{
    // A first start creates the file, the tables and the defaults.
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), root);
    first.setProcessEnvironment(env);
    first.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
    first.waitForFinished(60000);

    dw::Database db;
    db.setFile(dw::databaseFileIn(dw::dataFolderIn(root)));
    db.setKey(QByteArray::fromBase64(QByteArray(dw::config::kDbKeyBase64)));
    db.connect();
    dw::Transaction tx(db);
    for (const char *kv : {"eula_accept", "setup_done"})
        db.execute(QStringLiteral("REPLACE INTO preferences (key, value) VALUES (?, 'True')"),
                   {QString::fromLatin1(kv)});
    db.execute(QStringLiteral("REPLACE INTO preferences (key, value) VALUES ('update_notifications', 'False')"));
    dw::Statement ins = db.prepare(QStringLiteral(
        "INSERT INTO people (person_pk, first_name, last_name, preferred_name, username, email_1, current_grade, "
        "role, display_string) VALUES (?, ?, ?, '', ?, ?, ?, ?, ?)"));
    static const char *const roles[] = {"facstaff", "students", "parents", "alumni"};
    for (int i = 0; i < people; ++i) {
        const QString first = QStringLiteral("First%1").arg(i % 977);
        const QString last = QStringLiteral("Last%1").arg(i % 1931);
        const QString email = QStringLiteral("p%1@example.org").arg(i);
        const QString role = QString::fromLatin1(roles[i % 4]);
        const QString grade = role == QLatin1String("students") ? QStringLiteral("Grade %1").arg(i % 12 + 1) : QString();
        ins.bind(1, QString::number(100000 + i)).bind(2, first).bind(3, last).bind(4, QStringLiteral("u%1").arg(i));
        ins.bind(5, email).bind(6, grade).bind(7, role);
        ins.bind(8, first + u' ' + last + QStringLiteral(" (") + email + QStringLiteral(") (") + grade + u')');
        ins.step();
        ins.reset();
    }
    dw::writeDirectoryTag(db);
    tx.commit();
    // As a refresh leaves it: the search snapshot saved beside the rows.
    dw::search::saveSnapshot(db);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv, false);
    if (argc > 1 && qstrcmp(argv[1], "--child-type") == 0)
        return child(argc, argv, true);
    if (argc > 3 && qstrcmp(argv[1], "--prepare") == 0) {
        // A data folder to keep, for trying the program by hand:
        // bench_startup --prepare <XDG_DATA_HOME> <people>
        QCoreApplication app(argc, argv);
        QDir().mkpath(QString::fromLocal8Bit(argv[2]));
        prepare(QString::fromLocal8Bit(argv[2]), atoi(argv[3]));
        return 0;
    }

    QCoreApplication app(argc, argv);
    const int people = argc > 1 ? atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? atoi(argv[2]) : 15;
    QTemporaryDir root;
    prepare(root.path(), people);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.path());
    env.insert(QStringLiteral("DIRKWELL_UPDATE_URL"), QStringLiteral("https://127.0.0.1:9"));
    std::vector<double> ms;
    for (int i = 0; i < runs + 1; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        const double start = monotonicMs();
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        if (!p.waitForFinished(60000)) {
            std::fprintf(stderr, "child did not finish\n");
            return 1;
        }
        const QByteArray out = p.readAllStandardOutput();
        const int at = int(out.indexOf("SHOWN "));
        if (at < 0) {
            std::fprintf(stderr, "child showed no window: %s\n", p.readAllStandardError().constData());
            return 1;
        }
        const double shown = out.mid(at + 6).trimmed().toDouble();
        if (i > 0) // the first run warms the page cache
            ms.push_back(shown - start);
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p95 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    std::printf("name=startup n=%d case=process-to-first-window median_ms=%.1f p95_ms=%.1f runs=%zu\n", people, median,
                p95, ms.size());

    // "a" typed as soon as the window shows, while the copy may still be
    // loading: keystroke to the list filled and painted.
    std::vector<double> keyMs;
    for (int i = 0; i < runs + 1; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-type")});
        if (!p.waitForFinished(60000)) {
            std::fprintf(stderr, "child did not finish\n");
            return 1;
        }
        const QList<QByteArray> words = p.readAllStandardOutput().simplified().split(' ');
        const qsizetype at = words.indexOf("TYPED");
        if (at < 0 || at + 5 >= words.size() || words.at(at + 5).toInt() == 0) {
            std::fprintf(stderr, "child listed nothing: %s\n", p.readAllStandardError().constData());
            return 1;
        }
        if (i > 0)
            keyMs.push_back(words.at(at + 3).toDouble() - words.at(at + 1).toDouble());
    }
    std::sort(keyMs.begin(), keyMs.end());
    std::printf("name=startup n=%d case=first-keystroke-list-filled median_ms=%.1f p95_ms=%.1f runs=%zu\n", people,
                keyMs[keyMs.size() / 2], keyMs[std::min(keyMs.size() - 1, size_t(double(keyMs.size()) * 0.95))],
                keyMs.size());
    return 0;
}
