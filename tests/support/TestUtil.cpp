#include "support/TestUtil.h"

#include "app/ErrorReporting.h"
#include "app/Errors.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace testutil {

ReportSink::ReportSink()
{
    dw::setErrorHandler([this](const QString &kind, const QString &context, const QString &location,
                               const dw::Error *error) {
        reports.append({kind, context, location, error != nullptr, error ? error->className() : QString()});
    });
}

ReportSink::~ReportSink()
{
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
    c.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    c.certPem = readAll(c.certPath);
    return c;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace testutil
