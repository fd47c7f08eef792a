#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dw::search {

// SQLite without ICU folds ASCII letters only, in LIKE and in LOWER().
inline char foldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c;
}
std::string foldAscii(std::string_view text);

// A value or pattern as LIKE compares it: ASCII letters folded, and U+FFFE
// and U+FFFF read as U+FFFD (SQLite decodes all three to the same value).
// Lengths stay the same.
void foldLikeInPlace(std::string &text);
std::string foldLike(std::string_view text);

// First occurrence of needle in hay, or nullptr; like memmem, with a fast
// path for the short needles that typing produces. Kept because it earns
// its place: over the names of 100,000 and 1,000,000 people bench_search's
// `find` rows show it 1.3-6x faster than glibc's memmem and than
// std::string_view::find for needles of 2 and 5 letters.
const char *findBytes(const char *hay, size_t hayLen, const char *needle, size_t needleLen);

// LIKE compares C strings: a value ends at its first NUL byte.
inline std::string_view likeView(std::string_view text)
{
    const size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// The pattern "%" + text + "%" with SQLite's LIKE rules and no ESCAPE:
// "%" in the text matches any run of characters, "_" exactly one UTF-8
// character, ASCII letters match either case, every other byte itself.
// Haystacks are passed already folded (foldLike) and cut at NUL (likeView).
class ContainsPattern {
public:
    explicit ContainsPattern(std::string_view text);

    // Empty text or only "%": any non-NULL value matches.
    bool matchesAll() const { return segments_.empty(); }
    // No wildcard at all: the pattern is a substring test for plainNeedle().
    bool isPlain() const { return plain_; }
    const std::string &plainNeedle() const { return segments_.front().text; }

    bool matches(std::string_view folded) const;

    // The longest run of plain characters in the text: every match holds
    // it, so it serves as a quick filter. Empty when there is none.
    const std::string &longestLiteral() const { return longestLiteral_; }

private:
    struct Segment {
        std::string text; // folded; '_' stands for one character
        bool anyOne = false;
    };
    static bool matchAt(const std::string &segment, std::string_view h, size_t at, size_t *end);

    std::vector<Segment> segments_;
    std::string longestLiteral_;
    bool plain_ = false;
};

} // namespace dw::search

namespace dw::search {

// SQLite's own LIKE (no ESCAPE, ASCII letters in either case) on C strings,
// step for step: the reference for texts the fast matcher does not model (a
// NUL ends the pattern, and after "%" a character below U+0081 is looked
// for byte by byte, so U+0080 matches inside another character).
bool sqliteLike(const char *pattern, const char *value);

} // namespace dw::search
