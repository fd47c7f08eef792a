/*
 * Qt Test cases for the update check, run against a local HTTPS update service in a Python child
 * process. Commands on the service's stdin set its reply body and status, or make it hold,
 * release, redirect, trickle or cut the reply; the requests it receives come back on its stdout.
 * initTestCase makes a certificate, starts the service, points DIRKWELL_UPDATE_URL at it, trusts
 * the certificate, and opens the App and accepts the licence, recording what start-up sent. Each
 * case resets the reply and the records, runs a check through Window1 or an UpdateChecker, and
 * compares requests, messages, dialogs and reports. updateCheckAddress and isAllowedUpdateAddress
 * are also tested on their own.
 */
#include "BuildConfig.h"
#include "app/App.h"
#include "services/UpdateChecker.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "ui/main/MainMenuBar.h"
#include "ui/main/Window1.h"
#include "ui/setup/EULAWindow.h"
#include "ui/setup/SetupWindow.h"

#include <QAction>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>
#include <memory>

namespace {

// Every wait on the service or on a check ends after 20 s.
constexpr int kWaitMs = 20000;

// The local update service (tests/support/update_server.py), driven through
// its stdin; every request it receives is collected from its stdout.
class UpdateService {
public:
    ~UpdateService() { stop(); }

    bool start(const testutil::TestCert &cert)
    {
        // Output is parsed only while the event loop runs, which is why every wait below goes
        // through QTest::qWaitFor.
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        proc_.setProcessChannelMode(QProcess::SeparateChannels);
        proc_.start(QStringLiteral(DW_SYSTEM_PYTHON),
                    {QStringLiteral(DW_SOURCE_DIR "/tests/support/update_server.py"), QStringLiteral("--cert"),
                     cert.certPath, QStringLiteral("--key"), cert.keyPath});
        // Start-up counts only once the service has printed its PORT line within kWaitMs.
        return proc_.waitForStarted() && QTest::qWaitFor([this] { return port > 0; }, kWaitMs);
    }
    void stop()
    {
        if (proc_.state() == QProcess::NotRunning)
            return;
        // Closing stdin asks the service to stop; it is killed if it has not exited after 5 s.
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(5000))
            proc_.kill();
        proc_.waitForFinished();
    }

    // Sends one command and waits until it has taken effect. Lines come out
    // in order, so every request the service saw before is collected by then.
    bool command(const QString &line)
    {
        // Each command is acknowledged by one "OK " line, so a rise in acks_ means this command
        // took effect.
        const int before = acks_;
        proc_.write(line.toUtf8() + '\n');
        return QTest::qWaitFor([&] { return acks_ > before; }, kWaitMs);
    }
    bool setReply(const QByteArray &body, int status = 200)
    {
        // Base64 lets any body, line breaks and non-ASCII bytes included, travel in one command
        // line; the status is set as a second command.
        return command(QStringLiteral("reply ") + QString::fromLatin1(body.toBase64())) &&
               command(QStringLiteral("status %1").arg(status));
    }
    bool waitForRequests(int n)
    {
        return QTest::qWaitFor([&] { return requests.size() >= n; }, kWaitMs);
    }

    int port = 0;
    QStringList requests; // "GET <target>"

private:
    void readLines()
    {
        while (proc_.canReadLine()) {
            // chopped(1) drops the newline. For example, "REQUEST GET /x\n" adds "GET /x", and
            // lines with any other prefix are ignored.
            const QString line = QString::fromUtf8(proc_.readLine()).chopped(1);
            if (line.startsWith(QLatin1String("PORT ")))
                port = line.mid(5).toInt();
            else if (line.startsWith(QLatin1String("REQUEST ")))
                requests << line.mid(8);
            else if (line.startsWith(QLatin1String("OK ")))
                ++acks_;
        }
    }

    QProcess proc_;
    int acks_ = 0;
};

QString encodedOS()
{
    // The OS name percent-encoded, as it appears in the request address.
    return QString::fromLatin1(QUrl::toPercentEncoding(App::GetOS()));
}

// What this build asks the service.
QString expectedTarget()
{
    // Version 1.0.10 and stage code 3 are fixed for this build; only the OS part depends on the
    // machine.
    return QStringLiteral("/versionUpdateCheck/?version=1.0.10&stagecode=3&os=") + encodedOS();
}

