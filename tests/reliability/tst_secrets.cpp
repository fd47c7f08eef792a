#include "ReliabilityFixture.h"
#include "services/SmtpTestServer.h"
#include "sync/FakeVeracross.h"

#include "BuildConfig.h"
#include "app/App.h"
#include "services/ErrorReportWindow.h"
#include "services/SmtpSender.h"
#include "support/FakePlatform.h"
#include "support/TestUtil.h"
#include "sync/CacheRefresh.h"
#include "ui/refresh/APIContainerControl.h"
#include "ui/setup/EULAWindow.h"

#include <QDirIterator>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace reliability;
using Outcome = dw::CacheRefresh::Outcome;

namespace {

// Everything printed through Qt's logging, from any thread (the mail goes
// out on a worker).
QMutex g_outputMutex;
QStringList g_output;
QtMessageHandler g_previousHandler = nullptr;
void captureOutput(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        const QMutexLocker lock(&g_outputMutex);
        g_output << text;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

QStringList capturedOutput()
{
    const QMutexLocker lock(&g_outputMutex);
    return g_output;
}

// A secret and the forms it could leak in.
struct Secret {
    QString name;
    QList<QByteArray> forms;
};

Secret secretOf(const QString &name, const QByteArray &utf8)
{
    Secret s{name,
             {utf8, utf8.toBase64(), utf8.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
              QUrl::toPercentEncoding(QString::fromUtf8(utf8))}};
    // As UTF-16, the way Qt holds text in memory, should a buffer ever be dumped.
    const QString text = QString::fromUtf8(utf8);
    s.forms << QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return s;
}

} // namespace

// A refresh that fails in several ways and an error report that is mailed,
// with a known API token and a known mail password: neither may appear in
// anything the program shows, logs, mails or stores, nor may the
// Authorization value travel anywhere but in its own header.
class TstSecrets : public QObject {
    Q_OBJECT
private:
    FakePlatform fake_;
    QTemporaryDir dir_;
    QTemporaryDir mailDir_;
    testutil::TestCert cert_;
    FakeVeracross school_;
    SmtpTestServer mail_;
    QList<Secret> secrets_;

    // Names the secret found in `data`, or returns empty. Base64 runs are
    // decoded and searched as well, so a secret wrapped in something longer
    // and then encoded (as in an Authorization value) is found too.
    QString leakIn(const QByteArray &data) const
    {
        for (const Secret &s : secrets_) {
            for (const QByteArray &form : s.forms) {
                if (!form.isEmpty() && data.contains(form))
                    return s.name;
            }
        }
        static const QRegularExpression run(QStringLiteral("[A-Za-z0-9+/_-]{16,}={0,2}"));
        const QString text = QString::fromLatin1(data);
        for (auto it = run.globalMatch(text); it.hasNext();) {
            const QByteArray encoded = it.next().captured().toLatin1();
            for (const auto option : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
                const QByteArray decoded = QByteArray::fromBase64(encoded, option);
                for (const Secret &s : secrets_) {
                    if (decoded.contains(s.forms.first()))
                        return s.name + QStringLiteral(" (Base64)");
                }
            }
        }
        return {};
    }

    Outcome refreshWith(const QString &fault)
    {
        if (!school_.setFault(fault))
            return Outcome::None;
        fake_.clock = QDateTime(QDate(2025, 4, 5), QTime(6, 7, 8));
        auto panel = std::make_unique<APIContainerControl>();
        panel->CallAPItoCache();
        return dw::CacheRefresh::instance().lastOutcome();
    }

private Q_SLOTS:
    void initTestCase()
    {
        g_previousHandler = qInstallMessageHandler(captureOutput);
        cert_ = testutil::makeTestCert(dir_.path());
        QVERIFY(cert_.ok);
        trustCertificate(cert_.certPath);
        QVERIFY(school_.start(QStringList{"--user", kUser, "--token", kToken, "--people", "200", "--courses", "1500",
                                          "--classes", "20", "--stall-seconds", "4"},
                              cert_.certPath, cert_.keyPath));
        qputenv("DIRKWELL_API_URL", school_.address().toUtf8());
        QVERIFY(mail_.start(mailDir_.path()));
        dw::SmtpSender::shared().setSettings(mail_.settings());

        const QByteArray authorization = (kUser + u':' + kToken).toUtf8().toBase64();
        const QByteArray builtInPassword = QByteArray::fromBase64(QByteArray(dw::config::kSmtpPasswordBase64));
        secrets_ = {secretOf(QStringLiteral("API token"), kToken.toUtf8()),
                    Secret{QStringLiteral("Authorization value"), {authorization}},
                    secretOf(QStringLiteral("mail password"), QByteArray(SmtpTestServer::kPassword)),
                    secretOf(QStringLiteral("built-in mail password"), builtInPassword)};

        App().setDataRoot(dir_.filePath(QStringLiteral("data")));
        App().Open();
        App().eulaWindow().hide();
        setRefreshPrefs();
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previousHandler);
        school_.stop();
    }

