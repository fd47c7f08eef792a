// Times a whole cache refresh on loopback: the real CallAPItoCache, network,
// import and commit included, but not the fake server's page generation.
// A first, untimed refresh goes through an in-process server that forwards
// to the fake directory server and keeps every reply; the timed runs are
// then answered from memory, on a thread of their own.
//
//   bench_refresh [--people 10000,100000] [--runs 5] [--quick]
//
// --quick: end-to-end and memory only.
//
// Prints one line per case:
//   name=refresh n=<people> case=end-to-end median_ms=.. p95_ms=.. records_per_s=.. peak_rss_kb=..
//   name=refresh n=<people> case=fake-server-end-to-end ...  (the recording run, server generating pages)
//   name=refresh n=<people> case=snapshot-in-refresh median_ms=.. share_pct=..  (end-to-end less the same
//       refresh with the search snapshot switched off, medians of runs taken in turns)
//   name=refresh n=<people> case=latency-150ms ...  (150 ms added to every answer, 6 pages in flight;
//       -sequential: one page after another, the baseline; -window-2, -window-4)
//   name=refresh n=<people> case=gui-block-max ...  (the GUI thread's longest block during latency-150ms,
//       while a letter a 100 ms is typed into the main window's search field)
//   name=refresh n=<people> case=part-transfer ...  (every page fetched, nothing parsed)
//   name=refresh n=<people> case=part-json ...      (every page parsed into a QJsonDocument)
//   name=refresh n=<people> case=part-import ...    (parse and insert of every page into the emptied tables)
//   name=refresh n=<people> case=part-delete ...    (emptying the cache tables, old rows freed as they are)
//   name=refresh n=<people> case=part-delete-secure-delete ...  (the same, old rows overwritten as freed)
//   name=refresh n=<people> case=part-commit ...    (the closing commit)
//   name=refresh n=<people> case=rss-before-mb mb=..  (resident memory before a refresh, cache searched once)
//   name=refresh n=<people> case=peak-rss-mb mb=.. ratio=..  (peak resident memory during that refresh)
//   name=refresh n=<people> case=part-count ...     (a full count of people)
//   name=refresh n=2000 case=baseline-row-per-commit ...   (one autocommitted insert per record)
//   name=refresh n=2000 case=sample-one-transaction ...    (the same records in one transaction)

#include "app/App.h"
#include "base/Platform.h"
#include "search/SearchEngine.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "store/DirectoryTag.h"
#include "sync/ApiClient.h"
#include "sync/CacheRefresh.h"
#include "sync/RecordImport.h"
#include "sync/RefreshWriter.h"
#include "ui/main/Window1.h"
#include "ui/refresh/APIContainerControl.h"

#include <QAtomicInt>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMutex>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <malloc.h>

namespace {
// The main window's controls, found by their object names.
template <typename T> T *control(const Window1 &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}
} // namespace

