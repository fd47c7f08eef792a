/*
 * Lays out and reads back a search snapshot kept as one 8-byte-aligned buffer. The buffer holds a
 * header word of magic, three row counts, an (offset, size) word pair per section, and then the
 * sections, each padded to whole words. SnapshotWriter collects the arrays, and finish() copies
 * them into that buffer and passes it to fromBytes(). fromBytes() runs bind(), which checks every
 * section and points spans into the buffer. A saved buffer first goes through
 * offsetsFromDifferences(), which restores its row offsets. Field readers walk a row's
 * length-prefixed values, and lettersOf() and nameStartsOf() compute the per-person masks the
 * builder stores.
 */
#include "search/Snapshot.h"

#include "search/LikeMatch.h"
#include "store/Database.h"

#include <algorithm>
#include <cstring>

namespace dw::search {

namespace {

// Another layout has another magic: a snapshot saved by an older version is
// rebuilt.
constexpr uint64_t kMagic = 0x3230'5041'4E53'5744ull; // "DWSNAP02"
// The order fixes each section's header slot: section s keeps its offset at word 4+2s and its byte
// size at word 5+2s, so reordering changes the layout.
enum Section { Ids, Roles, ShownStart, Shown, MatchStart, Match, MatchHas, FoldedStart, Folded, FoldedHas, FirstRank,
               Letters, NameStarts, SectionCount };
// Four words (magic and three counts) plus two per section: 4 + 2*13 = 30 words, or 240 bytes.
constexpr size_t kHeaderWords = 4 + 2 * SectionCount;

// Rounds up to whole words, so 13 bytes take 2 words.
size_t wordsFor(size_t bytes)
{
    return (bytes + 7) / 8;
}

// Rejects an offset off a word boundary, a size that is not a multiple of the element, and a
// section that runs past the form. Size is compared with totalBytes - off only after off <=
// totalBytes, so the check cannot overflow.
template <typename T> std::span<const T> sectionOf(const uint64_t *words, size_t totalBytes, int section)
{
    const uint64_t off = words[4 + 2 * section], size = words[4 + 2 * section + 1];
    if (off % 8 || off > totalBytes || size > totalBytes - off || size % sizeof(T))
        throw std::runtime_error("snapshot section out of bounds");
    return {reinterpret_cast<const T *>(reinterpret_cast<const char *>(words) + off), size_t(size / sizeof(T))};
}

// Row i's values run from starts[i] to starts[i+1]. There must be rows+1 offsets, starting at 0,
// ending at the arena size and never decreasing; then every row range lies inside the arena.
void checkStarts(std::span<const uint32_t> starts, size_t rows, size_t arena)
{
    if (starts.size() != rows + 1 || starts[0] != 0 || starts[rows] != arena)
        throw std::runtime_error("snapshot offsets do not fit");
    for (size_t i = 0; i < rows; ++i) {
        if (starts[i] > starts[i + 1])
            throw std::runtime_error("snapshot offsets out of order");
    }
}

// A stored field's length plus one, as a little-endian base-128 number;
// 0 is NULL. Moves `p` past it.
uint64_t readLength(const unsigned char *&p, const unsigned char *end)
{
    // Seven bits per byte, low group first, and a set high bit means another byte follows. A
    // 200-byte field stores 201 as C9 01: 0x49 + (1 << 7) = 201. It stops at the end or after 64
    // bits, giving the bits read so far.
    uint64_t len = 0;
    int shift = 0;
    while (p < end && shift < 64) {
        const unsigned char b = *p++;
        len |= uint64_t(b & 0x7F) << shift;
        shift += 7;
        if (!(b & 0x80))
            break;
    }
    return len;
}

} // namespace

std::unique_ptr<uint64_t[]> Snapshot::allocate(size_t bytes)
{
    // Only the kReadSlack/8 = 8 words after the form are zeroed here; the caller writes the form's
    // own words.
    const size_t words = wordsFor(bytes), slack = kReadSlack / 8;
    std::unique_ptr<uint64_t[]> out(new uint64_t[words + slack]);
    std::fill_n(out.get() + words, slack, uint64_t(0));
    return out;
}

std::shared_ptr<const Snapshot> Snapshot::fromBytes(std::unique_ptr<uint64_t[]> words, size_t bytes)
{
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<Snapshot> s(new Snapshot);
    s->words_ = std::move(words);
    s->size_ = bytes;
    // When bind() throws, s and its buffer are freed as the exception leaves.
    s->bind();
    return s;
}

std::array<std::pair<size_t, size_t>, 3> Snapshot::offsetSections() const
{
    // Each range is the span's distance from the buffer start, in the order ShownStart,
    // MatchStart, FoldedStart, the three sections offsetsFromDifferences() restores.
    const char *base = bytes().data();
    auto range = [&](std::span<const uint32_t> a) {
        return std::pair<size_t, size_t>(size_t(reinterpret_cast<const char *>(a.data()) - base), a.size_bytes());
    };
    return {range(shownStart_), range(matchStart_), range(foldedStart_)};
}

void Snapshot::offsetsFromDifferences(uint64_t *words, size_t bytes)
{
    // The check runs before sectionOf() reads header words, which needs the whole 240-byte header.
    if (bytes < kHeaderWords * 8 || words[0] != kMagic)
        throw std::runtime_error("not a search snapshot");
    for (const int section : {ShownStart, MatchStart, FoldedStart}) {
        const std::span<const uint32_t> found = sectionOf<uint32_t>(words, bytes, section);
        auto *a = const_cast<uint32_t *>(found.data());
        // A running sum, in place: differences 0, 5, 3 become offsets 0, 5, 8.
        uint32_t sum = 0;
        for (size_t i = 0; i < found.size(); ++i) {
            sum += a[i]; // wraps as the differences did; bind() checks the result
            a[i] = sum;
        }
    }
}

void Snapshot::bind()
{
    const uint64_t *w = words_.get();
    if (size_ < kHeaderWords * 8 || w[0] != kMagic)
        throw std::runtime_error("not a search snapshot");
    // Each count fits 32 bits and the sum stays below UINT32_MAX, so rowCount() and the row + 1
    // offset index cannot wrap.
    if (w[1] > UINT32_MAX || w[2] > UINT32_MAX || w[3] > UINT32_MAX || w[1] + w[2] + w[3] > UINT32_MAX - 1)
        throw std::runtime_error("snapshot row counts out of range");
    people_ = uint32_t(w[1]);
    courses_ = uint32_t(w[2]);
    classes_ = uint32_t(w[3]);
    const size_t n = rowCount();
    ids_ = sectionOf<int64_t>(w, size_, Ids);
    roles_ = sectionOf<uint8_t>(w, size_, Roles);
    shownStart_ = sectionOf<uint32_t>(w, size_, ShownStart);
    shown_ = sectionOf<char>(w, size_, Shown);
    matchStart_ = sectionOf<uint32_t>(w, size_, MatchStart);
    match_ = sectionOf<char>(w, size_, Match);
    matchHas_ = sectionOf<uint8_t>(w, size_, MatchHas);
    foldedStart_ = sectionOf<uint32_t>(w, size_, FoldedStart);
    folded_ = sectionOf<char>(w, size_, Folded);
    foldedHas_ = sectionOf<uint8_t>(w, size_, FoldedHas);
    firstRank_ = sectionOf<uint32_t>(w, size_, FirstRank);
    letters_ = sectionOf<uint64_t>(w, size_, Letters);
    nameStarts_ = sectionOf<uint32_t>(w, size_, NameStarts);
    // Per-row sections need one entry per row; rank, letters and name starts need one per person.
    if (ids_.size() != n || roles_.size() != n || matchHas_.size() != n || foldedHas_.size() != n ||
        firstRank_.size() != people_ || letters_.size() != people_ || nameStarts_.size() != people_)
        throw std::runtime_error("snapshot sections do not fit");
    checkStarts(shownStart_, n, shown_.size());
    checkStarts(matchStart_, n, match_.size());
    checkStarts(foldedStart_, n, folded_.size());
    // Regions end with NUL, so a value read up to its NUL stays inside.
    for (const auto &arena : {match_, folded_}) {
        if (!arena.empty() && arena.back() != '\0')
            throw std::runtime_error("snapshot region not ended");
    }
    // A rank indexes people, so it must be below the person count.
    for (uint32_t r : firstRank_) {
        if (r >= people_)
            throw std::runtime_error("snapshot rank out of range");
    }
    // Lead bytes are not saved but derived here, from the first name for people and from the
    // display string for courses and classes.
    leads_ = std::make_unique<uint8_t[]>(n + 1);
    for (uint32_t row = 0; row < n; ++row) {
        const std::string_view lead = field(row, row < people_ ? int(FirstName) : int(DisplayString)).text;
        leads_[row] = lead.empty() ? 0 : static_cast<uint8_t>(lead.front());
    }
}

Snapshot::Value Snapshot::field(uint32_t row, int f) const
{
    // Walks the row's values up to index f, so the cost grows with f. A length past the row's end,
    // or an end reached before f, gives the default Value, which is NULL.
    const auto *p = reinterpret_cast<const unsigned char *>(shown_.data()) + shownStart_[row];
    const auto *end = reinterpret_cast<const unsigned char *>(shown_.data()) + shownStart_[row + 1];
    for (int k = 0;; ++k) {
        const uint64_t len = readLength(p, end);
        // A stored length of 0 is NULL, and 1 is empty non-NULL text.
        const bool null = len == 0;
        const size_t size = null ? 0 : size_t(len - 1);
        if (size > size_t(end - p))
            return {};
        if (k == f)
            return {std::string_view(reinterpret_cast<const char *>(p), size), null};
        p += size;
        if (p >= end)
            return {};
    }
}

QString Snapshot::text(uint32_t row, int f) const
{
    const Value v = field(row, f);
    if (v.text.empty())
        return QString(QLatin1String(""));
    return storedText(v.text.data(), qsizetype(v.text.size()));
}

// value starts at 1 and goes up by one at each NUL, up to 3. A letter keeps the value of its first
// value. For "lee\0leeann\0", l and e get 1, and a and n get 2. Bytes outside a–z are ignored.
uint64_t Snapshot::lettersOf(std::string_view region)
{
    uint64_t out = 0;
    uint64_t value = 1;
    for (const char c : region) {
        if (c == '\0') {
            value = std::min<uint64_t>(value + 1, 3);
        } else if (c >= 'a' && c <= 'z') {
            const int shift = 2 * (c - 'a');
            if (!((out >> shift) & 3))
                out |= value << shift;
        }
    }
    // Bit 52 lies above the 52 bits that the 26 letters use.
    if (region.size() >= 2 && region[0] != '\0' && region[1] == '\0')
        out |= FirstValueOneByte;
    return out;
}

// For "mary-jo" it sets the bits for m and j. A byte at 0x80 or above is no separator, so a letter
// after a multi-byte character starts no part.
uint32_t Snapshot::nameStartsOf(std::string_view name, bool last)
{
    // As startsNamePart() reads a name: a part starts at the beginning or
    // after an ASCII character that is neither letter nor digit.
    const auto separator = [](unsigned char c) {
        return c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    };
    uint32_t out = 0;
    for (size_t at = 0; at < name.size(); ++at) {
        const char c = foldAscii(name[at]);
        if (c >= 'a' && c <= 'z' && (at == 0 || separator(static_cast<unsigned char>(name[at - 1]))))
            out |= uint32_t(1) << (c - 'a');
    }
    if (last && name.size() == 1)
        out |= LastOneByte;
    return out;
}

void Snapshot::foldedNames(uint32_t row, std::string_view out[3]) const
{
    // Kept names are read in region order (first, preferred, last), each ending with a NUL. A name
    // whose bit is off comes from the stored fields, which are decoded only when at least one name
    // is missing.
    const char *at = forgivingRegion(row).data();
    const uint8_t has = foldedHas_[row];
    static constexpr uint8_t parts[3] = {FoldedFirst, FoldedPreferred, FoldedLast};
    static constexpr int fields[3] = {FirstName, PreferredName, LastName};
    // Sized PreferredName + 1 = 4, so that fields 0 to 3 cover FirstName, LastName and
    // PreferredName.
    std::string_view stored[PreferredName + 1];
    if ((has & (FoldedFirst | FoldedPreferred | FoldedLast)) != (FoldedFirst | FoldedPreferred | FoldedLast))
        leadingFields(row, stored, PreferredName + 1);
    for (int k = 0; k < 3; ++k) {
        if (has & parts[k]) {
            // The value is read up to its NUL; bind() requires the arena to end with a NUL, so the
            // read stays inside.
            out[k] = std::string_view(at);
            at += out[k].size() + 1;
        } else {
            out[k] = stored[fields[k]];
        }
    }
}

void Snapshot::leadingFields(uint32_t row, std::string_view *out, int count) const
{
    // One walk over the row's fields, where field() would start over for each.
    const auto *p = reinterpret_cast<const unsigned char *>(shown_.data()) + shownStart_[row];
    const auto *end = reinterpret_cast<const unsigned char *>(shown_.data()) + shownStart_[row + 1];
    // A length that overruns the row blanks this field and all later ones. NULL and empty both
    // give an empty view.
    for (int k = 0; k < count; ++k) {
        const uint64_t len = readLength(p, end);
        const size_t size = len == 0 ? 0 : size_t(len - 1);
        if (size > size_t(end - p)) {
            for (; k < count; ++k)
                out[k] = {};
            return;
        }
        out[k] = std::string_view(reinterpret_cast<const char *>(p), size);
        p += size;
    }
}

void SnapshotWriter::addField(std::string_view text, bool null)
{
    // This is the encoding readLength() reads. NULL stores the single byte 0, "" stores 1, and
    // "Lee" stores 4 and then the text.
    uint64_t len = null ? 0 : uint64_t(text.size()) + 1;
    do {
        unsigned char b = len & 0x7F;
        len >>= 7;
        if (len)
            b |= 0x80;
        shown.push_back(char(b));
    } while (len);
    shown.append(text);
}

uint32_t SnapshotWriter::offset(const std::string &arena)
{
    // The arena's size just before a row's values are appended is that row's start offset.
    if (arena.size() > UINT32_MAX)
        throw SnapshotTooLarge();
    return uint32_t(arena.size());
}

std::shared_ptr<const Snapshot> SnapshotWriter::finish()
{
    // The views point into the writer's members, which release() frees one by one below.
    const std::string_view parts[SectionCount] = {
        {reinterpret_cast<const char *>(ids.data()), ids.size() * sizeof(int64_t)},
        roles,
        {reinterpret_cast<const char *>(shownStart.data()), shownStart.size() * sizeof(uint32_t)},
        shown,
        {reinterpret_cast<const char *>(matchStart.data()), matchStart.size() * sizeof(uint32_t)},
        match,
        matchHas,
        {reinterpret_cast<const char *>(foldedStart.data()), foldedStart.size() * sizeof(uint32_t)},
        folded,
        foldedHas,
        {reinterpret_cast<const char *>(firstRank.data()), firstRank.size() * sizeof(uint32_t)},
        {reinterpret_cast<const char *>(letters.data()), letters.size() * sizeof(uint64_t)},
        {reinterpret_cast<const char *>(nameStarts.data()), nameStarts.size() * sizeof(uint32_t)}};
    // Throws SnapshotTooLarge before anything is allocated.
    for (const std::string *arena : {&shown, &match, &folded})
        offset(*arena);
    size_t words = kHeaderWords;
    for (const auto &p : parts)
        words += wordsFor(p.size());
    // Not zeroed as a whole: a page of the buffer counts only once written,
    // and each section is let go as soon as it is copied, so the sections
    // and the buffer are never both whole in memory.
    std::unique_ptr<uint64_t[]> buffer = Snapshot::allocate(words * 8);
    std::fill_n(buffer.get(), kHeaderWords, uint64_t(0));
    buffer[0] = kMagic;
    buffer[1] = people;
    buffer[2] = courses;
    buffer[3] = classes;
    // Swapping with an empty container frees its capacity, which clear() would keep.
    const auto release = [this](int section) {
        switch (section) {
        case Ids: std::vector<int64_t>().swap(ids); break;
        case Roles: std::string().swap(roles); break;
        case ShownStart: std::vector<uint32_t>().swap(shownStart); break;
        case Shown: std::string().swap(shown); break;
        case MatchStart: std::vector<uint32_t>().swap(matchStart); break;
        case Match: std::string().swap(match); break;
        case MatchHas: std::string().swap(matchHas); break;
        case FoldedStart: std::vector<uint32_t>().swap(foldedStart); break;
        case Folded: std::string().swap(folded); break;
        case FoldedHas: std::string().swap(foldedHas); break;
        case FirstRank: std::vector<uint32_t>().swap(firstRank); break;
        case Letters: std::vector<uint64_t>().swap(letters); break;
        case NameStarts: std::vector<uint32_t>().swap(nameStarts); break;
        }
    };
    size_t at = kHeaderWords;
    // Header at bytes 0–239. With 3 rows, Ids takes 24 bytes at 240, Roles takes 3 bytes at 264
    // padded to 8, and ShownStart starts at 272.
    for (int s = 0; s < SectionCount; ++s) {
        const size_t size = parts[s].size(), padded = wordsFor(size);
        buffer[4 + 2 * s] = at * 8;
        buffer[4 + 2 * s + 1] = size;
        // The section's last word is zeroed before the copy, so the padding bytes after it are
        // zeros.
        if (padded)
            buffer[at + padded - 1] = 0; // the padding after the section is saved too
        if (size)
            std::memcpy(buffer.get() + at, parts[s].data(), size);
        release(s);
        at += padded;
    }
    *this = SnapshotWriter();
    // fromBytes() runs bind(), so a fresh snapshot passes the same checks as a saved one.
    return Snapshot::fromBytes(std::move(buffer), words * 8);
}

} // namespace dw::search
