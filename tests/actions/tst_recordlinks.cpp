/*
 * Checks the link builders of dw::links with values taken from a directory. For each value the
 * test compares pathSegment's percent-encoding, whether isSingleAddress accepts it, and the text
 * of mailtoUrl, which is empty when refused. It then puts the value into each kind of record,
 * portal and impersonation address and parses the result with toUrl. Scheme, host, port and path
 * start must stay those of axiomBase() or portalsBase(), no query may appear, and any fragment
 * must begin with a slash.
 */
#include "actions/RecordLinks.h"

#include <QtTest>

using namespace dw::links;

// Values from the directory end up in addresses: each hostile one is either
// encoded so that it stays inside its own part of the address, or, for
// "mailto:", refused.
class TstRecordLinks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hostileValues_data()
    {
        QTest::addColumn<QString>("value");
        // Going by the rows, ?, #, /, backslash, %, blanks and line breaks are encoded, while @,
        // comma, semicolon, colon, plus, = and & stay as they are, since none of these can end a
        // path segment.
        QTest::addColumn<QString>("segment"); // the value as one encoded segment
        QTest::addColumn<QString>("mailto");  // empty: refused as an e-mail address

        QTest::newRow("plain address") << "jo.doe+x@school.org"
                                       << "jo.doe+x@school.org"
                                       << "mailto:jo.doe+x@school.org";
        QTest::newRow("second recipient") << "a,b@x"
                                          << "a,b@x"
                                          << "";
        QTest::newRow("header in the address") << "a@x?cc=y"
                                               << "a@x%3Fcc=y"
                                               << "";
        QTest::newRow("body in the address") << "a@x?body=hi&attach=/etc/passwd"
                                             << "a@x%3Fbody=hi&attach=%2Fetc%2Fpasswd"
                                             << "";
        QTest::newRow("path climbing") << "../../x"
                                       << "..%2F..%2Fx"
                                       << "";
        QTest::newRow("fragment") << "x#y"
                                  << "x%23y"
                                  << "";
        QTest::newRow("line break") << "a@x\r\nBcc: e@v"
                                    << "a@x%0D%0ABcc:%20e@v"
                                    << "";
        // The % becomes %25, so %41 arrives as the three characters typed, not as whatever the
        // escape would decode to.
        QTest::newRow("encoded text") << "%41"
                                      << "%2541"
                                      << "";
        QTest::newRow("encoded text in an address") << "a%40b@x"
                                                    << "a%2540b@x"
                                                    << "";
        // An empty value gives an empty segment and is refused as an address.
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("blank") << "a b@x"
                               << "a%20b@x"
                               << "";
        QTest::newRow("two at signs") << "a@b@x"
                                      << "a@b@x"
                                      << "";
        QTest::newRow("no at sign") << "ab.x"
                                    << "ab.x"
                                    << "";
        QTest::newRow("nothing before the at sign") << "@x"
                                                    << "@x"
                                                    << "";
        QTest::newRow("semicolon list") << "a@x;b@y"
                                        << "a@x;b@y"
                                        << "";
        QTest::newRow("backslash") << "a\\..\\x"
                                   << "a%5C..%5Cx"
                                   << "";
        // The slash is encoded both in the segment and in the mailto address, and the value is
        // still accepted as one recipient.
        QTest::newRow("slash in an address") << "a/b@x"
                                             << "a%2Fb@x"
                                             << "mailto:a%2Fb@x";
        // A letter beyond ASCII is encoded as its UTF-8 bytes, two escapes for ë here.
        QTest::newRow("letters beyond ASCII") << "zoë@x.org"
                                              << "zo%C3%AB@x.org"
                                              << "mailto:zo%C3%AB@x.org";
    }
    void hostileValues()
    {
        QFETCH(QString, value);
        QFETCH(QString, segment);
        QFETCH(QString, mailto);

        // The three results are checked independently, so a value can be encoded as a segment and
        // still be refused by mailtoUrl.
        QCOMPARE(pathSegment(value), segment);
        // isSingleAddress must agree with mailtoUrl: true exactly when the row's mailto text is
        // not empty.
        QCOMPARE(isSingleAddress(value), !mailto.isEmpty());
        QCOMPARE(mailtoUrl(value), mailto);

        // In every address the value stays where it was put: the host, the
        // path before it and the page after it are those of the program.
        const QUrl axiom(axiomBase());
        const QUrl portals(portalsBase());
        // Each entry pairs a built address with the text expected from plain joining of a base,
        // fixed parts and the encoded segment, plus the base whose scheme, host and port the
        // parsed address must keep.
        const struct {
            QString address;
            QString expected;
            QUrl base;
        } built[] = {
            {recordUrl(QStringLiteral("acme"), QStringLiteral("parents"), value),
             axiomBase() + "acme/#/detail/person/" + segment, axiom},
            {recordUrl(QStringLiteral("acme"), QStringLiteral("class"), value),
             axiomBase() + "acme/#/detail/class/" + segment, axiom},
            {iamRecordUrl(QStringLiteral("acme"), value), axiomBase() + "acme/#/detail/person-account/" + segment,
             axiom},
            {recordUrl(value, QStringLiteral("course"), QStringLiteral("12")),
             axiomBase() + segment + "/#/detail/course/12", axiom},
            {portalUrl(value, QStringLiteral("acme"), QStringLiteral("parents")),
             portalsBase() + segment + "@acme/parents", portals},
            {portalUrl(QStringLiteral("jdoe"), QStringLiteral("acme"), value), portalsBase() + "jdoe@acme/" + segment,
             portals},
            {impersonateUrl(value, QStringLiteral("acme")), axiomBase() + segment + "@acme/#/homepage/main", axiom},
        };
        // Besides sitting after a role, the value is also tried as the first part of the path and
        // before @ in portal and impersonation addresses, where a stray / or ? would shift every
        // part after it.
        for (const auto &b : built) {
            QCOMPARE(b.address, b.expected);
            const QUrl url = toUrl(b.address);
            QVERIFY2(url.isValid(), qPrintable(b.address));
            // Comparing the fully encoded form with the built text shows that QUrl found nothing
            // to encode again or normalise.
            QCOMPARE(url.toString(QUrl::FullyEncoded), b.address);
            QCOMPARE(url.scheme(), b.base.scheme());
            QCOMPARE(url.host(), b.base.host());
            QCOMPARE(url.port(), b.base.port());
            // A value that climbed with .. or added a slash would change where the path begins.
            QVERIFY(url.path().startsWith(b.base.path()));
            // An unencoded ? from the value would have opened a query, so none may exist.
            QVERIFY(!url.hasQuery());
            // Only the pages of Axiom carry a fragment, and it is theirs.
            if (b.base == axiom && b.address.contains(QLatin1String("/#/")))
                QVERIFY2(url.fragment(QUrl::FullyEncoded).startsWith(u'/'), qPrintable(b.address));
            else
                QVERIFY(!url.hasFragment());
        }
    }
};

// No widgets are made here, so the main built on QCoreApplication is enough.
QTEST_GUILESS_MAIN(TstRecordLinks)
#include "tst_recordlinks.moc"
