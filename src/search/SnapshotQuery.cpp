#include "search/SnapshotQuery.h"

#include "search/TwoCores.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dw::search {

namespace {

// Ranking groups of matched people in the order the statement lists them:
// no ranking key (NULL sorts first), then keys "1…", "2…", "3…". Forgiving
// searches use the first three for their own groups.
enum Bucket : uint8_t { NoKey = 0, ExactLast = 1, InLast = 2, InDisplay = 3, BucketCount = 4, NoMatch = 0xFF };

RecordRole roleFilter(int segment)
{
    switch (segment) {
    case FacStaff: return RecordRole::FacStaff;
    case Students: return RecordRole::Students;
    case Parents: return RecordRole::Parents;
    case Alumni: return RecordRole::Alumni;
    default: return RecordRole::Other; // no filter
    }
}

// `folded` is already folded with foldAscii.
bool equalsIgnoringAsciiCase(std::string_view raw, std::string_view folded)
{
    if (raw.size() != folded.size())
        return false;
    for (size_t k = 0; k < raw.size(); ++k) {
        if (foldAscii(raw[k]) != folded[k])
            return false;
    }
    return true;
}

inline std::string_view valueAt(const char *p)
{
    return std::string_view(p); // values end with NUL inside their region
}

// The first `needle` (which holds no NUL) in the region [p, p + n) and how
// many values end before it, or false. Looks at 16 bytes at a time, which
// may read up to 15 bytes past the region: Snapshot::kReadSlack covers them.
// A call per row: most rows match a letter or two within their first bytes.
inline bool findInRegion(const char *p, size_t n, std::string_view needle, uint32_t &at, uint32_t &valuesBefore)
{
    const size_t m = needle.size();
    uint32_t ended = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i zero = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const unsigned valid = n - i >= 16 ? 0xFFFFu : (1u << (n - i)) - 1;
        unsigned starts = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, first))) & valid;
        const unsigned nuls = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero))) & valid;
        for (; starts; starts &= starts - 1) {
            const unsigned bit = unsigned(__builtin_ctz(starts));
            const size_t pos = i + bit;
            if (pos + m <= n && (m == 1 || std::memcmp(p + pos + 1, needle.data() + 1, m - 1) == 0)) {
                at = uint32_t(pos);
                valuesBefore = ended + uint32_t(__builtin_popcount(nuls & ((1u << bit) - 1)));
                return true;
            }
        }
        ended += uint32_t(__builtin_popcount(nuls));
    }
    return false;
#else
    const char *found = findBytes(p, n, needle.data(), needle.size());
    if (!found)
        return false;
    at = uint32_t(found - p);
    for (const char *q = p; q < found; ++q)
        ended += *q == '\0';
    valuesBefore = ended;
    return true;
#endif
}

// Matched rows, a bit per row of the snapshot: people per ranking bucket,
// courses and classes in a set of their own. Bits read in row order, which
// is the order the statements list each bucket in, so the result is read off
// the sets, nothing merged or sorted but the few rows without a rank key.
enum : uint8_t { TitleSet = BucketCount, SetCount };
using Marks = std::array<RowBits, SetCount>;

inline void setBit(RowBits &bits, uint32_t row)
{
    bits[row / 64] |= uint64_t(1) << (row % 64);
}

// Tests rows of one snapshot against one query.
class Scan {
public:
    Scan(const Snapshot &s, const Query &q, int segment, Marks &marks)
        : s_(s)
        , q_(q)
        , want_(roleFilter(segment))
        , marks_(marks)
    {
        if (q.exact && q.exact->isPlain())
            needle_ = q.exact->plainNeedle();
        else if (q.exact && !q.exact->matchesAll())
            needle_ = q.exact->longestLiteral(); // a filter only: matchAny() decides
        else if (q.forgiving)
            needle_ = q.forgiving->words()[q.forgiving->scanWord()];
        plain_ = q.exact && q.exact->isPlain();
        // Letters alone are answered from Snapshot::letters().
        auto isLetter = [](const std::string &w) { return w.size() == 1 && w[0] >= 'a' && w[0] <= 'z'; };
        if (plain_ && isLetter(needle_)) {
            letterShift_ = 2 * (needle_[0] - 'a');
            byLetters_ = true;
        } else if (q.forgiving && std::all_of(q.forgiving->words().begin(), q.forgiving->words().end(), isLetter)) {
            for (const std::string &w : q.forgiving->words()) {
                lettersWanted_ |= uint64_t(1) << (2 * (w[0] - 'a'));
                startsWanted_ |= uint32_t(1) << (w[0] - 'a');
            }
            byLetters_ = true;
        }
    }