    void secretsStayWhereTheyBelong()
    {
        QStringList texts; // what the user is shown or the report holds
        const auto keepReport = [&texts] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *r = qobject_cast<ErrorReportWindow *>(w))
                    texts << r->reportText();
            }
        };

        // The token saved in the database, then kept in memory only.
        QCOMPARE(refreshWith(QString()), Outcome::Completed);
        QCOMPARE(refreshWith(QStringLiteral("drop@students#1")), Outcome::Failed);
        keepReport();
        QCOMPARE(refreshWith(QStringLiteral("html500@courses#2")), Outcome::Failed);
        keepReport();
        QCOMPARE(refreshWith(QStringLiteral("401@parents#1")), Outcome::Refused);
        dw::CacheRefresh::instance().setRequestTimeoutForTesting(2000);
        QCOMPARE(refreshWith(QStringLiteral("stall@courses#2")), Outcome::Failed);
        dw::CacheRefresh::instance().setRequestTimeoutForTesting(30000);
        keepReport();
        QCOMPARE(App().GetPref(QStringLiteral("api_token")), kToken); // saved, so the file holds it

        App().SetPref(QStringLiteral("save_api_token"), QStringLiteral("False"));
        App().api_token = kToken;
        QCOMPARE(refreshWith(QStringLiteral("wrongtypes@facstaff#1")), Outcome::Failed);
        keepReport();
        App().SetPref(QStringLiteral("save_api_token"), QStringLiteral("True"));
        QCOMPARE(fake_.logs.size(), 4);

        // The last report is mailed.
        QPointer<ErrorReportWindow> window = &App().errorReportWindow();
        const QString mailed = window->reportText();
        QVERIFY(!mailed.isEmpty());
        QSignalSpy finished(&dw::SmtpSender::shared(), &dw::SmtpSender::finished);
        window->PushButton1->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QVERIFY2(finished.at(0).at(1).toBool(), qPrintable(finished.at(0).at(2).toString()));
        QCOMPARE(mail_.messageCount(), 1);
        QCOMPARE(mail_.message(1).value(QStringLiteral("body")).toString(), mailed);

        // What the user sees, what is logged and printed.
        for (const QString &t : texts + fake_.logs + fake_.messages + capturedOutput())
            QVERIFY2(leakIn(t.toUtf8()).isEmpty(), qPrintable(leakIn(t.toUtf8()) + QStringLiteral(": ") + t.left(300)));

        // The mail as it arrived, on the wire and as read back; the server's
        // own record of the log-in is where the password belongs.
        const QByteArray raw = mail_.rawMessage(1);
        QVERIFY(!raw.isEmpty());
        QVERIFY2(leakIn(raw).isEmpty(), qPrintable(leakIn(raw)));
        QJsonObject meta = mail_.message(1);
        meta.remove(QStringLiteral("auth_password"));
        for (auto it = meta.begin(); it != meta.end(); ++it) {
            const QByteArray value = it.value().toVariant().toString().toUtf8();
            QVERIFY2(leakIn(value).isEmpty(), qPrintable(it.key()));
        }

        // The directory server saw the credentials in the Authorization
        // header of each request and nowhere else.
        const QString authorization = QStringLiteral("Basic ") + QString::fromLatin1(secrets_[1].forms.first());
        const QJsonArray requests = school_.requests();
        QVERIFY(requests.size() >= 10);
        for (const QJsonValue &r : requests) {
            const QJsonObject request = r.toObject();
            QVERIFY2(leakIn(request.value(QStringLiteral("path")).toString().toUtf8()).isEmpty(),
                     qPrintable(request.value(QStringLiteral("path")).toString()));
            const QJsonObject headers = request.value(QStringLiteral("headers")).toObject();
            int seen = 0;
            for (auto it = headers.begin(); it != headers.end(); ++it) {
                if (it.key().compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0) {
                    QCOMPARE(it.value().toString(), authorization);
                    ++seen;
                } else {
                    QVERIFY2(leakIn(it.key().toUtf8() + ": " + it.value().toString().toUtf8()).isEmpty(),
                             qPrintable(it.key()));
                }
            }
            QCOMPARE(seen, 1);
        }

        // Every byte the program keeps on disk: the file is encrypted.
        App().SetPref(QStringLiteral("api_token"), kToken);
        int files = 0;
        QDirIterator it(App().dataFolder(), QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString path = it.next();
            const QByteArray bytes = testutil::readAll(path);
            QVERIFY2(leakIn(bytes).isEmpty(), qPrintable(path + QStringLiteral(": ") + leakIn(bytes)));
            ++files;
        }
        QVERIFY(files >= 1);
        QCOMPARE(App().GetPref(QStringLiteral("api_token")), kToken);
    }
};

int main(int argc, char **argv)
{
    reliability::keepNetworkLocal();
    App::Options options;
    options.openOnStart = false;
    class App app(argc, argv, options);
    TstSecrets test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_secrets.moc"