namespace {

// No dialogs, no Escape: a refresh runs to its end.
class BenchPlatform final : public dw::Platform {
public:
    void showMessage(const QString &text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
    int showDialog(const dw::DialogSpec &) override { return 0; }
    bool openUrl(const QUrl &) override { return false; }
    void setClipboardText(const QString &) override {}
    QString clipboardText() override { return {}; }
    bool escapePressed() override { return false; }
    void resetEscape() override {}
    QDateTime now() override { return QDateTime::currentDateTime(); }
    QRect screenGeometry() override { return {0, 0, 1280, 800}; }
    void debugLog(const QString &text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    QString osVersion() override { return QStringLiteral("bench"); }
};

class Server {
public:
    ~Server() { stop(); }
    bool start(int people)
    {
        process_.start(QStringLiteral(DW_SYSTEM_PYTHON),
                       {QStringLiteral(DW_FAKE_SERVER), QStringLiteral("--port"), QStringLiteral("0"),
                        QStringLiteral("--people"), QString::number(people)});
        QByteArray out;
        const QDeadlineTimer deadline(20000);
        while (!out.contains('\n') && process_.waitForReadyRead(int(deadline.remainingTime())))
            out += process_.readAllStandardOutput();
        if (!out.startsWith("PORT "))
            return false;
        address_ = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(out.mid(5).trimmed());
        return true;
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(5000);
    }
    QString address() const { return address_; }
    quint16 port() const { return quint16(address_.mid(address_.lastIndexOf(u':') + 1).toUInt()); }

private:
    QProcess process_;
    QString address_;
};

// An HTTP/1.1 server on loopback that answers each request target with the
// reply recorded for it. Unknown targets are forwarded to `upstream` once
// and the reply kept; with no upstream they get 404.
class PageServer : public QObject {
public:
    PageServer()
    {
        thread_.setObjectName(QStringLiteral("page server"));
        moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            this,
            [this] {
                server_ = new QTcpServer(this);
                server_->listen(QHostAddress::LocalHost, 0);
                connect(server_, &QTcpServer::newConnection, this, &PageServer::accept);
                port_ = server_->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~PageServer() override
    {
        QMetaObject::invokeMethod(
            this, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    void setUpstream(quint16 port) { upstream_ = port; }
    void setLatency(int ms) { latencyMs_.storeRelaxed(ms); }
    int misses() const { return misses_; }
    void resetMisses() { misses_ = 0; }
    // Every recorded body, for the timings of the separate parts.
    QList<QPair<QByteArray, QByteArray>> bodies() const
    {
        QMutexLocker lock(&mutex_);
        QList<QPair<QByteArray, QByteArray>> out;
        for (auto it = replies_.cbegin(); it != replies_.cend(); ++it)
            out.append({it.key(), it.value().mid(it.value().indexOf("\r\n\r\n") + 4)});
        return out;
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = server_->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                qsizetype end;
                while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                    const QByteArray head = buffer->left(end + 4);
                    buffer->remove(0, end + 4);
                    const int latency = latencyMs_.loadRelaxed();
                    if (latency <= 0) {
                        socket->write(reply(head));
                        continue;
                    }
                    // A distant server: each answer leaves `latency` ms later,
                    // answers to one connection in the order asked.
                    QTimer::singleShot(latency, socket, [socket, answer = reply(head)] { socket->write(answer); });
                }
            });
        }
    }

    QByteArray reply(const QByteArray &head)
    {
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        const QByteArray target = requestLine.value(1);
        {
            QMutexLocker lock(&mutex_);
            const auto it = replies_.constFind(target);
            if (it != replies_.cend())
                return *it;
        }
        ++misses_;
        QByteArray answer = upstream_ ? forward(target, head) : QByteArray();
        if (answer.isEmpty())
            return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        QMutexLocker lock(&mutex_);
        replies_.insert(target, answer);
        return answer;
    }

    // The request once more to the fake server, on a connection of its own.
    QByteArray forward(const QByteArray &target, const QByteArray &head)
    {
        QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("authorization:"))
                request += line.trimmed() + "\r\n";
        }
        request += "\r\n";
        QTcpSocket up;
        up.connectToHost(QHostAddress::LocalHost, upstream_);
        if (!up.waitForConnected(10000))
            return {};
        up.write(request);
        QByteArray raw;
        while (up.waitForReadyRead(30000))
            raw += up.readAll();
        raw += up.readAll();
        const qsizetype end = raw.indexOf("\r\n\r\n");
        if (end < 0)
            return {};
        // Kept as the fake server sent it, except that the connection stays open.
        QByteArray kept;
        for (const QByteArray &line : raw.left(end).split('\n')) {
            if (!line.toLower().startsWith("connection:"))
                kept += line.trimmed() + "\r\n";
        }
        return kept + "\r\n" + raw.mid(end + 4);
    }