    // Rows [a, b), all of them or those set in `candidates`.
    void run(uint32_t a, uint32_t b, const RowBits *candidates)
    {
        if (candidates) {
            forEachSet(*candidates, a, b, [&](uint32_t row) { test(row); });
        } else if (byLetters_) {
            for (uint32_t row = a; row < b; ++row)
                test(row);
        } else if (!needle_.empty() && q_.forgiving) {
            // Rows with folded texts of their own, then those whose match
            // region serves.
            scanArena(a, b, false, [&](uint32_t row) { return !inMatch(row); });
            scanArena(a, b, true, [&](uint32_t row) { return inMatch(row); });
        } else if (!needle_.empty()) {
            scanArena(a, b, true, [](uint32_t) { return true; });
        } else {
            for (uint32_t row = a; row < b; ++row)
                test(row);
        }
    }

private:
    bool inMatch(uint32_t row) const
    {
        return row < s_.peopleCount() && (s_.foldedHas(row) & Snapshot::FoldedInMatch);
    }

    // One pass over the whole text of rows [a, b) beats a call per row.
    template <typename Wanted> void scanArena(uint32_t a, uint32_t b, bool match, Wanted wanted)
    {
        const std::string_view arena = match ? s_.matchArena() : s_.foldedArena();
        auto startOf = [&](uint32_t row) { return match ? s_.matchStart(row) : s_.foldedStart(row); };
        const char *base = arena.data();
        size_t pos = startOf(a);
        const size_t end = startOf(b);
        uint32_t row = a;
        while (pos < end) {
            const char *found = findBytes(base + pos, end - pos, needle_.data(), needle_.size());
            if (!found)
                break;
            const auto off = uint32_t(found - base);
            while (startOf(row + 1) <= off)
                ++row;
            if (wanted(row))
                test(row);
            pos = startOf(row + 1);
        }
    }

    template <typename F> static void forEachSet(const RowBits &bits, uint32_t a, uint32_t b, F f)
    {
        for (uint32_t w = a / 64; w * 64 < b; ++w) {
            uint64_t word = bits[w];
            while (word) {
                const uint32_t row = w * 64 + uint32_t(__builtin_ctzll(word));
                word &= word - 1;
                if (row >= a && row < b)
                    f(row);
            }
        }
    }

    void test(uint32_t row)
    {
        // The rows ahead are read soon: the text this row needs is fetched
        // for them meanwhile.
        const uint32_t ahead = std::min(row + 8, s_.rowCount() - 1);
        if (!byLetters_)
            __builtin_prefetch(s_.matchRegion(ahead).data());
        if (row < s_.peopleCount()) {
            if (want_ != RecordRole::Other && s_.role(row) != want_)
                return;
            const uint8_t b = q_.forgiving ? forgivingPerson(row)
                              : byLetters_ ? letterPerson(row)
                              : plain_     ? plainPerson(row)
                                           : anyPerson(row);
            if (b != NoMatch)
                setBit(marks_[b], row);
        } else if (title(row)) {
            setBit(marks_[TitleSet], row);
        }
    }

    bool matches(std::string_view value) const
    {
        if (q_.sqlitePattern)
            return sqliteLike(q_.sqlitePattern->c_str(), value.data());
        return q_.exact->matches(value);
    }

