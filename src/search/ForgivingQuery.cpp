/*
 * Splits typed text into folded words, ranks people who hold every word into groups by how those
 * words meet their names, and maps the matched words back onto the shown text to set them in bold.
 * The name comparisons fold only ASCII on the name side, because plain names are kept as stored,
 * and expect the words to be folded already.
 */
#include "search/ForgivingQuery.h"

#include "search/LikeMatch.h"
#include "search/TextFolder.h"

#include <algorithm>

namespace dw::search {

namespace {

// Typed words, folded; a NUL separates words too, as it folds to a blank.
QStringList foldedWords(const QString &text)
{
    QStringList words;
    QString word;
    // A word that folds to nothing is dropped, so the list never holds an empty word.
    auto flush = [&] {
        if (!word.isEmpty()) {
            QString folded = TextFolder::fold(word);
            if (!folded.isEmpty())
                words << folded;
        }
        word.clear();
    };
    for (const QChar c : text) {
        // Example: "Lee, Ann" gives the folded "Lee" and "Ann"; runs of separators give no empty
        // words.
        if (c.isSpace() || c == u',' || c.isNull())
            flush();
        else
            word += c;
    }
    flush();
    return words;
}

inline bool isNameSeparator(char16_t c)
{
    // Only ASCII non-alphanumerics separate, so any non-ASCII unit, such as an accented letter,
    // counts as part of a word.
    return c < 0x80 && !((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'));
}

// Start of `word` in `text` at a name part's start, else anywhere; -1 when absent.
qsizetype findPreferringStarts(const QString &text, const QString &word)
{
    qsizetype first = -1;
    // Steps one past each hit so that overlapping occurrences are tried; the first one at a part
    // start wins, otherwise the earliest.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        if (at == 0 || isNameSeparator(text[at - 1].unicode()))
            return at;
        if (first < 0)
            first = at;
    }
    return first;
}

bool equalsFolded(std::string_view name, std::string_view word)
{
    if (name.size() != word.size())
        return false;
    for (size_t k = 0; k < name.size(); ++k) {
        if (foldAscii(name[k]) != word[k])
            return false;
    }
    return true;
}

} // namespace

ForgivingQuery::ForgivingQuery(const QString &text)
{
    for (const QString &w : foldedWords(text)) {
        words_.push_back(w.toStdString());
        // Only a strictly longer word replaces scan_, so among words of equal length the earliest
        // is kept.
        if (words_.back().size() > words_[scan_].size())
            scan_ = words_.size() - 1;
    }
}

bool startsNamePart(std::string_view name, std::string_view word)
{
    // Names are short: a plain loop beats a search call per start.
    const size_t n = name.size(), m = word.size();
    // Example: in "Mary-Jo" with word "jo", positions 1 to 4 are skipped, and at 5 the preceding
    // '-' is a separator, so the comparison runs there.
    for (size_t at = 0; at + m <= n; ++at) {
        if (at > 0 && !isNameSeparator(static_cast<unsigned char>(name[at - 1])))
            continue;
        size_t k = 0;
        while (k < m && foldAscii(name[at + k]) == word[k])
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

ForgivingGroup forgivingGroup(const std::vector<std::string> &words, std::string_view first, std::string_view preferred,
                              std::string_view last)
{
    bool allStart = true;
    for (const std::string &w : words) {
        // A last name equal to any word decides at once; after the first word that starts no name
        // part, later words are checked only against the last name.
        if (equalsFolded(last, w))
            return LastNameIsAWord;
        if (allStart)
            allStart = startsNamePart(first, w) || startsNamePart(preferred, w) || startsNamePart(last, w);
    }
    return allStart ? EveryWordStartsAName : OtherMatch;
}

QList<QPair<int, int>> boldRanges(const QString &shown, const QString &typed, bool forgiving)
{
    QList<QPair<int, int>> ranges;
    if (!forgiving) {
        // Marks only the first occurrence of the whole typed text, ignoring letter case; empty
        // typed text marks nothing.
        const qsizetype at = typed.isEmpty() ? -1 : shown.indexOf(typed, 0, Qt::CaseInsensitive);
        if (at >= 0)
            ranges.append({int(at), int(typed.size())});
        return ranges;
    }
    std::vector<int> from, to;
    const QString folded = TextFolder::fold(shown, &from, &to);
    for (const QString &word : foldedWords(typed)) {
        const qsizetype at = findPreferringStarts(folded, word);
        if (at < 0)
            continue;
        // from and to map folded positions back to shown UTF-16 units, so the range runs from the
        // start of the first matched unit to the end of the last one.
        const int start = from[size_t(at)], end = to[size_t(at + word.size() - 1)];
        ranges.append({start, end - start});
    }
    // Sorted and merged, so that each character is set once.
    std::sort(ranges.begin(), ranges.end());
    QList<QPair<int, int>> merged;
    for (const auto &r : std::as_const(ranges)) {
        // Touching or overlapping ranges merge: (0,3) and (2,4) become (0,6), and (0,3) and (3,2)
        // become (0,5).
        if (!merged.isEmpty() && r.first <= merged.back().first + merged.back().second) {
            auto &last = merged.back();
            last.second = std::max(last.first + last.second, r.first + r.second) - last.first;
        } else {
            merged.append(r);
        }
    }
    return merged;
}

} // namespace dw::search