void setTrusted(const QByteArray &certPem, bool trusted)
{
    // The system CA list is captured once, on the first call, so repeated calls never pile up the
    // test certificate: trusted adds it to that list, untrusted restores the list alone.
    static const QList<QSslCertificate> systemCAs = QSslConfiguration::defaultConfiguration().caCertificates();
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = systemCAs;
    if (trusted)
        cas << QSslCertificate::fromData(certPem, QSsl::Pem);
    conf.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(conf);
}

} // namespace

class TstUpdateCheck : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir dir_;
    testutil::TestCert cert_;
    UpdateService service_;
    // Created only after start-up, so start-up's own reports are not counted in any case.
    std::unique_ptr<testutil::ReportSink> sink_;
    QString base_;
    // Requests seen before the licence was accepted.
    QStringList beforeLicence_;
    // Requests seen after the licence was accepted and the start-up check ended.
    QStringList startRequests_;
    // Messages during start-up, with one "dialog" entry per dialog, so a single emptiness check
    // covers both.
    QStringList startMessages_;

    Window1 &window() { return App().mainWindow(); }
    QNetworkAccessManager *updateConnection()
    {
        // Finds the window's network manager by its object name.
        return window().findChild<QNetworkAccessManager *>(QStringLiteral("URLConnection2"));
    }
    dw::UpdateChecker *checker(Window1 &w) { return w.findChild<dw::UpdateChecker *>(); }

    // Runs one check of the main window as the window's opening (fromMenu
    // false) or the menu command (true) would, until its reply is handled.
    bool runCheck(bool fromMenu)
    {
        // The flag tells the check whether to answer "no update" aloud and whether to clear itself
        // afterwards.
        App().update_action_from_menu = fromMenu;
        // The spy exists before the check starts, so an end reached at once is not missed.
        QSignalSpy ended(checker(window()), &dw::UpdateChecker::checkEnded);
        window().CheckAppUpdate();
        return ended.wait(kWaitMs);
    }
    // Every request the service saw so far.
    QStringList seen()
    {
        // The ping is acknowledged only after every earlier request line has been printed, so the
        // list is complete when it returns.
        service_.command(QStringLiteral("ping"));
        return service_.requests;
    }
    QString address() const { return base_ + expectedTarget(); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        cert_ = testutil::makeTestCert(dir_.path());
        QVERIFY(cert_.ok);
        QVERIFY(service_.start(cert_));
        base_ = QStringLiteral("https://127.0.0.1:%1").arg(service_.port);
        // The update address is taken from this variable, so every check goes to the local
        // service.
        qputenv("DIRKWELL_UPDATE_URL", base_.toUtf8());
        setTrusted(cert_.certPem, true);

        App().setDataRoot(dir_.filePath(QStringLiteral("data")));
        App().Open();
        QVERIFY(checker(window()));
        // A first start asks nothing before the licence is accepted.
        QVERIFY(!checker(window())->isWaiting());
        beforeLicence_ = seen();
        QSignalSpy ended(checker(window()), &dw::UpdateChecker::checkEnded);
        // Accepting the licence starts the start-up check; the setup window it leads to is hidden.
        App().eulaWindow().AcceptPushButton->click();
        App().setupWindow().hide();
        // Whatever the start-up sent is over before the cases begin.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kWaitMs);
        startRequests_ = seen();
        startMessages_ = fake_.messages + QStringList(fake_.dialogs.size(), QStringLiteral("dialog"));
        sink_ = std::make_unique<testutil::ReportSink>();
    }
    void cleanupTestCase()
    {
        sink_.reset();
        service_.stop();
    }
    void init()
    {
        // The reply is reset first; the request list is cleared after, so setting it up adds
        // nothing.
        QVERIFY(service_.setReply("no_update_needed"));
        service_.requests.clear();
        fake_.messages.clear();
        fake_.dialogs.clear();
        fake_.urls.clear();
        // Index 1 of the dialog's buttons, "Not now", is the default answer.
        fake_.dialogAnswer = 1;
        sink_->reports.clear();
        App().update_action_from_menu = false;
    }

    // A fresh start (update notifications on by default) asks once the
    // licence is accepted, not before, and keeps quiet about "no_update_needed".
    void startUpChecksSilently()
    {
        QCOMPARE(beforeLicence_, QStringList());
        QCOMPARE(startRequests_, QStringList{QStringLiteral("GET ") + expectedTarget()});
        QVERIFY(startMessages_.isEmpty());
    }

    void requestAddressKeepsEachValueApart_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("expected");
        const QString q = QStringLiteral("/versionUpdateCheck/?version=1.0.10&stagecode=3&os=");
        QTest::newRow("plain") << "https://u.example"
                               << "WIndows"
                               << "https://u.example" + q + "WIndows";
        QTest::newRow("base with trailing slash") << "https://u.example/"
                                                  << "Linux"
                                                  << "https://u.example" + q + "Linux";
        QTest::newRow("query delimiters") << "https://u.example"
                                          << "Linux&stagecode=0#top"
                                          << "https://u.example" + q + "Linux%26stagecode%3D0%23top";
        QTest::newRow("plus and blank") << "https://u.example"
                                        << "Mac OS+X"
                                        << "https://u.example" + q + "Mac%20OS%2BX";
        QTest::newRow("percent and non-ASCII") << "https://u.example"
                                               << "W\u00edn%41"
                                               << "https://u.example" + q + "W%C3%ADn%2541";
    }
    void requestAddressKeepsEachValueApart()
    {
        QFETCH(QString, base);
        QFETCH(QString, os);
        QFETCH(QString, expected);
        const QString address = dw::updateCheckAddress(base, QStringLiteral("1.0.10"), 3, os);
        QCOMPARE(address, expected);
        // Parsed strictly, the address must hold exactly three items, and os must decode back to
        // the input.
        const QUrlQuery query(QUrl(address, QUrl::StrictMode));
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 3);
        QCOMPARE(query.queryItemValue(QStringLiteral("os"), QUrl::FullyDecoded), os);
        QCOMPARE(query.queryItemValue(QStringLiteral("stagecode"), QUrl::FullyDecoded), QStringLiteral("3"));
    }

    // The encoded value survives the network stack up to the service.
    void escapedValueReachesServiceUnchanged()
    {
        QNetworkAccessManager connection;
        bool fromMenu = false;
        // A stand-alone checker with its own connection, apart from the main window's.
        dw::UpdateChecker c(&connection, fromMenu);
        QSignalSpy ended(&c, &dw::UpdateChecker::checkEnded);
        c.CheckAppUpdate(dw::updateCheckAddress(base_, QStringLiteral("1.0.10"), 3, QStringLiteral("A&b=c+d #e")));
        QVERIFY(ended.wait(kWaitMs));
        // The service must see the same escaped target the address builder made, neither
        // re-encoded nor decoded on the way.
        QCOMPARE(seen(), QStringList{QStringLiteral(
                             "GET /versionUpdateCheck/?version=1.0.10&stagecode=3&os=A%26b%3Dc%2Bd%20%23e")});
    }

    void allowedAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        // Https to the built-in service host is allowed; so is http or https to a loopback host.
        // Everything else is refused.
        QTest::newRow("https, the built-in service") << QString::fromUtf8(dw::config::kUpdateServiceUrl) + "/x" << true;
        QTest::newRow("https, another remote host") << "https://updates.example.org/x" << false;
        QTest::newRow("https, look-alike of the built-in host")
            << "https://" + QUrl(QString::fromUtf8(dw::config::kUpdateServiceUrl)).host() + ".example.org/x" << false;
        QTest::newRow("https, 127.0.0.1") << "https://127.0.0.1:9/x" << true;
        QTest::newRow("http, 127.0.0.1") << "http://127.0.0.1:8080/x" << true;
        QTest::newRow("http, other 127/8 address") << "http://127.3.2.1/x" << true;
        QTest::newRow("http, localhost") << "http://LocalHost:9/x" << true;
        QTest::newRow("http, ::1") << "http://[::1]:9/x" << true;
        QTest::newRow("http, remote") << "http://dirkwell-app.firebaseio.com/x" << false;
        // A name that only starts like a loopback address, or a subdomain of localhost, is a
        // remote name.
        QTest::newRow("http, loopback-looking name") << "http://127.0.0.1.example.com/x" << false;
        QTest::newRow("http, localhost subdomain") << "http://localhost.example.com/x" << false;
        QTest::newRow("http, private address") << "http://192.168.1.1/x" << false;
        QTest::newRow("other scheme, loopback") << "ftp://127.0.0.1/x" << false;
        QTest::newRow("no host") << "https:///x" << false;
    }
    void allowedAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(dw::isAllowedUpdateAddress(QUrl(url, QUrl::StrictMode)), allowed);
    }

    void replyIsAnswered_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fromMenu");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("reported");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<bool>("fromMenuAfter");

        const QStringList none;
        const QStringList noUpdates{QStringLiteral("No updates available.")};
        // clang-format off
        QTest::newRow("service error, automatic") << QByteArray("update_check_error") << 200 << false << none << true << false << "" << "" << false;
        QTest::newRow("service error, menu keeps its flag") << QByteArray("update_check_error") << 200 << true << none << true << false << "" << "" << true;
        QTest::newRow("service error, mixed case") << QByteArray("Update_Check_ERROR") << 200 << false << none << true << false << "" << "" << false;
        QTest::newRow("service error under HTTP 404") << QByteArray("update_check_error") << 404 << false << none << true << false << "" << "" << false;
        // "no_update_needed" is silent on the automatic check and answered "No updates available."
        // from the menu, which then clears the flag.
        QTest::newRow("no update, automatic is silent") << QByteArray("no_update_needed") << 200 << false << none << false << false << "" << "" << false;
        QTest::newRow("no update, menu") << QByteArray("no_update_needed") << 200 << true << noUpdates << false << false << "" << "" << false;
        QTest::newRow("no update, capitals, menu") << QByteArray("NO_UPDATE_NEEDED") << 200 << true << noUpdates << false << false << "" << "" << false;
        QTest::newRow("service error under HTTP 500") << QByteArray("update_check_error") << 500 << false << none << true << false << "" << "" << false;
        // An HTTP error status is no answer, whatever its body says.
        QTest::newRow("no update under HTTP 500, menu") << QByteArray("no_update_needed") << 500 << true << none << false << false << "" << "" << true;
        QTest::newRow("HTML error page under HTTP 500") << QByteArray("<html><body><h1>500 Internal Server Error</h1></body></html>") << 500 << false << none << false << false << "" << "" << false;
        QTest::newRow("short error body under HTTP 503, menu") << QByteArray("Service Unavailable") << 503 << true << none << false << false << "" << "" << true;
        QTest::newRow("version reply under HTTP 404") << QByteArray("2.0|Faster search.") << 404 << false << none << false << false << "" << "" << false;
        // An empty body is no answer either.
        QTest::newRow("empty body, menu") << QByteArray() << 200 << true << none << false << false << "" << "" << true;
        QTest::newRow("empty body under HTTP 204") << QByteArray() << 204 << false << none << false << false << "" << "" << false;
        // The keyword counts only as the whole body; with a line break or a leading blank it is
        // shown word for word as a version.
        QTest::newRow("keyword with line break is a version") << QByteArray("no_update_needed\n") << 200 << true << none << false << true << "no_update_needed\n" << "" << true;
        QTest::newRow("keyword with leading blank is a version") << QByteArray(" no_update_needed") << 200 << false << none << false << true << " no_update_needed" << "" << false;
        QTest::newRow("newer version, automatic") << QByteArray("2.0.0|Faster search.") << 200 << false << none << false << true << "2.0.0" << "Faster search." << false;
        QTest::newRow("newer version, menu keeps its flag") << QByteArray("2.0.0|Faster search.") << 200 << true << none << false << true << "2.0.0" << "Faster search." << true;
        // Fields are split on '|': the first is the version, the second the explanation, and any
        // further field is ignored.
        QTest::newRow("no bar, empty explanation") << QByteArray("2.0.0") << 200 << false << none << false << true << "2.0.0" << "" << false;
        QTest::newRow("only the second field explains") << QByteArray("2.0.0|Faster.|extra") << 200 << false << none << false << true << "2.0.0" << "Faster." << false;
        // The body is decoded as UTF-8.
        QTest::newRow("UTF-8 explanation") << QString::fromUtf8("2.1|Schnellere Suche \u2013 f\u00fcr alle").toUtf8() << 200 << false << none << false << true << "2.1" << QString::fromUtf8("Schnellere Suche \u2013 f\u00fcr alle") << false;
        // clang-format on
    }
    void replyIsAnswered()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, fromMenu);
        QFETCH(QStringList, messages);
        QFETCH(bool, reported);
        QFETCH(bool, dialog);
        QFETCH(QString, version);
        QFETCH(QString, explanation);
        QFETCH(bool, fromMenuAfter);

        QVERIFY(service_.setReply(body, status));
        QVERIFY(runCheck(fromMenu));

        // Each check sends exactly one request to the expected target.
        QCOMPARE(seen(), QStringList{QStringLiteral("GET ") + expectedTarget()});
        QCOMPARE(fake_.messages, messages);
        QCOMPARE(sink_->reports.size(), reported ? 1 : 0);
        if (reported) {
            const testutil::Report &r = sink_->reports.first();
            QCOMPARE(r.kind, QStringLiteral("update_check_error"));
            // The report's context is the full request address.
            QCOMPARE(r.context, address());
            QCOMPARE(r.location, QStringLiteral("Window1.URLConnection2.ContentReceived"));
            QVERIFY(!r.hasError);
        }
        QCOMPARE(fake_.dialogs.size(), dialog ? 1 : 0);
        if (dialog) {
            const dw::DialogSpec &d = fake_.dialogs.first();
            QCOMPARE(d.icon, dw::DialogSpec::Icon::Note);
            QCOMPARE(d.title, QStringLiteral("Update Available"));
            QCOMPARE(d.message, QStringLiteral("A newer version of Dirkwell is available: ") + version);
            QCOMPARE(d.explanation, explanation);
            QCOMPARE(d.buttons, (QStringList{QStringLiteral("Update"), QStringLiteral("Not now")}));
        }
        // No address is opened because init() set the answer to "Not now".
        QVERIFY(fake_.urls.isEmpty()); // the dialog was answered "Not now"
        QCOMPARE(App().update_action_from_menu, fromMenuAfter);
    }

    // The service answers in a line: a longer reply is no answer of its own
    // and is dropped unread, and a "version" too long to be one is not shown.
    void longRepliesAndVersions_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // empty: no dialog
        QTest::addColumn<int>("explanationSize");
        const QString intro = QStringLiteral("A newer version of Dirkwell is available");
        // A 64-character version is shown; one of 65 is replaced by the sentence ending in "."
        // with no version.
        const QByteArray v64(64, '9');
        const QByteArray v65(65, '9');
        // 64 KiB is 65536 bytes. "2.0|" plus 65532 bytes is exactly the cap and is read, so the
        // explanation is 65532 long; one byte more is dropped with no dialog.
        const int cap = 64 * 1024;
        QTest::newRow("version of 64 characters") << v64 + "|x" << intro + ": " + v64 << 1;
        QTest::newRow("version of 65 characters") << v65 + "|x" << intro + "." << 1;
        QTest::newRow("reply of 64 KiB") << "2.0|" + QByteArray(cap - 4, 'e') << intro + ": 2.0" << cap - 4;
        QTest::newRow("reply a byte over 64 KiB") << "2.0|" + QByteArray(cap - 3, 'e') << "" << 0;
        QTest::newRow("reply of 4 MiB") << "2.0|" + QByteArray(4 << 20, 'e') << "" << 0;
    }
    void longRepliesAndVersions()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(int, explanationSize);
        QVERIFY(service_.setReply(body));
        QVERIFY(runCheck(true));
        QCOMPARE(fake_.dialogs.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty()) {
            QCOMPARE(fake_.dialogs.first().message, message);
            QCOMPARE(fake_.dialogs.first().explanation.size(), explanationSize);
        }
        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(sink_->reports.isEmpty());
        // A dropped reply still ends the check, so nothing is left waiting.
        QVERIFY(!checker(window())->isWaiting());
    }

    void dialogAnswer_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("Update opens the download page")
            << 0 << QStringList{QString::fromUtf8(dw::config::kDownloadUrl)};
        QTest::newRow("Not now changes nothing") << 1 << QStringList{};
    }
    void dialogAnswer()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, opened);
        fake_.dialogAnswer = answer;
        QVERIFY(service_.setReply("3.0|New look."));
        QVERIFY(runCheck(true));
        QCOMPARE(fake_.dialogs.size(), 1);
        QCOMPARE(fake_.urls, opened);
        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(sink_->reports.isEmpty());
        // Showing a dialog leaves the menu flag set.
        QVERIFY(App().update_action_from_menu);
    }

    // A check asked for while one waits sends nothing; the waiting reply
    // answers the menu's request too.
    void secondCheckWhileOneWaits()
    {
        // The held request stays unanswered; the guard releases it if the case fails early and is
        // dismissed once released normally.
        QVERIFY(service_.command(QStringLiteral("hold")));
        auto release = qScopeGuard([this] { service_.command(QStringLiteral("release")); });
        dw::UpdateChecker *c = checker(window());
        QSignalSpy ended(c, &dw::UpdateChecker::checkEnded);

        App().update_action_from_menu = false;
        window().CheckAppUpdate();
        QVERIFY(service_.waitForRequests(1));
        App().update_action_from_menu = true;
        window().CheckAppUpdate();
        // Only one reply hangs off the connection: the second call sent nothing.
        QCOMPARE(updateConnection()->findChildren<QNetworkReply *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

        release.dismiss();
        QVERIFY(service_.command(QStringLiteral("release")));
        // The reply may already be in while the release is acknowledged.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kWaitMs);
        QCOMPARE(fake_.messages, QStringList{QStringLiteral("No updates available.")});
        // The waiting reply answers the menu's call aloud and then clears the flag.
        QVERIFY(!App().update_action_from_menu);
        QCOMPARE(seen().size(), 1);
        QCOMPARE(ended.size(), 1);

        // And the connection serves the next check as usual.
        QVERIFY(runCheck(true));
        // One more "No updates available." makes two, so the connection still works.
        QCOMPARE(fake_.messages.size(), 2);
    }

    // A redirect is followed only on the service's own host; an answer from
    // anywhere else is no answer.
    void redirectStaysOnTheServiceHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("followed");
        QTest::newRow("another host") << "localhost" << false;
        QTest::newRow("same host and port") << "127.0.0.1" << true;
    }
    void redirectStaysOnTheServiceHost()
    {
        QFETCH(QString, host);
        QFETCH(bool, followed);
        QVERIFY(service_.setReply("9.9|Redirected."));
        QVERIFY(service_.command(QStringLiteral("redirect https://%1:%2/elsewhere").arg(host).arg(service_.port)));
        QVERIFY(runCheck(true));
        // The network stack may send a request again on a fresh connection;
        // what counts is whether the redirect was followed.
        const QStringList requests = seen();
        QVERIFY(requests.contains(QStringLiteral("GET ") + expectedTarget()));
        QCOMPARE(requests.contains(QStringLiteral("GET /elsewhere")), followed);
        QCOMPARE(fake_.dialogs.size(), followed ? 1 : 0);
        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(sink_->reports.isEmpty());
    }

    // A reply that trickles in is given up at the check's deadline, silently,
    // and the next check (here the menu's) is sent and answered.
    void tricklingReplyEndsAtTheDeadline()
    {
        dw::UpdateChecker *c = checker(window());
        // A 1 s deadline; the guard restores the normal timeout and stops the trickling.
        c->setDeadlineForTesting(1000);
        auto restore = qScopeGuard([this, c] {
            c->setDeadlineForTesting(dw::UpdateChecker::kTimeoutMs);
            service_.command(QStringLiteral("trickle -"));
        });
        // Two thousand bytes, 50 ms apart: far longer than the wait below.
        QVERIFY(service_.setReply("2.0|" + QByteArray(2000, 'e')));
        QVERIFY(service_.command(QStringLiteral("trickle 50")));
        QVERIFY(runCheck(false));
        QVERIFY(!c->isWaiting());
        QVERIFY(fake_.dialogs.isEmpty());
        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(sink_->reports.isEmpty());

        QVERIFY(service_.command(QStringLiteral("trickle -")));
        QVERIFY(service_.setReply("no_update_needed"));
        // Sent, not skipped as one waiting behind the first, and answered.
        QVERIFY(runCheck(true));
        // At least two, because the network stack may send a request again.
        QVERIFY(seen().size() >= 2);
        QCOMPARE(fake_.messages, QStringList{QStringLiteral("No updates available.")});
    }

    // The menu item sets the flag itself and is answered once.
    void menuCommandChecks()
    {
        window().show();
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        // The menu item is looked up by its name in the shared menu bar.
        QAction *item = MainMenuBar::instance().item(QStringLiteral("FileCheckforupdates"));
        QVERIFY(item);
        QSignalSpy ended(checker(window()), &dw::UpdateChecker::checkEnded);
        item->trigger();
        QVERIFY(ended.wait(kWaitMs));
        QCOMPARE(seen(), QStringList{QStringLiteral("GET ") + expectedTarget()});
        QCOMPARE(fake_.messages, QStringList{QStringLiteral("No updates available.")});
        // The menu item set the flag itself, and the "no update" answer cleared it.
        QVERIFY(!App().update_action_from_menu);
        window().hide();
    }

    // A window closed while its check waits takes the check with it.
    void windowGoneWhileWaiting()
    {
        // With notifications off, only the explicit call below sends a request.
        App().SetPref(QStringLiteral("update_notifications"), QStringLiteral("False"));
        QVERIFY(service_.setReply("2.0|Too late."));
        QVERIFY(service_.command(QStringLiteral("hold")));
        auto release = qScopeGuard([this] { service_.command(QStringLiteral("release")); });
        {
            Window1 w;
            App().update_action_from_menu = true;
            w.CheckAppUpdate();
            QVERIFY(service_.waitForRequests(1));
        }
        release.dismiss();
        QVERIFY(service_.command(QStringLiteral("release")));
        // Delivers whatever the release set off; nothing may be shown, since no checker is left to
        // take the reply.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(fake_.dialogs.isEmpty());
        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(sink_->reports.isEmpty());
    }

    void failureAfterSendingIsSilent_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("untrusted certificate, automatic") << false << true << false;
        QTest::newRow("untrusted certificate, menu") << false << true << true;
        QTest::newRow("nothing listening, menu") << true << false << true;
    }
    void failureAfterSendingIsSilent()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, listening);
        QFETCH(bool, fromMenu);
        auto restore = qScopeGuard([this] {
            setTrusted(cert_.certPem, true);
            // The guard restores trust, drops the kept connections and resets the address for
            // later cases.
            updateConnection()->clearConnectionCache();
            qputenv("DIRKWELL_UPDATE_URL", base_.toUtf8());
        });
        setTrusted(cert_.certPem, trusted);
        // A connection kept from a trusted exchange would skip the handshake.
        updateConnection()->clearConnectionCache();
        if (!listening) {
            // Listening and then closing yields a local port that nothing listens on any more.
            QTcpServer closed; // a port that was free a moment ago
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            qputenv("DIRKWELL_UPDATE_URL", QStringLiteral("https://127.0.0.1:%1").arg(port).toUtf8());
        }
        // Would show the dialog, had it arrived.
        QVERIFY(service_.setReply("9.9|Should not be seen."));
        QVERIFY(runCheck(fromMenu));

        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(fake_.dialogs.isEmpty());
        QVERIFY(sink_->reports.isEmpty());
        // The service sees no request: the handshake fails first, or the request goes to the
        // closed port.
        QVERIFY(seen().isEmpty());
        // A failure after sending is silent and leaves the menu flag as it was.
        QCOMPARE(App().update_action_from_menu, fromMenu);
    }

    // A reply that breaks off after its status is no answer, whatever its
    // status: half a body would read as a version.
    void replyCutOffIsSilent_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("after 200") << 200;
        QTest::newRow("after 500") << 500;
    }
    void replyCutOffIsSilent()
    {
        QFETCH(int, status);
        auto restore = qScopeGuard([this] { service_.command(QStringLiteral("cut -")); });
        QVERIFY(service_.setReply("no_update_needed", status));
        // Makes the service break the reply off; the guard's "cut -" turns this off again.
        QVERIFY(service_.command(QStringLiteral("cut 6")));
        QVERIFY(runCheck(true));
        QCOMPARE(seen(), QStringList{QStringLiteral("GET ") + expectedTarget()});
        QVERIFY(fake_.messages.isEmpty());
        QVERIFY(fake_.dialogs.isEmpty());
        QVERIFY(sink_->reports.isEmpty());
        QVERIFY(App().update_action_from_menu);
    }

    void failureWhileSending_data()
    {
        QTest::addColumn<QString>("base");
        // Each base is refused before sending, so the failure happens inside CheckAppUpdate
        // itself.
        QTest::newRow("plain http to a remote host") << "http://dirkwell-app.firebaseio.com";
        QTest::newRow("https to another host") << "https://updates.example.org";
        QTest::newRow("unknown scheme") << "ftp://127.0.0.1";
        QTest::newRow("no scheme") << "dirkwell-app.firebaseio.com";
        QTest::newRow("no host") << "https://:443";
    }
    void failureWhileSending()
    {
        QFETCH(QString, base);
        auto restore = qScopeGuard([this] { qputenv("DIRKWELL_UPDATE_URL", base_.toUtf8()); });
        qputenv("DIRKWELL_UPDATE_URL", base.toUtf8());
        App().update_action_from_menu = true;
        // No wait is needed: the failure is handled before this call returns.
        window().CheckAppUpdate();

        QCOMPARE(fake_.messages,
                 QStringList{QStringLiteral("Error conecting to the update server. Please contact support.")});
        QCOMPARE(sink_->reports.size(), 1);
        const testutil::Report &r = sink_->reports.first();
        QCOMPARE(r.kind, QStringLiteral("NetworkException"));
        // The report's context is the refused base followed by the usual target.
        QCOMPARE(r.context, base + expectedTarget());
        QCOMPARE(r.location, QStringLiteral("Window1.CheckAppUpdate"));
        // Unlike a service error, this report carries an error object of class NetworkException.
        QVERIFY(r.hasError);
        QCOMPARE(r.errorClass, QStringLiteral("NetworkException"));
        QVERIFY(!checker(window())->isWaiting());
        QVERIFY(App().update_action_from_menu);
        // The service saw nothing, and the menu flag survives the failure.
        QVERIFY(seen().isEmpty());
    }

    // The window's opening checks only while update notifications are on.
    void openingChecksWhenSwitchedOn_data()
    {
        QTest::addColumn<QString>("pref");
        QTest::addColumn<bool>("sends");
        QTest::newRow("True") << "True" << true;
        // The preference is read regardless of letter case; an empty value counts as off.
        QTest::newRow("true, other case") << "tRUE" << true;
        QTest::newRow("False") << "False" << false;
        QTest::newRow("empty") << "" << false;
    }
    void openingChecksWhenSwitchedOn()
    {
        QFETCH(QString, pref);
        QFETCH(bool, sends);
        App().SetPref(QStringLiteral("update_notifications"), pref);
        QVERIFY(service_.setReply("2.0|Automatic."));

        // A fresh window, whose showing performs the opening check.
        Window1 w;
        QSignalSpy ended(checker(w), &dw::UpdateChecker::checkEnded);
        w.show();
        // Lets the opening run before the outcome is checked.
        QCoreApplication::processEvents();
        if (sends) {
            QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, kWaitMs);
            QCOMPARE(seen(), QStringList{QStringLiteral("GET ") + expectedTarget()});
            QCOMPARE(fake_.dialogs.size(), 1);
        } else {
            QVERIFY(!checker(w)->isWaiting());
            QVERIFY(seen().isEmpty());
            QVERIFY(fake_.dialogs.isEmpty());
        }
        // The opening check never sets the menu flag.
        QVERIFY(!App().update_action_from_menu);
    }
};

int main(int argc, char **argv)
{
    App::Options options;
    options.openOnStart = false;
    // The App is built without opening at start; initTestCase opens it once the service and
    // certificate are ready.
    class App app(argc, argv, options);
    TstUpdateCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatecheck.moc"