    bool exactLast(uint32_t row, size_t cutLength) const
    {
        // LOWER(last_name) = LOWER(?) compares whole values; a last name cut
        // by LIKE at a NUL is only shorter than the stored one.
        if (cutLength > q_.folded.size())
            return false;
        return equalsIgnoringAsciiCase(s_.field(row, Snapshot::LastName).text, q_.folded);
    }

    uint8_t plainPerson(uint32_t row)
    {
        const std::string_view region = s_.matchRegion(row);
        uint32_t hit = 0, before = 0;
        if (!findInRegion(region.data(), region.size(), needle_, hit, before))
            return NoMatch;
        const uint8_t has = s_.matchHas(row);
        // Every rank key holds the last name: without one there is none.
        if (!(has & Snapshot::LastPresent))
            return NoKey;
        if (before == 0) {
            // A last name alone is not a condition of the search: with no
            // first or preferred name some other value must hold the text.
            if (!(has & Snapshot::LastCounts)) {
                const size_t rest = valueAt(region.data()).size() + 1;
                uint32_t again = 0, unused = 0;
                if (!findInRegion(region.data() + rest, region.size() - rest, needle_, again, unused))
                    return NoMatch;
            }
            // Only a last name as long as the text can equal it.
            if (hit == 0 && region[needle_.size()] == '\0')
                return exactLast(row, needle_.size()) ? ExactLast : InLast;
            return InLast;
        }
        return before == 1 && (has & Snapshot::DisplayPresent) ? InDisplay : NoKey;
    }

    // plainPerson() for a one-letter text, without reading the row's text.
    uint8_t letterPerson(uint32_t row)
    {
        const uint64_t letters = s_.letters(row);
        const unsigned value = unsigned(letters >> letterShift_) & 3;
        if (!value)
            return NoMatch;
        const uint8_t has = s_.matchHas(row);
        if (!(has & Snapshot::LastPresent))
            return NoKey;
        if (value == 1) {
            if (!(has & Snapshot::LastCounts))
                return plainPerson(row); // the other values decide
            if (letters & Snapshot::FirstValueOneByte)
                return exactLast(row, 1) ? ExactLast : InLast;
            return InLast;
        }
        return value == 2 && (has & Snapshot::DisplayPresent) ? InDisplay : NoKey;
    }

    uint8_t anyPerson(uint32_t row)
    {
        const std::string_view region = s_.matchRegion(row);
        const char *p = region.data();
        const char *const end = p + region.size();
        const uint8_t has = s_.matchHas(row);
        bool inLast = false, inDisplay = false, counted = false;
        size_t lastLength = 0;
        if (has & Snapshot::LastPresent) {
            const std::string_view v = valueAt(p);
            inLast = matches(v);
            counted = inLast && (has & Snapshot::LastCounts);
            lastLength = v.size();
            p += v.size() + 1;
        }
        if (has & Snapshot::DisplayPresent) {
            const std::string_view v = valueAt(p);
            inDisplay = matches(v);
            counted = counted || inDisplay;
            p += v.size() + 1;
        }
        while (!counted && p < end) {
            const std::string_view v = valueAt(p);
            counted = matches(v);
            p += v.size() + 1;
        }
        if (!counted && q_.endsAtNul)
            counted = anyNameForm(row);
        if (!counted)
            return NoMatch;
        if (!(has & Snapshot::LastPresent))
            return NoKey;
        if (inLast)
            return exactLast(row, lastLength) ? ExactLast : InLast;
        return inDisplay ? InDisplay : NoKey;
    }

    // The name forms of the search condition, made again from the stored
    // names: the match region leaves out a form that another of its values
    // holds, which a pattern cut at a NUL may match where that value does not.
    bool anyNameForm(uint32_t row)
    {
        const Snapshot::Value last = s_.field(row, Snapshot::LastName);
        if (last.null)
            return false;
        const auto test = [&](std::string_view a, std::string_view separator, std::string_view b) {
            form_.assign(a).append(separator).append(b);
            form_.resize(likeView(form_).size());
            foldLikeInPlace(form_);
            return matches(form_);
        };
        for (const int name : {int(Snapshot::FirstName), int(Snapshot::PreferredName)}) {
            const Snapshot::Value v = s_.field(row, name);
            if (!v.null && (test(v.text, " ", last.text) || test(last.text, ", ", v.text)))
                return true;
        }
        return false;
    }

