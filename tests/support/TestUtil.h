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
// Trusts that certificate for TLS in this process only.
void trustCertificate(const QString &certPath);

// Raw bytes of a file, for byte-for-byte comparisons.
QByteArray readAll(const QString &path);

// Runs `testCase` ("function:row") of this test program again in a child
// process whose screen has `dpi` dots per inch, so that text is drawn that
// much larger in windows of the same size, as a user with large text sees
// them (QT_FONT_DPI is set to `dpi` there); true when it passed there. Its
// output joins ours.
bool passesAtFontDpi(const QString &testCase, int dpi);
// The text size the program runs at: QT_FONT_DPI, or 0 when unset.
int fontDpi();

} // namespace testutil
