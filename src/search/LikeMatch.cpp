/*
 * Matches text against SQLite's LIKE rules, both quickly for contains searches and step by step as
 * a reference. Text is first folded with foldLike, so that ASCII case and U+FFFE/U+FFFF
 * differences vanish without changing length. ContainsPattern splits a pattern at "%" into
 * segments. matches() then finds each segment after the previous one, using findBytes for segments
 * without "_" and matchAt, which walks UTF-8 characters, for the rest. sqliteLike decodes pattern
 * and value with readUtf8 and recurses at every "%".
 */
#include "search/LikeMatch.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dw::search {

namespace {

// True for bytes 10xxxxxx (0x80 to 0xBF), which only continue a character: 0xA9 & 0xC0 gives 0x80,
// while 0xC3 gives 0xC0.
inline bool isContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

const char *findBytes(const char *hay, size_t hayLen, const char *needle, size_t needleLen)
{
    if (needleLen == 0)
        return hay;
    if (needleLen > hayLen)
        return nullptr;
    if (needleLen == 1)
        return static_cast<const char *>(std::memchr(hay, needle[0], hayLen));
    size_t i = 0;
#if defined(__SSE2__)
    // Compare the needle's first and last byte at 16 positions at once and
    // check the rest only where both agree.
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[needleLen - 1]);
    // The bound keeps the second load, whose last byte is at i + needleLen + 14, inside hay; any
    // tail shorter than a full block falls to the plain search below.
    for (; i + needleLen + 15 <= hayLen; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hay + i + needleLen - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            // Lowest set bit first, so the leftmost candidate in a block is returned first; the
            // first and last bytes already agree, so only the needleLen - 2 bytes between them are
            // compared, none for a two-byte needle.
            const unsigned bit = unsigned(__builtin_ctz(mask));
            if (std::memcmp(hay + i + bit + 1, needle + 1, needleLen - 2) == 0)
                return hay + i + bit;
            mask &= mask - 1;
        }
    }
#endif
    // Every start before i was checked in the blocks above, so the tail alone decides the answer.
    const std::string_view rest(hay + i, hayLen - i);
    const size_t at = rest.find(std::string_view(needle, needleLen));
    return at == std::string_view::npos ? nullptr : rest.data() + at;
}

std::string foldAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = foldAscii(c);
    return out;
}

void foldLikeInPlace(std::string &text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        char &c = text[i];
        c = foldAscii(c);
        // EF BF BE / EF BF BF (U+FFFE, U+FFFF) become EF BF BD (U+FFFD).
        if (c == '\xEF' && i + 2 < text.size() && text[i + 1] == '\xBF' &&
            (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            // Only the last byte changes, so the length stays; i += 2 steps over bytes that are
            // not ASCII letters and need no folding.
            text[i + 2] = '\xBD';
            i += 2;
        }
    }
}

std::string foldLike(std::string_view text)
{
    std::string out(text);
    foldLikeInPlace(out);
    return out;
}

ContainsPattern::ContainsPattern(std::string_view rawText)
{
    const std::string text = foldLike(rawText);
    // Runs of "%" split the text into segments that must occur in order
    // without overlapping; the leftmost occurrence of each is always a safe
    // choice because a segment spans a fixed number of characters.
    bool wildcard = false;
    std::string current;
    bool currentAnyOne = false;
    auto flush = [&] {
        if (!current.empty())
            segments_.push_back({std::move(current), currentAnyOne});
        current.clear();
        currentAnyOne = false;
    };
    // A "_" stays in the segment text and only marks the segment: "ab%c_d" yields "ab" (plain) and
    // "c_d" (anyOne), and flush drops the empty segments that runs of "%" would leave.
    for (char c : text) {
        if (c == '%') {
            wildcard = true;
            flush();
            continue;
        }
        if (c == '_') {
            wildcard = true;
            currentAnyOne = true;
        }
        current.push_back(c);
    }
    flush();
    // A pattern empty after folding is not plain; matchesAll answers for it.
    plain_ = !wildcard && !segments_.empty();
    for (const Segment &seg : segments_) {
        size_t from = 0;
        // Splits each segment at "_": for "ab%c_d" the pieces are "ab", "c" and "d", so
        // longestLiteral_ is "ab". The strict > keeps the first of equally long pieces, and from =
        // size + 1 ends the loop.
        while (from <= seg.text.size()) {
            size_t to = seg.text.find('_', from);
            if (to == std::string::npos)
                to = seg.text.size();
            if (to - from > longestLiteral_.size())
                longestLiteral_ = seg.text.substr(from, to - from);
            from = to + 1;
        }
    }
}

