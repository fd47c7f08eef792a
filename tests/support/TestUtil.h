#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testutil {

// Captures every report passed to the central error handler.
struct Report {
    QString kind, context, location;
    bool hasError = false;
    QString errorClass;
};

class ReportSink {
public:
    ReportSink();
    ~ReportSink();
    QList<Report> reports;
};

// A self-signed certificate for "localhost" and 127.0.0.1, made with openssl.
struct TestCert {
    QString certPath;
    QString keyPath;
    QByteArray certPem;
    bool ok = false;
};
TestCert makeTestCert(const QString &dir);

// Raw bytes of a file, for byte-for-byte comparisons.
QByteArray readAll(const QString &path);

} // namespace testutil