    uint8_t forgivingPerson(uint32_t row)
    {
        if (byLetters_ && (s_.foldedHas(row) & Snapshot::FoldedInMatch)) {
            // The match region is the row's forgiving text.
            const uint64_t letters = s_.letters(row);
            const uint64_t present = (letters | (letters >> 1)) & lettersWanted_;
            if (present != lettersWanted_)
                return NoMatch;
        } else if (!allWords(s_.forgivingRegion(row))) {
            return NoMatch;
        }
        if (byLetters_) {
            // forgivingGroup() for one-letter words, unless the last name
            // may be one of them.
            const uint32_t starts = s_.nameStarts(row);
            if (!(starts & Snapshot::LastOneByte))
                return (starts & startsWanted_) == startsWanted_ ? EveryWordStartsAName : OtherMatch;
        }
        std::string_view names[3];
        s_.foldedNames(row, names);
        return forgivingGroup(q_.forgiving->words(), names[0], names[1], names[2]);
    }

    bool allWords(std::string_view region) const
    {
        for (const std::string &w : q_.forgiving->words()) {
            uint32_t at = 0, before = 0;
            if (!findInRegion(region.data(), region.size(), w, at, before))
                return false;
        }
        return true;
    }

    bool title(uint32_t row) const
    {
        if (q_.forgiving)
            return allWords(s_.foldedRegion(row));
        const std::string_view value = valueAt(s_.matchRegion(row).data());
        if (plain_)
            return findBytes(value.data(), value.size(), needle_.data(), needle_.size()) != nullptr;
        return matches(value);
    }

    const Snapshot &s_;
    const Query &q_;
    const RecordRole want_;
    Marks &marks_;
    std::string needle_;
    std::string form_;
    bool plain_ = false;
    bool byLetters_ = false;
    int letterShift_ = 0;         // exact: the letter's two bits
    uint64_t lettersWanted_ = 0;  // forgiving: the low bit of each word's two
    uint32_t startsWanted_ = 0;   // forgiving: each word's bit in nameStarts()
};

} // namespace

bool searchesPeople(int segment)
{
    return segment >= All && segment <= Alumni;
}

bool searchesCourses(int segment)
{
    return segment == All || segment == Courses;
}

bool searchesClasses(int segment)
{
    return segment == All || segment == Classes;
}

Query::Query(const QString &text, Matching matching, int likeLengthLimit)
{
    if (matching == Matching::Forgiving) {
        forgiving.emplace(text);
        if (forgiving->empty())
            forgiving.reset(); // lists what an empty text lists
        else
            return;
    } else {
        utf8 = text.toUtf8();
    }
    const std::string_view view(utf8.constData(), size_t(utf8.size()));
    folded = foldAscii(view);
    tooLong = utf8.size() + 2 > likeLengthLimit;
    endsAtNul = utf8.contains('\0');
    if (endsAtNul || utf8.contains("\xC2\x80"))
        sqlitePattern = '%' + foldLike(view) + '%';
    else
        exact.emplace(view);
}