bool ContainsPattern::matchAt(const std::string &segment, std::string_view h, size_t at, size_t *end)
{
    // Walks h from at, one pattern byte at a time; on success *end is one past the last byte used,
    // so the caller resumes there.
    size_t k = at;
    const size_t n = h.size();
    for (char pc : segment) {
        if (k >= n)
            return false;
        if (pc == '_') {
            // One character as SQLite reads it: a lead byte and its continuation bytes.
            const auto lead = static_cast<unsigned char>(h[k++]);
            // Only a lead byte of 0xC0 or above takes continuation bytes; an ASCII byte or a stray
            // continuation byte is a character by itself. For C3 A9, k moves from 0 to 2.
            if (lead >= 0xC0) {
                while (k < n && isContinuation(h[k]))
                    ++k;
            }
        } else if (h[k++] != pc) {
            return false;
        }
    }
    *end = k;
    return true;
}

bool ContainsPattern::matches(std::string_view h) const
{
    size_t pos = 0;
    // Each segment is searched from where the previous match ended, so segments never overlap;
    // with no segments every value matches.
    for (const Segment &seg : segments_) {
        if (!seg.anyOne) {
            const char *at = findBytes(h.data() + pos, h.size() - pos, seg.text.data(), seg.text.size());
            if (!at)
                return false;
            pos = size_t(at - h.data()) + seg.text.size();
            continue;
        }
        bool found = false;
        const char first = seg.text.front();
        // A literal first byte lets memchr jump to its next occurrence; with a leading "_", starts
        // on a continuation byte are skipped, as they fall inside a character.
        for (size_t s = pos; s < h.size(); ++s) {
            if (first != '_') {
                const void *at = std::memchr(h.data() + s, first, h.size() - s);
                if (!at)
                    break;
                s = size_t(static_cast<const char *>(at) - h.data());
            } else if (isContinuation(h[s])) {
                continue;
            }
            size_t end = 0;
            if (matchAt(seg.text, h, s, &end)) {
                pos = end;
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

} // namespace dw::search

namespace dw::search {

namespace {

// sqlite3Utf8Read: a lead byte takes every continuation byte after it;
// overlong forms, surrogates and U+FFFE/U+FFFF read as U+FFFD; a stray
// continuation byte reads as itself.
char32_t readUtf8(const unsigned char *&z)
{
    char32_t c = *z++;
    if (c >= 0xC0) {
        static const unsigned char lead[64] = {
            0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
            22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
            12, 13, 14, 15, 0,  1,  2,  3,  4,  5,  6,  7,  0,  1,  2,  3,  0,  1,  0,  0};
        c = lead[c - 0xC0];
        // Stops at any byte that is not a continuation byte, the terminating NUL included.
        while ((*z & 0xC0) == 0x80)
            c = (c << 6) + (0x3F & *z++);
        if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE)
            c = 0xFFFD;
    }
    return c;
}

inline char32_t lowerAscii(char32_t c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
inline char32_t upperAscii(char32_t c)
{
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

bool likeCompare(const unsigned char *p, const unsigned char *s)
{
    char32_t c;
    while ((c = readUtf8(p)) != 0) {
        if (c == '%') {
            // Runs of "%" and "_": each "_" takes one character.
            while ((c = readUtf8(p)) == '%' || c == '_') {
                if (c == '_' && readUtf8(s) == 0)
                    return false;
            }
            if (c == 0)
                return true;
            // Below 0x81 the value is scanned byte by byte for either case, and the rest of the
            // pattern is tried after every hit; wider characters are compared decoded.
            if (c <= 0x80) {
                const char32_t lo = lowerAscii(c), up = upperAscii(c);
                char32_t c2;
                while ((c2 = *s++) != 0) {
                    if (c2 != lo && c2 != up)
                        continue;
                    if (likeCompare(p, s))
                        return true;
                }
            } else {
                char32_t c2;
                while ((c2 = readUtf8(s)) != 0) {
                    if (c2 != c)
                        continue;
                    if (likeCompare(p, s))
                        return true;
                }
            }
            // The recursion tried every later start for the rest of the pattern, so the comparison
            // fails as a whole.
            return false;
        }
        const char32_t c2 = readUtf8(s);
        if (c == c2)
            continue;
        // ASCII letters compare without case, 'A' and 'a' both lowering to 'a'.
        if (c < 0x80 && c2 < 0x80 && lowerAscii(c) == lowerAscii(c2))
            continue;
        // "_" matches any one character, but not the end of the value.
        if (c == '_' && c2 != 0)
            continue;
        return false;
    }
    // The pattern is used up: it is a match only if the value is too.
    return *s == 0;
}

} // namespace

bool sqliteLike(const char *pattern, const char *value)
{
    // Read as unsigned bytes, so that bytes of 0x80 and above compare as positive values.
    return likeCompare(reinterpret_cast<const unsigned char *>(pattern),
                       reinterpret_cast<const unsigned char *>(value));
}

} // namespace dw::search
