/*
 * Test helpers: one captures error reports for as long as a sink lives, others make and trust a
 * self-signed TLS certificate with the openssl command and read files raw, and one reruns a single
 * test case in a child process at a chosen font DPI. ReportSink installs the central error handler
 * on construction and removes it on destruction, so only one sink should be alive at a time.
 */
#include "support/TestUtil.h"

#include "base/ErrorReporting.h"
#include "base/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace testutil {

ReportSink::ReportSink()
{
    // The handler captures this, so reports that arrive after the sink is gone would reach a dead
    // object; errorClass is filled only when an error object came with the report.
    dw::setErrorHandler([this](const QString &kind, const QString &context, const QString &location,
                               const dw::Error *error) {
        reports.append({kind, context, location, error != nullptr, error ? error->className() : QString()});
    });
}

ReportSink::~ReportSink()
{
    // An empty function removes the handler rather than restoring any earlier one.
    dw::setErrorHandler({});
}

TestCert makeTestCert(const QString &dir)
{
    TestCert c;
    c.certPath = QDir(dir).filePath(QStringLiteral("cert.pem"));
    c.keyPath = QDir(dir).filePath(QStringLiteral("key.pem"));
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"), QStringLiteral("-keyout"), c.keyPath,
             QStringLiteral("-out"), c.certPath});
    p.waitForFinished(60000);
    // ok needs a normal exit with code 0 within the 60 second wait.
    c.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // Read even when ok is false; a missing file gives an empty array.
    c.certPem = readAll(c.certPath);
    return c;
}

void trustCertificate(const QString &certPath)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This adds to the process-wide default CA list rather than replacing it, and affects
    // connections that take the default configuration after this call.
    tls.addCaCertificates(QSslCertificate::fromPath(certPath));
    QSslConfiguration::setDefaultConfiguration(tls);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // An unreadable file and an empty file both give an empty array.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool passesAtFontDpi(const QString &testCase, int dpi)
{
    // Qt 6.4 leaves QT_FONT_DPI alone and turns a higher screen DPI into
    // a larger scale for everything; with that scaling off, a 144 DPI
    // screen gives text half as large again in the same window, as the
    // desktops' large-text settings do. The variable still tells the child
    // which size it runs at.
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("screen.json")));
    if (!dir.isValid() || !config.open(QIODevice::WriteOnly))
        return false;
    // Describes one 1280x800 offscreen screen whose logical DPI is dpi over a base of 96, so 144
    // scales text by 1.5.
    config.write(QStringLiteral(R"({"screens": [{"name": "large", "x": 0, "y": 0, "width": 1280, "height": 800, )"
                                R"("logicalDpi": %1, "logicalBaseDpi": 96, "dpr": 1}]})")
                     .arg(dpi)
                     .toUtf8());
    config.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform reads that screen from the file named after configfile=.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config.fileName());
    env.insert(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"), QStringLiteral("0"));
    env.insert(QStringLiteral("QT_FONT_DPI"), QString::number(dpi));
    child.setProcessEnvironment(env);
    // Forwarded channels make the child's output appear in this process's output.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // The child is this same test program, with the single argument selecting the "function:row"
    // case to run.
    child.start(QCoreApplication::applicationFilePath(), {testCase});
    // -1 waits without a time limit; a crash or a nonzero exit code gives false.
    return child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

int fontDpi()
{
    // Gives 0 both when the variable is unset and when it is not a number.
    return qEnvironmentVariableIntValue("QT_FONT_DPI");
}

} // namespace testutil
