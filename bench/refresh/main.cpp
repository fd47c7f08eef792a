// Times a whole cache refresh against the fake directory server on loopback:
// the real CallAPItoCache, network, import and commit included.
//
//   bench_refresh [--people 10000,100000] [--runs 5]
//
// Each run gets a freshly started server, so page generation on the server
// side is part of every figure (nothing is served from its page cache).
// Prints one line per case:
//   name=refresh n=<people> case=end-to-end median_ms=.. p95_ms=.. records_per_s=.. peak_rss_kb=..
//   name=refresh n=2000 case=baseline-row-per-commit ...   (one autocommitted insert per record)
//   name=refresh n=2000 case=sample-one-transaction ...    (the same records in one transaction)

#include "app/App.h"
#include "app/Platform.h"
#include "store/CacheGeneration.h"
#include "store/Database.h"
#include "sync/APIContainerControl.h"
#include "sync/ApiClient.h"
#include "sync/CacheRefresh.h"
#include "sync/RecordImport.h"
#include "ui/main/Window1.h"

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>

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

private:
    QProcess process_;
    QString address_;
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
    parser.process(app);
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
    for (const QString &size : parser.value(QStringLiteral("people")).split(u',')) {
        const int people = size.toInt();
        QList<double> ms;
        qint64 records = 0;
        for (int r = 0; r < runs; ++r) {
            Server server;
            if (!server.start(people)) {
                std::fprintf(stderr, "the fake server did not start\n");
                return 1;
            }
            qputenv("DIRKWELL_API_URL", server.address().toUtf8());
            QElapsedTimer t;
            t.start();
            panel.CallAPItoCache();
            ms << double(t.nsecsElapsed()) / 1e6;
            if (refresh.lastOutcome() != dw::CacheRefresh::Outcome::Completed || count("people") != people) {
                std::fprintf(stderr, "refresh did not complete (%d people cached)\n", count("people"));
                return 1;
            }
            records = count("people") + count("courses") + count("classes");
        }
        print(people, "end-to-end", ms, records);
    }

    // For comparison: 2,000 student records inserted one autocommitted row
    // at a time, then the same rows in one transaction.
    Server server;
    if (!server.start(10000))
        return 1;
    dw::ApiClient client(App().mainWindow().URLConnection1);
    const QByteArray auth = "Basic " + QByteArray("api_user:api_token").toBase64();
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