Match searchSnapshot(const Snapshot &snapshot, const Query &query, int segment, const RowBits *candidates)
{
    Match out;
    const size_t words = (size_t(snapshot.rowCount()) + 63) / 64;
    out.bits.assign(words, 0);
    if (query.tooLong)
        return out; // every statement fails; the caller reports them
    const uint32_t lo = searchesPeople(segment) ? 0 : searchesCourses(segment) ? snapshot.courseBegin()
                                                                                : snapshot.classBegin();
    const uint32_t hi = searchesClasses(segment) ? snapshot.rowCount()
                        : searchesCourses(segment) ? snapshot.classBegin()
                                                   : snapshot.peopleCount();
    // Two halves, split on a word of the bit sets so each writes its own.
    const uint32_t mid = std::max(lo, (lo + (hi - lo) / 2) / 64 * 64);
    const size_t words0 = lo / 64, words1 = (size_t(hi) + 63) / 64;
    Marks marks;
    for (RowBits &m : marks)
        m.assign(words, 0);
    onTwoCores([&](int half) {
        Scan scan(snapshot, query, segment, marks);
        scan.run(half == 0 ? lo : mid, half == 0 ? mid : hi, candidates);
    });

    // The list: rows without a rank key (exact only), then each bucket, then
    // courses and classes, each in row order.
    const int lastBucket = query.forgiving ? int(ForgivingGroupCount) : int(BucketCount);
    size_t counts[SetCount] = {};
    size_t total = 0;
    for (int set = 0; set < SetCount; ++set) {
        if (set >= lastBucket && set < TitleSet)
            continue;
        for (size_t w = words0; w < words1; ++w) {
            if (const uint64_t word = marks[size_t(set)][w])
                counts[set] += size_t(__builtin_popcountll(word));
        }
        total += counts[set];
    }
    out.rows.resize(total);
    uint32_t *rows = out.rows.data();
    for (int set = 0; set < SetCount; ++set) {
        if (set >= lastBucket && set < TitleSet)
            continue;
        const RowBits &bits = marks[size_t(set)];
        for (size_t w = words0; w < words1; ++w) {
            for (uint64_t word = bits[w]; word; word &= word - 1)
                *rows++ = uint32_t(w * 64 + size_t(__builtin_ctzll(word)));
        }
    }
    for (size_t w = words0; w < words1; ++w) {
        uint64_t any = 0;
        for (const RowBits &m : marks)
            any |= m[w];
        out.bits[w] = any;
    }
    if (!query.forgiving) {
        // Rows without a rank key are ordered by first name alone.
        const auto noKey = out.rows.begin() + std::ptrdiff_t(counts[NoKey]);
        std::sort(out.rows.begin(), noKey,
                  [&](uint32_t a, uint32_t b) { return snapshot.firstNameRank(a) < snapshot.firstNameRank(b); });
    }
    const size_t titles = counts[TitleSet];
    out.people = uint32_t(total - titles);
    const auto titlesBegin = out.rows.begin() + std::ptrdiff_t(out.people);
    out.courses = uint32_t(std::lower_bound(titlesBegin, out.rows.end(), snapshot.classBegin()) - titlesBegin);
    return out;
}

bool Narrowing::narrows(const Step &step, const Snapshot *snapshot, const Query &query, int segment)
{
    if (step.snapshot.get() != snapshot || step.matching != query.matching())
        return false;
    // The same role, or all of them before.
    if (step.segment != segment && step.segment != All)
        return false;
    if (query.forgiving) {
        // A record holding every new word holds every word that contains
        // an old one.
        for (const std::string &old : step.words) {
            bool held = false;
            for (const std::string &w : query.forgiving->words())
                held = held || w.find(old) != std::string::npos;
            if (!held)
                return false;
        }
        return true;
    }
    // "%old%" matches whatever "%old…%" matches, wildcards included.
    return !query.sqlitePattern && !query.tooLong && query.utf8.startsWith(step.utf8);
}

const RowBits *Narrowing::candidatesFor(const std::shared_ptr<const Snapshot> &snapshot, const Query &query,
                                        int segment)
{
    while (!steps_.empty() && !narrows(steps_.back(), snapshot.get(), query, segment))
        steps_.pop_back();
    return steps_.empty() ? nullptr : &steps_.back().bits;
}

void Narrowing::remember(const std::shared_ptr<const Snapshot> &snapshot, const Query &query, int segment,
                         RowBits bits)
{
    if (query.sqlitePattern || query.tooLong)
        return;
    // A pasted text or a long session stops here: each step holds a bit
    // per row.
    constexpr size_t kMaxSteps = 64;
    if (steps_.size() >= kMaxSteps)
        steps_.erase(steps_.begin());
    Step step{snapshot, query.matching(), query.utf8, {}, segment, std::move(bits)};
    if (query.forgiving)
        step.words = query.forgiving->words();
    steps_.push_back(std::move(step));
}

} // namespace dw::search
