#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dw::search {

// The typed text of a forgiving search: words split on blanks and commas,
// each folded (TextFolder). A record matches when it holds every word, in
// any order.
class ForgivingQuery {
public:
    explicit ForgivingQuery(const QString &text);

    bool empty() const { return words_.empty(); }
    // Folded UTF-8, none empty.
    const std::vector<std::string> &words() const { return words_; }
    // The longest word: the one the fewest rows hold.
    size_t scanWord() const { return scan_; }

private:
    std::vector<std::string> words_;
    size_t scan_ = 0;
};

// Ranking groups of a forgiving search, best first.
enum ForgivingGroup : uint8_t {
    LastNameIsAWord = 0,
    EveryWordStartsAName = 1,
    OtherMatch = 2,
    ForgivingGroupCount = 3
};

// Whether `word` occurs in `name` at the start of a name part: at the
// beginning or after an ASCII character that is neither letter nor digit
// (a blank, hyphen, apostrophe, ...). The word is folded; the name folded
// too, except that its ASCII letters may be in either case (plain ASCII
// names are read as stored).
bool startsNamePart(std::string_view name, std::string_view word);

// The group of a person who holds every word: the last name equals one of
// them; or each word starts a part of the first, preferred or last name;
// or neither. Words and names as for startsNamePart; an absent name is
// empty.
ForgivingGroup forgivingGroup(const std::vector<std::string> &words, std::string_view first, std::string_view preferred,
                              std::string_view last);

// The parts of a shown row text to set in bold, as (start, length) in
// UTF-16 units, sorted and not overlapping. Exact: the first occurrence of
// the typed text, ignoring letter case. Forgiving: for every word the
// characters it matched, at the start of a name part where it occurs there,
// otherwise its first occurrence; mapped back through the folding, so an
// "e" typed marks the "ễ" shown.
QList<QPair<int, int>> boldRanges(const QString &shown, const QString &typed, bool forgiving);

} // namespace dw::search
