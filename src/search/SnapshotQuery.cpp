#include "search/SnapshotQuery.h"

#include "search/TwoCores.h"

#include <algorithm>
#include <cstring>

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

struct Part {
    std::vector<uint32_t> bucket[BucketCount];
    std::vector<uint32_t> titles;
};

// Tests rows of one snapshot against one query.
class Scan {
public:
    Scan(const Snapshot &s, const Query &q, int segment, RowBits &bits)
        : s_(s)
        , q_(q)
        , want_(roleFilter(segment))
        , bits_(bits)
    {
        if (q.exact && q.exact->isPlain())
            needle_ = q.exact->plainNeedle();
        else if (q.exact && !q.exact->matchesAll())
            needle_ = q.exact->longestLiteral(); // a filter only: matchAny() decides
        else if (q.forgiving)
            needle_ = q.forgiving->words()[q.forgiving->scanWord()];
        plain_ = q.exact && q.exact->isPlain();
    }

    // Rows [a, b), all of them or those set in `candidates`.
    void run(uint32_t a, uint32_t b, const RowBits *candidates, Part &out)
    {
        if (candidates) {
            forEachSet(*candidates, a, b, [&](uint32_t row) { test(row, out); });
        } else if (!needle_.empty() && q_.forgiving) {
            // Rows with folded texts of their own, then those whose match
            // region serves; each pass lists its rows in order, merged below.
            scanArena(a, b, false, out, [&](uint32_t row) { return !inMatch(row); });
            Part second;
            scanArena(a, b, true, second, [&](uint32_t row) { return inMatch(row); });
            for (int g = 0; g < BucketCount; ++g)
                mergeInto(out.bucket[g], second.bucket[g]);
        } else if (!needle_.empty()) {
            scanArena(a, b, true, out, [](uint32_t) { return true; });
        } else {
            for (uint32_t row = a; row < b; ++row)
                test(row, out);
        }
    }

private:
    bool inMatch(uint32_t row) const
    {
        return row < s_.peopleCount() && (s_.foldedHas(row) & Snapshot::FoldedInMatch);
    }

    static void mergeInto(std::vector<uint32_t> &into, const std::vector<uint32_t> &more)
    {
        if (more.empty())
            return;
        const auto middle = std::ptrdiff_t(into.size());
        into.insert(into.end(), more.begin(), more.end());
        std::inplace_merge(into.begin(), into.begin() + middle, into.end());
    }

    // One pass over the whole text of rows [a, b) beats a call per row.
    template <typename Wanted> void scanArena(uint32_t a, uint32_t b, bool match, Part &out, Wanted wanted)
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
                test(row, out, off - startOf(row));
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

    void set(uint32_t row) { bits_[row / 64] |= uint64_t(1) << (row % 64); }

    // `hit`: where the scan found the needle in the row's region, if it did.
    void test(uint32_t row, Part &out, uint32_t hit = UINT32_MAX)
    {
        if (row < s_.peopleCount()) {
            if (want_ != RecordRole::Other && s_.role(row) != want_)
                return;
            const uint8_t b = q_.forgiving ? forgivingPerson(row) : plain_ ? plainPerson(row, hit) : anyPerson(row);
            if (b == NoMatch)
                return;
            out.bucket[b].push_back(row);
        } else if (!title(row)) {
            return;
        } else {
            out.titles.push_back(row);
        }
        set(row);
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

    uint8_t plainPerson(uint32_t row, uint32_t hit)
    {
        const std::string_view region = s_.matchRegion(row);
        if (hit == UINT32_MAX) {
            const char *at = findBytes(region.data(), region.size(), needle_.data(), needle_.size());
            if (!at)
                return NoMatch;
            hit = uint32_t(at - region.data());
        }
        const uint8_t has = s_.matchHas(row);
        // Every rank key holds the last name: without one there is none.
        if (!(has & Snapshot::LastPresent))
            return NoKey;
        size_t pos = 0;
        {
            const std::string_view last = valueAt(region.data());
            if (hit < last.size()) {
                // A last name alone is not a condition of the search: with no
                // first or preferred name some other value must hold the text.
                if (!(has & Snapshot::LastCounts)) {
                    const size_t rest = last.size() + 1;
                    if (!findBytes(region.data() + rest, region.size() - rest, needle_.data(), needle_.size()))
                        return NoMatch;
                }
                return exactLast(row, last.size()) ? ExactLast : InLast;
            }
            pos = last.size() + 1;
        }
        if (has & Snapshot::DisplayPresent) {
            if (hit < pos + valueAt(region.data() + pos).size())
                return InDisplay;
        }
        return NoKey;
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
        if (!allWords(s_.forgivingRegion(row)))
            return NoMatch;
        std::string_view names[3];
        s_.foldedNames(row, names);
        return forgivingGroup(q_.forgiving->words(), names[0], names[1], names[2]);
    }

    bool allWords(std::string_view region) const
    {
        for (const std::string &w : q_.forgiving->words()) {
            if (!findBytes(region.data(), region.size(), w.data(), w.size()))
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
    RowBits &bits_;
    std::string needle_;
    std::string form_;
    bool plain_ = false;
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
    out.bits.assign((size_t(snapshot.rowCount()) + 63) / 64, 0);
    if (query.tooLong)
        return out; // every statement fails; the caller reports them
    const uint32_t lo = searchesPeople(segment) ? 0 : searchesCourses(segment) ? snapshot.courseBegin()
                                                                                : snapshot.classBegin();
    const uint32_t hi = searchesClasses(segment) ? snapshot.rowCount()
                        : searchesCourses(segment) ? snapshot.classBegin()
                                                   : snapshot.peopleCount();
    // Two halves, split on a word of the bit set so each writes its own.
    const uint32_t mid = std::max(lo, (lo + (hi - lo) / 2) / 64 * 64);
    Part parts[2];
    onTwoCores([&](int half) {
        Scan scan(snapshot, query, segment, out.bits);
        if (half == 0)
            scan.run(lo, mid, candidates, parts[0]);
        else
            scan.run(mid, hi, candidates, parts[1]);
    });

    size_t total = 0;
    for (const Part &p : parts) {
        total += p.titles.size();
        for (const auto &b : p.bucket)
            total += b.size();
    }
    out.rows.reserve(total);
    if (!query.forgiving) {
        // Rows without a rank key are ordered by first name alone.
        for (const Part &p : parts)
            out.rows.insert(out.rows.end(), p.bucket[NoKey].begin(), p.bucket[NoKey].end());
        std::sort(out.rows.begin(), out.rows.end(),
                  [&](uint32_t a, uint32_t b) { return snapshot.firstNameRank(a) < snapshot.firstNameRank(b); });
    }
    for (int b = query.forgiving ? 0 : 1; b < BucketCount; ++b) {
        for (const Part &p : parts)
            out.rows.insert(out.rows.end(), p.bucket[b].begin(), p.bucket[b].end());
    }
    out.people = uint32_t(out.rows.size());
    for (const Part &p : parts) {
        for (uint32_t row : p.titles)
            out.courses += row < snapshot.classBegin();
        out.rows.insert(out.rows.end(), p.titles.begin(), p.titles.end());
    }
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
