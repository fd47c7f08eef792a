/*
 * Checks the pieces a refresh is built from, each on its own without a server: the request table
 * built from preferences, the two readers of numbers, the reading of page headers and rate limits,
 * the Basic authorization value, the checking of the API address and of its environment override,
 * the failure kinds of ApiClient, and the locale-dependent refresh time. Each check is
 * data-driven: a _data function lists rows, and the function of the same name fetches a row and
 * compares. Nothing is shared between tests except the API address variable, which its test
 * restores.
 */
#include "BuildConfig.h"
#include "sync/ApiClient.h"
#include "sync/RefreshTime.h"
#include "sync/RequestTable.h"

#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QtTest>
#include <limits>

using namespace dw;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

class TstRequestTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the facstaff roles, the alumni option, the graduation year and the alumni
    // entry expected; the student and parent options stay fixed.
    void tableFollowsPrefs_data()
    {
        QTest::addColumn<QString>("roles");
        QTest::addColumn<QString>("alumni");
        QTest::addColumn<QString>("year");
        QTest::addColumn<QString>("alumniEndpoint"); // empty: no alumni entry

        // An alumni option of zero, empty, unreadable or negative leaves the alumni entry out of
        // the table altogether.
        QTest::newRow("no alumni (default 0)") << "1,2"
                                               << "0"
                                               << "2015"
                                               << "";
        QTest::newRow("alumni empty") << "1,2"
                                      << ""
                                      << ""
                                      << "";
        QTest::newRow("alumni not a number") << "1,2"
                                             << "abc"
                                             << "2015"
                                             << "";
        QTest::newRow("alumni negative") << "1,2"
                                         << "-3"
                                         << ""
                                         << "";
        // The endpoint's option is the preference minus one (3 gives option=2, 1 gives 0), and the
        // year is added only when it is exactly four characters long.
        QTest::newRow("alumni 3, year 2015") << "1,2"
                                             << "3"
                                             << "2015"
                                             << "alumni.json?graduation_year=2015&option=2&count=1000";
        QTest::newRow("alumni 3, year 15") << "1,2"
                                           << "3"
                                           << "15"
                                           << "alumni.json?option=2&count=1000";
        QTest::newRow("alumni 3, no year") << "1,2"
                                           << "3"
                                           << ""
                                           << "alumni.json?option=2&count=1000";
        QTest::newRow("alumni 1, five-character year") << "1,2"
                                                       << "1"
                                                       << "20155"
                                                       << "alumni.json?option=0&count=1000";
        // Only the leading number of the preference is read, so "12 (all)" counts as 12 and gives
        // option=11.
        QTest::newRow("alumni 12 with trailing text") << "1,2"
                                                      << "12 (all)"
                                                      << ""
                                                      << "alumni.json?option=11&count=1000";
        // The year is not checked for digits: any four characters go into the address.
        QTest::newRow("any four characters count as a year") << "1,2"
                                                             << "2"
                                                             << "abcd"
                                                             << "alumni.json?graduation_year=abcd&option=1&count=1000";
        // The roles text goes into the facstaff address exactly as stored, blanks and ampersand
        // included.
        QTest::newRow("values as stored, not trimmed or encoded") << " 1, 2 &x"
                                                                  << "0"
                                                                  << ""
                                                                  << "";
    }
    void tableFollowsPrefs()
    {
        QFETCH(QString, roles);
        QFETCH(QString, alumni);
        QFETCH(QString, year);
        QFETCH(QString, alumniEndpoint);

        // The arguments are roles, student option, parent option, alumni option and graduation
        // year, in that order.
        const QList<RequestEntry> table =
            RequestTable::build({roles, QStringLiteral("2"), QStringLiteral("1"), alumni, year});
        QList<RequestEntry> expected = {
            {"facstaff", "facstaff.json?roles=" + roles + "&count=1000"},
            {"students", "students.json?option=2&count=1000"},
            {"parents", "parents.json?option=1&count=1000"},
        };
        if (!alumniEndpoint.isEmpty())
            expected.append(RequestEntry{"alumni", alumniEndpoint});
        // The alumni entry, when there is one, comes between parents and courses; courses and
        // classes always come last.
        expected.append(RequestEntry{"courses", "courses.json?&count=1000"});
        expected.append(RequestEntry{"classes", "classes.json?&count=1000"});
        QCOMPARE(table, expected);
    }

    // readWholeNumber reads a signed number at the start of the text, after blanks, and stops at
    // the first character that is not a digit. Text that does not start with a number gives 0, a
    // value too large for 64 bits gives the largest qint64, and only ASCII digits are read.
    void wholeNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("digits") << "2500" << qint64(2500);
        QTest::newRow("blanks around") << "  42 " << qint64(42);
        QTest::newRow("trailing text") << "4x" << qint64(4);
        QTest::newRow("fraction") << "2.9" << qint64(2);
        QTest::newRow("leading text") << "x4" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("negative") << "-7" << qint64(-7);
        QTest::newRow("plus") << "+7" << qint64(7);
        QTest::newRow("beyond 64 bits") << "99999999999999999999999" << std::numeric_limits<qint64>::max();
        QTest::newRow("arabic-indic digits are not digits here") << QString::fromUtf8("\u0661\u0662") << qint64(0);
    }
    void wholeNumbers()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QCOMPARE(readWholeNumber(text), value);
    }

    // readCount is stricter: after trimming blanks the whole text must be ASCII digits that fit in
    // 64 bits. Signs, separators, fractions, words, empty text and overflow all give no value,
    // shown here as -1.
    void serverCounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value"); // -1: not known
        QTest::newRow("digits") << "2500" << qint64(2500);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("blanks around") << " 42 " << qint64(42);
        QTest::newRow("thousands separator") << "1,530" << qint64(-1);
        QTest::newRow("negative") << "-1" << qint64(-1);
        QTest::newRow("plus") << "+7" << qint64(-1);
        QTest::newRow("words") << "many" << qint64(-1);
        QTest::newRow("trailing text") << "12abc" << qint64(-1);
        QTest::newRow("fraction") << "2.5" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("beyond 64 bits") << "99999999999999999999999" << qint64(-1);
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0662") << qint64(-1);
    }
    void serverCounts()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QCOMPARE(readCount(text).value_or(-1), value);
    }

    // Each row gives the response headers and the HTTP status, then what should be read from them;
    // -1 stands for no value.
    void pageHeaders_data()
    {
        QTest::addColumn<HeaderList>("headers");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<qint64>("total"); // -1: not known
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<qint64>("retryAfter"); // seconds; -1: none
        QTest::addColumn<qint64>("reset");      // seconds; -1: none
        QTest::addColumn<qint64>("remaining");  // -1: none

        QTest::newRow("normal page") << HeaderList{{"X-Total-Count", "2500"}, {"Status", "200 OK"}} << 200
                                     << qint64(2500) << "200 OK" << false << qint64(-1) << qint64(-1) << qint64(-1);
        // Header names match in any case, and a Status header starting with 401 means refused even
        // when the HTTP status is 200.
        QTest::newRow("names in any case")
            << HeaderList{{"x-total-count", "7"}, {"STATUS", "401 Unauthorized"}} << 200 << qint64(7)
            << "401 Unauthorized" << true << qint64(-1) << qint64(-1) << qint64(-1);
        QTest::newRow("401 status text in capitals")
            << HeaderList{{"Status", "401 UNAUTHORIZED"}} << 200 << qint64(-1) << "401 UNAUTHORIZED" << true
            << qint64(-1) << qint64(-1) << qint64(-1);
        QTest::newRow("404 status text in lower case")
            << HeaderList{{"status", "404 not found"}} << 200 << qint64(-1) << "404 not found" << true << qint64(-1)
            << qint64(-1) << qint64(-1);
        // With no Status header, refusal is decided by the HTTP status: 401 and 404 refuse, 403
        // does not.
        QTest::newRow("401 without a Status header")
            << HeaderList{} << 401 << qint64(-1) << "" << true << qint64(-1) << qint64(-1) << qint64(-1);
        QTest::newRow("404 without a Status header")
            << HeaderList{} << 404 << qint64(-1) << "" << true << qint64(-1) << qint64(-1) << qint64(-1);
        QTest::newRow("403 is not a refusal") << HeaderList{{"Status", "403 Forbidden"}} << 403 << qint64(-1)
                                              << "403 Forbidden" << false << qint64(-1) << qint64(-1) << qint64(-1);
        // Each response stands alone: nothing carries over from an earlier one.
        QTest::newRow("no headers: no total")
            << HeaderList{} << 200 << qint64(-1) << "" << false << qint64(-1) << qint64(-1) << qint64(-1);
        QTest::newRow("unreadable total is not known") << HeaderList{{"X-Total-Count", "many"}} << 200 << qint64(-1)
                                                       << "" << false << qint64(-1) << qint64(-1) << qint64(-1);
        QTest::newRow("total with a separator is not known")
            << HeaderList{{"X-Total-Count", "1,530"}} << 200 << qint64(-1) << "" << false << qint64(-1) << qint64(-1)
            << qint64(-1);
        // Qt joins a repeated header into one value.
        QTest::newRow("total sent twice, as Qt joins it")
            << HeaderList{{"X-Total-Count", "1000, 1530"}} << 200 << qint64(1530) << "" << false << qint64(-1)
            << qint64(-1) << qint64(-1);
        // When a header is sent twice, the later one is used, even if it is the smaller value.
        QTest::newRow("total sent twice, as two headers")
            << HeaderList{{"X-Total-Count", "1530"}, {"X-Total-Count", "1000"}} << 200 << qint64(1000) << "" << false
            << qint64(-1) << qint64(-1) << qint64(-1);
        // The Status value is also read from its last comma-separated part, so this refusal
        // followed by 200 OK is not a refusal.
        QTest::newRow("last Status wins") << HeaderList{{"Status", "401 Unauthorized, 200 OK"}} << 200 << qint64(-1)
                                          << "200 OK" << false << qint64(-1) << qint64(-1) << qint64(-1);
        // Names must match exactly; a longer name that starts with a known one is ignored.
        QTest::newRow("similar names do not count")
            << HeaderList{{"X-Total-Count-Estimate", "9"}, {"X-Status", "404 Not Found"}, {"Retry-After-Ms", "5"}}
            << 200 << qint64(-1) << "" << false << qint64(-1) << qint64(-1) << qint64(-1);
        // Rate limits; "now" is 2025-06-07 08:00:00 UTC.
        QTest::newRow("retry after seconds") << HeaderList{{"Retry-After", "3"}} << 429 << qint64(-1) << "" << false
                                             << qint64(3) << qint64(-1) << qint64(-1);
        // An HTTP date is turned into seconds from the fixed now that pageHeaders() passes:
        // 08:00:45 is 45 seconds later.
        QTest::newRow("retry after an HTTP date")
            << HeaderList{{"Retry-After", "Sat, 07 Jun 2025 08:00:45 GMT"}} << 429 << qint64(-1) << "" << false
            << qint64(45) << qint64(-1) << qint64(-1);
        // A date already past gives zero seconds rather than a negative wait.
        QTest::newRow("retry after a date gone by")
            << HeaderList{{"Retry-After", "Sat, 07 Jun 2025 07:00:00 GMT"}} << 429 << qint64(-1) << "" << false
            << qint64(0) << qint64(-1) << qint64(-1);
        QTest::newRow("retry after nonsense") << HeaderList{{"Retry-After", "soon"}} << 429 << qint64(-1) << "" << false
                                              << qint64(-1) << qint64(-1) << qint64(-1);
        // Remaining requests and reset time are read independently; a reset given as a small
        // number is taken as seconds.
        QTest::newRow("no requests left, reset in seconds")
            << HeaderList{{"X-Rate-Limit-Remaining", "0"}, {"X-Rate-Limit-Reset", "30"}} << 200 << qint64(-1) << ""
            << false << qint64(-1) << qint64(30) << qint64(0);
        // A reset this large is taken as a Unix time and turned into seconds from now, here 20.
        QTest::newRow("reset as a Unix time") << HeaderList{{"x-rate-limit-reset", "1749283220"}} << 200 << qint64(-1)
                                              << "" << false << qint64(-1) << qint64(20) << qint64(-1);
    }
    void pageHeaders()
    {
        QFETCH(HeaderList, headers);
        QFETCH(int, httpStatus);
        QFETCH(qint64, total);
        QFETCH(QString, status);
        QFETCH(bool, refused);
        QFETCH(qint64, retryAfter);
        QFETCH(qint64, reset);
        QFETCH(qint64, remaining);
        // "Now" is fixed in UTC, so the date-based waits above are exact.
        const PageHeaders h = PageHeaders::read(headers, QDateTime(QDate(2025, 6, 7), QTime(8, 0), Qt::UTC));
        QCOMPARE(h.totalCount.value_or(-1), total);
        QCOMPARE(h.status, status);
        QCOMPARE(h.refused(httpStatus), refused);
        QCOMPARE(h.retryAfterSeconds.value_or(-1), retryAfter);
        QCOMPARE(h.rateLimitResetSeconds.value_or(-1), reset);
        QCOMPARE(h.rateLimitRemaining.value_or(-1), remaining);
    }

    // The value is "Basic " followed by the base64 of user, colon and token in UTF-8, all on one
    // line.
    void authorizationIsOneLineOfUtf8()
    {
        // 58 bytes and more: long enough to be wrapped by line-oriented encoders.
        const QString user = QString::fromUtf8("api_usér");
        // The trailing blank is part of the token and has to survive encoding; é takes two bytes
        // in UTF-8.
        const QString token = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789 ");
        const QByteArray value = basicAuthorization(user, token);
        QVERIFY(value.startsWith("Basic "));
        QVERIFY(!value.contains('\n'));
        QVERIFY(!value.contains('\r'));
        // mid(6) skips "Basic "; aborting on decoding errors turns any stray character, such as a
        // line break, into an empty result that fails the comparison.
        const QByteArray decoded = QByteArray::fromBase64(value.mid(6), QByteArray::AbortOnBase64DecodingErrors);
        QCOMPARE(decoded, (user + u':' + token).toUtf8());
        QVERIFY(decoded.size() > 57);
    }

    // An address is accepted for https on any host and for http only on loopback names, with the
    // trailing slash dropped and the host in lower case. Addresses with credentials, a query,
    // another scheme or no scheme are refused.
    void apiBase_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::newRow("built-in") << "https://api.veracross.com" << true << "https://api.veracross.com"
                                  << "api.veracross.com";
        QTest::newRow("https any host, slash dropped")
            << "https://example.org:8443/" << true << "https://example.org:8443"
            << "example.org";
        QTest::newRow("http on loopback") << "http://127.0.0.1:5000" << true << "http://127.0.0.1:5000"
                                          << "127.0.0.1";
        QTest::newRow("http on localhost") << "http://LOCALHOST:5000/" << true << "http://localhost:5000"
                                           << "localhost";
        // The host is returned without the brackets that an IPv6 address has in the URL.
        QTest::newRow("http on ipv6 loopback") << "http://[::1]:5000" << true << "http://[::1]:5000"
                                               << "::1";
        QTest::newRow("http elsewhere") << "http://api.veracross.com" << false << ""
                                        << "";
        QTest::newRow("http on a private address") << "http://10.0.0.1:80" << false << ""
                                                   << "";
        QTest::newRow("http on a look-alike name") << "http://localhost.example.com" << false << ""
                                                   << "";
        QTest::newRow("other scheme") << "ftp://127.0.0.1" << false << ""
                                      << "";
        QTest::newRow("credentials in the address") << "https://u:p@example.org" << false << ""
                                                    << "";
        QTest::newRow("query") << "https://example.org/?a=1" << false << ""
                               << "";
        QTest::newRow("not an address") << "api.veracross.com" << false << ""
                                        << "";
    }
    void apiBase()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, address);
        QFETCH(QString, host);
        const ApiBase base = ApiBase::fromText(text);
        QCOMPARE(base.ok(), ok);
        if (ok) {
            QCOMPARE(base.address, address);
            QCOMPARE(base.host, host);
        } else {
            // A refused address is named in the error text, so the user sees what was rejected.
            QVERIFY(base.error.contains(text));
        }
    }

    // The environment may point the program at a test server on this
    // computer, never at another host: the credentials would go with it.
    void overrideOnlyForThisComputer_data()
    {
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("address"); // empty: refused
        QTest::newRow("not set: the built-in address") << "" << QString::fromUtf8(dw::config::kApiUrl);
        QTest::newRow("https on loopback") << "https://127.0.0.1:8443"
                                           << "https://127.0.0.1:8443";
        QTest::newRow("http on localhost") << "http://localhost:5000"
                                           << "http://localhost:5000";
        QTest::newRow("http on ipv6 loopback") << "http://[::1]:5000"
                                               << "http://[::1]:5000";
        QTest::newRow("https elsewhere") << "https://collector.example.org"
                                         << "";
        QTest::newRow("https, the real service by name") << "https://api.veracross.com"
                                                         << "";
        QTest::newRow("https on a private address") << "https://10.0.0.1"
                                                    << "";
        QTest::newRow("https on a look-alike name") << "https://localhost.example.com"
                                                    << "";
    }
    // An empty variable falls back to the built-in address; anything else must be a loopback name,
    // even over https, or it is refused with an error naming both the value and the variable.
    void overrideOnlyForThisComputer()
    {
        QFETCH(QString, override);
        QFETCH(QString, address);
        const QByteArray previous = qgetenv("DIRKWELL_API_URL");
        // Restores the variable's earlier value, so the test leaves the process environment as it
        // found it.
        auto restore = qScopeGuard([&previous] { qputenv("DIRKWELL_API_URL", previous); });
        qputenv("DIRKWELL_API_URL", override.toUtf8());
        const ApiBase base = ApiBase::current();
        QCOMPARE(base.ok(), !address.isEmpty());
        if (base.ok())
            QCOMPARE(base.address, address);
        else
            QVERIFY2(base.error.contains(override) && base.error.contains(QLatin1String("DIRKWELL_API_URL")),
                     qPrintable(base.error));
    }

    // An address that cannot form a request fails as InvalidRequest; a valid address where nobody
    // is listening fails as Network.
    void requestsThatCannotBeAnswered_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("failure");
        QTest::newRow("unknown scheme") << "ftp://127.0.0.1/demo/v2/x.json?page=1"
                                        << int(ApiResponse::Failure::InvalidRequest);
        QTest::newRow("no host") << "https:///demo/v2/x.json?page=1" << int(ApiResponse::Failure::InvalidRequest);
        QTest::newRow("nobody listening")
            << "http://127.0.0.1:1/demo/v2/x.json?page=1" << int(ApiResponse::Failure::Network);
    }
    void requestsThatCannotBeAnswered()
    {
        QFETCH(QString, address);
        QFETCH(int, failure);
        QNetworkAccessManager connection;
        ApiClient client(&connection, 5000);
        const ApiResponse r = client.get(address, basicAuthorization(QStringLiteral("u"), QStringLiteral("t")));
        QCOMPARE(int(r.failure), failure);
        // Every failure comes with a message and no body.
        QVERIFY(!r.errorMessage.isEmpty());
        QVERIFY(r.body.isEmpty());
    }

    // The connection handed to the client is deleted before the request; the test expects
    // Interrupted.
    void goneConnectionInterrupts()
    {
        auto *connection = new QNetworkAccessManager;
        ApiClient client(connection);
        delete connection;
        QCOMPARE(client.get(QStringLiteral("http://127.0.0.1:1/"), {}).failure, ApiResponse::Failure::Interrupted);
    }

    // The refresh time is the locale's short date followed by a medium time with seconds and no
    // time zone, in the locale's own order and hour format.
    void refreshTime_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("German") << "de_DE"
                                << "02.01.24 15:04:05";
        QTest::newRow("US English") << "en_US"
                                    << "1/2/24 3:04:05 PM";
        QTest::newRow("zone first (Chinese)") << "zh_CN"
                                              << "2024/1/2 15:04:05";
    }
    void refreshTime()
    {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        const QDateTime when(QDate(2024, 1, 2), QTime(15, 4, 5));
        QCOMPARE(formatRefreshTime(when, QLocale(locale)), text);
    }

    void mediumTimeHasSecondsAndNoZone_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("en_US") << "en_US";
        QTest::newRow("ko_KR") << "ko_KR";
        QTest::newRow("fa_IR (bracketed zone)") << "fa_IR";
        QTest::newRow("ja_JP") << "ja_JP";
        QTest::newRow("C") << "C";
    }
    // mediumTimeFormat must keep the seconds and drop the zone, including a zone that sits in
    // brackets, and leave no blanks at either end.
    void mediumTimeHasSecondsAndNoZone()
    {
        QFETCH(QString, locale);
        const QLocale l(locale);
        const QString format = mediumTimeFormat(l);
        // Seven seconds past 01:02 shows a seven only if seconds are shown.
        QVERIFY2(l.toString(QTime(1, 2, 7), format).contains(l.toString(7)), qPrintable(format));
        // 't' is Qt's format letter for the time zone; "()" is what would remain if only the zone
        // inside a bracket were removed.
        QVERIFY2(!format.contains(u't') && !format.contains(QLatin1String("()")), qPrintable(format));
        QCOMPARE(format, format.trimmed());
    }
};

QTEST_GUILESS_MAIN(TstRequestTable)
#include "tst_requesttable.moc"