    QThread thread_;
    QAtomicInt latencyMs_ = 0;
    QTcpServer *server_ = nullptr;
    quint16 port_ = 0;
    quint16 upstream_ = 0;
    std::atomic<int> misses_{0};
    mutable QMutex mutex_;
    QHash<QByteArray, QByteArray> replies_;
};

long peakRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

long rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The peak (VmHWM) starts again from the present size.
bool resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

double percentile(QList<double> v, double p)
{
    std::sort(v.begin(), v.end());
    // Nearest rank.
    const qsizetype rank = qsizetype(std::ceil(p / 100.0 * double(v.size())));
    return v.at(qBound<qsizetype>(0, rank - 1, v.size() - 1));
}

int count(const QString &table)
{
    dw::Statement st = App().DB.prepare(QStringLiteral("SELECT count(*) FROM ") + table);
    st.step();
    return st.text(0).toInt();
}

void print(int n, const char *kase, const QList<double> &ms, qint64 records)
{
    const double median = percentile(ms, 50);
    std::printf("name=refresh n=%d case=%s median_ms=%.1f p95_ms=%.1f records_per_s=%.0f runs=%d peak_rss_kb=%ld\n", n,
                kase, median, percentile(ms, 95), records / (median / 1000.0), int(ms.size()), peakRssKb());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    BenchPlatform platform;
    dw::setPlatform(&platform);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("people"), QStringLiteral("School sizes, comma-separated."),
                      QStringLiteral("list"), QStringLiteral("10000,100000")});
    parser.addOption(
        {QStringLiteral("runs"), QStringLiteral("Timed runs per size."), QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("quick"), QStringLiteral("End-to-end and memory only.")});
    parser.process(app);
    const bool quick = parser.isSet(QStringLiteral("quick"));
    const int runs = qMax(1, parser.value(QStringLiteral("runs")).toInt());

    QTemporaryDir data;
    App().setDataRoot(data.path());
    App().Open();
    for (const auto &[key, value] : QList<QPair<QString, QString>>{{"eula_accept", "True"},
                                                                   {"setup_done", "True"},
                                                                   {"short_code", "demo"},
                                                                   {"api_username", "api_user"},
                                                                   {"save_api_token", "True"},
                                                                   {"api_token", "api_token"},
                                                                   {"alumni_options", "1"},
                                                                   {"error_reporting", "False"}})
        App().SetPref(key, value);

    APIContainerControl panel;
    dw::CacheRefresh &refresh = dw::CacheRefresh::instance();
    const QByteArray auth = "Basic " + QByteArray("api_user:api_token").toBase64();
    const auto refreshOnce = [&](int people, QList<double> &ms) {
        QElapsedTimer t;
        t.start();
        panel.CallAPItoCache();
        ms << double(t.nsecsElapsed()) / 1e6;
        if (refresh.lastOutcome() != dw::CacheRefresh::Outcome::Completed || count("people") != people) {
            std::fprintf(stderr, "refresh did not complete (%d people cached)\n", count("people"));
            return false;
        }
        return true;
    };
    for (const QString &size : parser.value(QStringLiteral("people")).split(u',')) {
        const int people = size.toInt();
        PageServer pages;
        QList<double> recording;
        {
            Server server;
            if (!server.start(people)) {
                std::fprintf(stderr, "the fake server did not start\n");
                return 1;
            }
            pages.setUpstream(server.port());
            qputenv("DIRKWELL_API_URL", pages.address().toUtf8());
            if (!refreshOnce(people, recording))
                return 1;
            pages.setUpstream(0);
        }
        const qint64 records = count("people") + count("courses") + count("classes");
        pages.resetMisses();
        // In turns with the snapshot off, so both see the same machine.
        QList<double> ms, without;
        for (int r = 0; r < runs; ++r) {
            if (!refreshOnce(people, ms))
                return 1;
            dw::RefreshWriter::setSnapshotInRefresh(false);
            const bool ok = refreshOnce(people, without);
            dw::RefreshWriter::setSnapshotInRefresh(true);
            if (!ok)
                return 1;
        }
        if (pages.misses() != 0) {
            std::fprintf(stderr, "the timed runs asked for pages the first run did not\n");
            return 1;
        }
        print(people, "end-to-end", ms, records);
        print(people, "fake-server-end-to-end", recording, records);
        {
            const double with = percentile(ms, 50), off = percentile(without, 50);
            std::printf("name=refresh n=%d case=snapshot-in-refresh median_ms=%.1f share_pct=%.1f "
                        "without_snapshot_ms=%.1f\n",
                        people, with - off, 100.0 * (with - off) / with, off);
            std::fflush(stdout);
        }

        // Memory: the window has searched the cache once, as a user would
        // have; freed memory is handed back before the count starts.
        {
            control<QLineEdit>(App().mainWindow(), "SearchComboBox")->setText(QStringLiteral("smith"));
            QElapsedTimer waited;
            waited.start();
            while ((App().mainWindow().isSearchPending() || App().mainWindow().searchEngine().isLoading()) &&
                   waited.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            control<QLineEdit>(App().mainWindow(), "SearchComboBox")->clear();
            QCoreApplication::processEvents();
            malloc_trim(0);
            const long before = rssKb();
            if (!resetPeakRss()) {
                std::fprintf(stderr, "the peak memory cannot be reset\n");
                return 1;
            }
            QList<double> once;
            if (!refreshOnce(people, once))
                return 1;
            const long peak = peakRssKb();
            std::printf("name=refresh n=%d case=rss-before-mb mb=%.1f\n", people, before / 1024.0);
            std::printf("name=refresh n=%d case=peak-rss-mb mb=%.1f ratio=%.2f\n", people, peak / 1024.0,
                        double(peak) / double(before));
            std::fflush(stdout);
        }
        if (quick)
            continue;

        // A server 150 ms away: one page after another (the baseline), then
        // 2, 4 and 6 pages of an entity in flight. The GUI thread's longest
        // block is the longest gap between ticks of a 5 ms timer.
        pages.setLatency(150);
        QList<double> blocks;
        for (const auto &[window, name] : QList<QPair<int, const char *>>{{1, "latency-150ms-sequential"},
                                                                          {2, "latency-150ms-window-2"},
                                                                          {4, "latency-150ms-window-4"},
                                                                          {6, "latency-150ms"}}) {
            refresh.setWindow(window, window > 1);
            QList<double> timed;
            for (int r = 0; r < runs; ++r) {
                QElapsedTimer gap;
                gap.start();
                double longest = 0;
                QTimer tick;
                QObject::connect(&tick, &QTimer::timeout, [&] {
                    longest = qMax(longest, double(gap.nsecsElapsed()) / 1e6);
                    gap.restart();
                });
                tick.start(5);
                // With the shipped window, the user types into the main
                // window's search field meanwhile, a letter every 100 ms.
                QTimer typing;
                int typed = 0;
                QObject::connect(&typing, &QTimer::timeout, [&] {
                    static const QStringList texts = {"s", "sm", "smi", "smit", "smith", ""};
                    control<QLineEdit>(App().mainWindow(), "SearchComboBox")->setText(texts.at(typed++ % texts.size()));
                });
                if (window == 6)
                    typing.start(100);
                if (!refreshOnce(people, timed))
                    return 1;
                typing.stop();
                tick.stop();
                control<QLineEdit>(App().mainWindow(), "SearchComboBox")->clear();
                if (window == 6)
                    blocks << longest;
            }
            print(people, name, timed, records);
        }
        print(people, "gui-block-max", blocks, records);
        refresh.setWindow(6);
        pages.setLatency(0);

        // The parts, one at a time, over the same pages.
        QList<QPair<QByteArray, QByteArray>> bodies = pages.bodies();
        std::sort(bodies.begin(), bodies.end());
        QList<double> transfer, json, import, deletion, deletionSecure, commit, counting;
        for (int r = 0; r < runs; ++r) {
            dw::ApiClient client(App().mainWindow().refreshConnection());
            QElapsedTimer t;
            t.start();
            for (const auto &[target, body] : std::as_const(bodies)) {
                if (client.get(pages.address() + QString::fromLatin1(target), auth).body.size() != body.size())
                    return 1;
            }
            transfer << double(t.nsecsElapsed()) / 1e6;

            t.restart();
            for (const auto &[target, body] : std::as_const(bodies)) {
                if (QJsonDocument::fromJson(body).isNull())
                    return 1;
            }
            json << double(t.nsecsElapsed()) / 1e6;

            // Twice: as shipped, the old rows freed without being
            // overwritten, and with secure_delete kept on, to see its share.
            for (const bool secure : {false, true}) {
                t.restart();
                dw::Transaction transaction(App().DB);
                if (!secure)
                    App().DB.execute(QStringLiteral("PRAGMA secure_delete = OFF;"));
                for (const char *table : {"people", "courses", "classes"})
                    App().DB.execute(QStringLiteral("delete from ") + QLatin1String(table));
                (secure ? deletionSecure : deletion) << double(t.nsecsElapsed()) / 1e6;
                App().DB.execute(QStringLiteral("PRAGMA secure_delete = ON;"));
                dw::RecordImport importer(App().DB);
                QString entity;
                t.restart();
                for (const auto &[target, body] : std::as_const(bodies)) {
                    const QString path = QString::fromLatin1(target.left(target.indexOf(".json")));
                    const QString key = path.mid(path.lastIndexOf(u'/') + 1);
                    if (key != entity) {
                        importer.startEntity();
                        entity = key;
                    }
                    importer.importPage(key, body);
                }
                if (!secure)
                    import << double(t.nsecsElapsed()) / 1e6;
                t.restart();
                dw::writeDirectoryTag(App().DB);
                transaction.commit();
                if (!secure)
                    commit << double(t.nsecsElapsed()) / 1e6;
                dw::bumpCacheGeneration();
            }

            t.restart();
            if (count("people") != people)
                return 1;
            counting << double(t.nsecsElapsed()) / 1e6;
        }
        print(people, "part-transfer", transfer, records);
        print(people, "part-json", json, records);
        print(people, "part-import", import, records);
        print(people, "part-delete", deletion, records);
        print(people, "part-delete-secure-delete", deletionSecure, records);
        print(people, "part-commit", commit, records);
        print(people, "part-count", counting, records);
    }

    // For comparison: 2,000 student records inserted one autocommitted row
    // at a time, then the same rows in one transaction.
    Server server;
    if (!server.start(10000))
        return 1;
    dw::ApiClient client(App().mainWindow().refreshConnection());
    QList<QByteArray> sample;
    for (int page = 1; page <= 2; ++page)
        sample << client
                      .get(server.address() + QStringLiteral("/demo/v2/students.json?count=1000&page=%1").arg(page),
                           auth)
                      .body;
    QList<double> perRow;
    QList<double> oneTransaction;
    for (int r = 0; r < runs; ++r) {
        App().DB.execute(QStringLiteral("delete from people"));
        dw::RecordImport rowByRow(App().DB);
        QElapsedTimer t;
        t.start();
        for (const QByteArray &body : std::as_const(sample))
            rowByRow.importPage(QStringLiteral("students"), body);
        perRow << double(t.nsecsElapsed()) / 1e6;

        App().DB.execute(QStringLiteral("delete from people"));
        dw::RecordImport batched(App().DB);
        t.restart();
        {
            dw::Transaction transaction(App().DB);
            for (const QByteArray &body : std::as_const(sample))
                batched.importPage(QStringLiteral("students"), body);
            transaction.commit();
        }
        oneTransaction << double(t.nsecsElapsed()) / 1e6;
    }
    dw::bumpCacheGeneration();
    print(2000, "baseline-row-per-commit", perRow, 2000);
    print(2000, "sample-one-transaction", oneTransaction, 2000);
    return 0;
}
