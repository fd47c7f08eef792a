/*
 * Tests text folding, the splitting of typed text into words, the grouping of people by how their
 * names match, and the bold ranges marked in shown text. Folding runs on two paths:
 * TextFolder::fold on UTF-16 text and appendFolded on stored UTF-8 bytes. These must give the same
 * text, broken bytes included, because snapshots are built from the bytes while the shown text is
 * read from them. ForgivingQuery turns typed text into folded words. forgivingGroup and boldRanges
 * then work from those words, or from the typed text, against a person's names or the shown text.
 */
#include "search/ForgivingQuery.h"
#include "search/TextFolder.h"

#include <QtTest>

using dw::search::ForgivingGroup;
using dw::search::TextFolder;

using Ranges = QList<QPair<int, int>>;
// Lets ForgivingGroup be stored in a QTest data column and fetched back.
Q_DECLARE_METATYPE(ForgivingGroup)

class TstForgivingQuery : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Covers precomposed and decomposed accents, letters that have no decomposition, ligatures,
    // and case differences beyond ASCII.
    void folding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::newRow("Vietnamese, precomposed") << QStringLiteral("Nguyễn Văn An") << "nguyen van an";
        QTest::newRow("Vietnamese, decomposed") << QStringLiteral("Nguye\u0302\u0303n") << "nguyen";
        QTest::newRow("diaeresis") << QStringLiteral("Zoë") << "zoe";
        QTest::newRow("capitals beyond ASCII") << QStringLiteral("MÜLLER") << "muller";
        QTest::newRow("o with stroke") << QStringLiteral("Søren ØRSTED") << "soren orsted";
        QTest::newRow("sharp s, both cases") << QStringLiteral("Straße STRAẞE") << "strasse strasse";
        QTest::newRow("l with stroke, acute") << QStringLiteral("Łódź") << "lodz";
        QTest::newRow("d with stroke") << QStringLiteral("Đặng đ") << "dang d";
        QTest::newRow("ligatures") << QStringLiteral("Æsir Œuvre æ œ") << "aesir oeuvre ae oe";
        QTest::newRow("dotless and dotted i") << QStringLiteral("ılık İstanbul") << "ilik istanbul";
        // Letters with no Latin base are lowercased and lose their accents, but they are not
        // turned into Latin letters.
        QTest::newRow("Greek and Cyrillic cases") << QStringLiteral("ΣΟΦΊΑ Ёлка") << QStringLiteral("σοφια елка");
        QTest::newRow("letters without a base kept") << QStringLiteral("李 Þór") << QStringLiteral("李 þor");
        // The mathematical bold capital folds to a plain "a", while the emoji is kept as it is.
        QTest::newRow("outside the BMP") << QStringLiteral("a\U0001D400\U0001F600") << QStringLiteral("aa\U0001F600");
        // What compatibility decomposition and full case folding add.
        QTest::newRow("ligatures ﬁ, ﬂ, ﬀ") << QStringLiteral("ﬁﬂ Gruﬀydd") << "fifl gruffydd";
        QTest::newRow("full-width forms") << QStringLiteral("ＡＮＮＡ　Ｓｍｉｔｈ，Ｊｒ") << "anna smith,jr";
        QTest::newRow("e with acute, with circumflex and tilde")
            << QStringLiteral("É é ễ Ễ Nguye\u0302\u0303n") << "e e e e nguyen";
        QTest::newRow("ij, n preceded by apostrophe, circled digit") << QStringLiteral("Ĳssel ŉ ①") << "ijssel 'n 1";
        QTest::newRow("no-break space") << QStringLiteral("Anna\u00a0Lee") << "anna lee";
        QTest::newRow("typographic apostrophes") << QStringLiteral("O’Brien D‘Arcy O‛Neil Naʼe") << "o'brien d'arcy o'neil na'e";
        QTest::newRow("typographic quotes") << QStringLiteral("“Bob” „Bo“ ‟B”") << "\"bob\" \"bo\" \"b\"";
        QTest::newRow("ASCII punctuation kept") << QStringLiteral("O'Brien-Smith, Jr.") << "o'brien-smith, jr.";
        // NUL is turned into a blank rather than dropped, so the words on either side stay apart.
        QTest::newRow("NUL becomes a blank") << QStringLiteral("a") + QChar(0) + QStringLiteral("B") << "a b";
        // A byte-order mark, a soft hyphen and a zero-width joiner all disappear.
        QTest::newRow("invisible format characters dropped") << QStringLiteral("\uFEFFAn\u00adn\u200da") << "anna";
    }
    void folding()
    {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(TextFolder::fold(text), folded);
        // The load-time path over stored UTF-8 folds alike, twice over (cached).
        const QByteArray utf8 = text.toUtf8();
        TextFolder folder;
        // The second round goes through the same folder again, so anything it keeps between calls
        // must not change the result.
        for (int round = 0; round < 2; ++round) {
            std::string out;
            folder.appendFolded(std::string_view(utf8.constData(), size_t(utf8.size())), out);
            QCOMPARE(QString::fromStdString(out), folded);
        }
    }

    void brokenUtf8FoldsToReplacementCharacters()
    {
        TextFolder folder;
        std::string out;
        // The literal is split so that the B and the C, which are hex digits, are not read as part
        // of the escapes before them. The explicit length of 7 bytes covers the whole input.
        folder.appendFolded(std::string_view("A\x80"
                                             "B\xC3"
                                             "C\xE2\x82",
                                             7),
                            out);
        // Each bad byte becomes one U+FFFD, including both bytes of the cut-short sequence at the
        // end.
        QCOMPARE(QString::fromStdString(out), QStringLiteral("a\uFFFDb\uFFFDc\uFFFD\uFFFD"));
    }

    // The stored bytes are folded as UTF-8 when the snapshot is built, the
    // shown text as UTF-16 read from them: both must agree, or a row found
    // gets no bold part (or the reverse).
    void brokenUtf8FoldsAsTheShownText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Split for the same reason: the final B would otherwise continue the hex escape.
        QTest::newRow("lone continuation bytes") << QByteArray("A\x80\xBF" "B");
        QTest::newRow("three-byte lead, one continuation, then ASCII") << QByteArray("\xE2\x82X");
        QTest::newRow("four bytes cut short at the end") << QByteArray("x\xF0\x9F\x98");
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80z");
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
        QTest::newRow("lead byte before a letter beyond ASCII") << QByteArray("\xC3\xC3\xA9");
        QTest::newRow("U+FFFE kept") << QByteArray("\xEF\xBF\xBE");
    }
    // Compares the byte path with QString::fromUtf8 followed by fold, so appendFolded must replace
    // bad bytes exactly as fromUtf8 does.
    void brokenUtf8FoldsAsTheShownText()
    {
        QFETCH(QByteArray, bytes);
        TextFolder folder;
        std::string out;
        folder.appendFolded(std::string_view(bytes.constData(), size_t(bytes.size())), out);
        QCOMPARE(QString::fromStdString(out), TextFolder::fold(QString::fromUtf8(bytes)));
    }

    // `scan` is the index of the word the query scans by. The rows expect the longest word and the
    // first of equal ones: "an smith" gives 1, while "an" and "sm" give 0.
    void words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<int>("scan");
        QTest::newRow("blanks and commas") << "Smith, Anna" << QStringList{"smith", "anna"} << 0;
        QTest::newRow("runs of separators") << "  an ,, sm\t " << QStringList{"an", "sm"} << 0;
        QTest::newRow("longest word scanned") << "an smith" << QStringList{"an", "smith"} << 1;
        QTest::newRow("folded") << QStringLiteral("Müller ZOË") << QStringList{"muller", "zoe"} << 0;
        QTest::newRow("no-break space separates") << QStringLiteral("an\u00a0sm") << QStringList{"an", "sm"} << 0;
        QTest::newRow("a mark alone is no word") << QStringLiteral("\u0301 an") << QStringList{"an"} << 0;
        QTest::newRow("only separators") << " , " << QStringList{} << 0;
        QTest::newRow("wildcards are letters") << "a_b 100%" << QStringList{"a_b", "100%"} << 1;
        QTest::newRow("full-width and ligature typed") << QStringLiteral("Ｇｒｕﬀｙｄｄ ＡＮ") << QStringList{"gruffydd", "an"} << 0;
        QTest::newRow("typographic apostrophe typed") << QStringLiteral("o’brien") << QStringList{"o'brien"} << 0;
    }
    void words()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QFETCH(int, scan);
        const dw::search::ForgivingQuery query(text);
        QStringList got;
        for (const std::string &w : query.words())
            got << QString::fromStdString(w);
        QCOMPARE(got, words);
        QCOMPARE(query.empty(), words.isEmpty());
        // scanWord is checked only when words exist.
        if (!words.isEmpty())
            QCOMPARE(int(query.scanWord()), scan);
    }

    // Three groups are expected. LastNameIsAWord is chosen when a typed word equals the whole last
    // name. EveryWordStartsAName is chosen when each word starts some name part, including a part
    // after a blank, hyphen or apostrophe. Anything else falls to OtherMatch. For example, "smith"
    // against "Smithson" starts a name without equalling it, so that row expects
    // EveryWordStartsAName.
    void groups_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QString>("last");
        QTest::addColumn<ForgivingGroup>("group");
        using G = ForgivingGroup;
        QTest::newRow("last name is a word") << "smith anna"
                                             << "Anna"
                                             << ""
                                             << "Smith" << G::LastNameIsAWord;
        QTest::newRow("in any order") << "anna smith"
                                      << "Anna"
                                      << ""
                                      << "Smith" << G::LastNameIsAWord;
        QTest::newRow("folded last name")
            << "nguyen" << QStringLiteral("Văn An") << "" << QStringLiteral("Nguyễn") << G::LastNameIsAWord;
        QTest::newRow("last name beats a word found elsewhere") << "smith grade"
                                                                << "Anna"
                                                                << ""
                                                                << "Smith" << G::LastNameIsAWord;
        QTest::newRow("two prefixes") << "an sm"
                                      << "Anna"
                                      << ""
                                      << "Smith" << G::EveryWordStartsAName;
        QTest::newRow("prefix of the last name") << "smith"
                                                 << "Anna"
                                                 << ""
                                                 << "Smithson" << G::EveryWordStartsAName;
        QTest::newRow("whole first name") << "anna"
                                          << "Anna"
                                          << ""
                                          << "Smith" << G::EveryWordStartsAName;
        QTest::newRow("preferred name") << "bob jo"
                                        << "Robert"
                                        << "Bob"
                                        << "Jones" << G::EveryWordStartsAName;
        QTest::newRow("later part of a last name") << "berg"
                                                   << "Ann"
                                                   << ""
                                                   << "van der Berg" << G::EveryWordStartsAName;
        QTest::newRow("each part of a last name") << "van der berg"
                                                  << "Ann"
                                                  << ""
                                                  << "van der Berg" << G::EveryWordStartsAName;
        QTest::newRow("after a hyphen") << "marie"
                                        << "Ann-Marie"
                                        << ""
                                        << "Lee" << G::EveryWordStartsAName;
        QTest::newRow("after an apostrophe") << "brien"
                                             << "Pat"
                                             << ""
                                             << "O'Brien" << G::EveryWordStartsAName;
        QTest::newRow("after a typographic apostrophe") << "brien"
                                                        << "Pat"
                                                        << "" << QStringLiteral("O’Brien") << G::EveryWordStartsAName;
        QTest::newRow("last name through a ligature")
            << "gruffydd" << "Rhys" << "" << QStringLiteral("Gruﬀydd") << G::LastNameIsAWord;
        QTest::newRow("typographic apostrophe typed, plain stored")
            << QStringLiteral("O’Brien") << "Pat" << "" << "O'Brien" << G::LastNameIsAWord;
        QTest::newRow("no last name") << "an"
                                      << "Anna"
                                      << ""
                                      << "" << G::EveryWordStartsAName;
        QTest::newRow("inside a name") << "nna"
                                       << "Anna"
                                       << ""
                                       << "Smith" << G::OtherMatch;
        QTest::newRow("one word inside") << "anna mith"
                                         << "Anna"
                                         << ""
                                         << "Smith" << G::OtherMatch;
        QTest::newRow("after a letter") << "an" << QStringLiteral("Văn") << ""
                                        << "Lee" << G::OtherMatch;
        QTest::newRow("after a letter beyond ASCII") << "an" << QStringLiteral("Þan") << ""
                                                     << "Lee" << G::OtherMatch;
        QTest::newRow("word longer than the name") << "smithson"
                                                   << "Anna"
                                                   << ""
                                                   << "Smith" << G::OtherMatch;
    }
    void groups()
    {
        QFETCH(QString, typed);
        QFETCH(QString, first);
        QFETCH(QString, preferred);
        QFETCH(QString, last);
        QFETCH(ForgivingGroup, group);
        const dw::search::ForgivingQuery query(typed);
        // The names are folded first, as they are stored in a snapshot.
        const std::string f = TextFolder::fold(first).toStdString(), p = TextFolder::fold(preferred).toStdString(),
                          l = TextFolder::fold(last).toStdString();
        QCOMPARE(dw::search::forgivingGroup(query.words(), f, p, l), group);
        // Plain ASCII names may come as stored, in any letter case.
        const std::string rf = first.toStdString(), rp = preferred.toStdString(), rl = last.toStdString();
        // The check runs on the raw names too, but only when all three are plain text; accented
        // names always go through folding.
        if (TextFolder::isPlain(rf + rp + rl))
            QCOMPARE(dw::search::forgivingGroup(query.words(), rf, rp, rl), group);
    }

    // Each range is a start and a length in UTF-16 units of the shown text. In "Văn An Nguyễn",
    // "Nguyễn" starts at index 7, and since ễ is one unit its length is 6. A typed "e" therefore
    // marks only index 11.
    void boldParts_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("forgiving");
        QTest::addColumn<Ranges>("bold");
        const QString vietnamese = QStringLiteral("Văn An Nguyễn");
        QTest::newRow("exact: first occurrence, any case") << "Anna Smith (anna@x.org)"
                                                           << "ANNA" << false << Ranges{{0, 4}};
        QTest::newRow("exact: absent") << "Anna Smith"
                                       << "smith anna" << false << Ranges{};
        QTest::newRow("exact: accent not ignored") << QStringLiteral("Zoë Adams") << "zoe" << false << Ranges{};
        QTest::newRow("accented letters marked") << vietnamese << "nguyen" << true << Ranges{{7, 6}};
        QTest::newRow("a typed e marks the shown letter") << vietnamese << "e" << true << Ranges{{11, 1}};
        // Five letters and two combining marks give a length of 7.
        QTest::newRow("combining marks go with their letter")
            << QStringLiteral("Nguye\u0302\u0303n") << "nguye" << true << Ranges{{0, 7}};
        QTest::newRow("every word, in the shown order") << "Anna Smith (anna.smith@x.org)"
                                                        << "sm an" << true << Ranges{{0, 2}, {5, 2}};
        // A name part starting with the word wins over an earlier match inside a word, so index 7
        // is marked, not 2.
        QTest::newRow("name part start before the first occurrence") << "Joanna Annabel"
                                                                     << "anna" << true << Ranges{{7, 4}};
        QTest::newRow("anywhere when no part starts with it") << "Joanna Lee"
                                                              << "anna" << true << Ranges{{2, 4}};
        QTest::newRow("sharp s matched whole") << QStringLiteral("Straße") << "strasse" << true << Ranges{{0, 6}};
        QTest::newRow("half of a sharp s marks it") << QStringLiteral("Straße") << "stras" << true << Ranges{{0, 5}};
        // "anna" covers 0 to 4 and "nab" covers 2 to 5, so one range of 5 is left.
        QTest::newRow("overlapping words merged") << "Annabel"
                                                  << "anna nab" << true << Ranges{{0, 5}};
        QTest::newRow("a word not shown") << "Ann Lee"
                                          << "ann grade" << true << Ranges{{0, 3}};
        // The emoji takes two units and the blank one, so "Zoë" starts at 3.
        QTest::newRow("outside the BMP") << QStringLiteral("\U0001F600 Zoë") << "zoe" << true << Ranges{{3, 3}};
        // Through a ligature: the whole ligature is set for any part of it.
        const QString ligature = QStringLiteral("Rhys Gruﬀydd");
        // In "Rhys Gruﬀydd" the ﬀ ligature is one unit at index 8, so the whole name spans 7 units
        // from 5.
        QTest::newRow("ligature matched whole") << ligature << "gruffydd" << true << Ranges{{5, 7}};
        QTest::newRow("word ending inside a ligature") << ligature << "gruf" << true << Ranges{{5, 4}};
        QTest::newRow("word starting inside a ligature") << ligature << "fydd" << true << Ranges{{8, 4}};
        QTest::newRow("decomposed mark after the match") << QStringLiteral("Jose\u0301 Lee") << "jose" << true
                                                         << Ranges{{0, 5}};
        QTest::newRow("decomposed mark inside a word") << QStringLiteral("Zoe\u0308 Adams") << "zoe ad" << true
                                                       << Ranges{{0, 4}, {5, 2}};
        QTest::newRow("full-width shown") << QStringLiteral("ＡＮＮＡ Lee") << "anna" << true << Ranges{{0, 4}};
        QTest::newRow("plain apostrophe marks a typographic one") << QStringLiteral("Pat O’Brien") << "o'brien"
                                                                  << true << Ranges{{4, 7}};
        QTest::newRow("U+FEFF before a name") << QStringLiteral("\uFEFFAnna Lee") << "anna" << true << Ranges{{1, 4}};
    }
    // The third column chooses exact matching or forgiving matching.
    void boldParts()
    {
        QFETCH(QString, shown);
        QFETCH(QString, typed);
        QFETCH(bool, forgiving);
        QFETCH(Ranges, bold);
        QCOMPARE(dw::search::boldRanges(shown, typed, forgiving), bold);
    }
};

QTEST_GUILESS_MAIN(TstForgivingQuery)
#include "tst_forgivingquery.moc"
