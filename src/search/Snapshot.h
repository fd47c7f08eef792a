#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dw::search {

enum class RecordRole : uint8_t { Other, FacStaff, Students, Parents, Alumni };

// Thrown when a directory does not fit the snapshot's 32-bit offsets: the
// search refuses it rather than list wrong rows.
struct SnapshotTooLarge : std::runtime_error {
    SnapshotTooLarge()
        : std::runtime_error("The directory is too large to search (its text passes 4 GiB).")
    {
    }
};

// One immutable copy of the directory for searching, read by any thread.
//
// Rows are stored in the order the ranking needs, so a scan yields them
// ranked: people without a last name by first name, then people by last
// name and first name; then courses, then classes, each by display_string.
// Everything lives in one buffer, which is also the saved form.
//
// Per person row the match region holds, each NUL-ended and folded as LIKE
// compares it: the last name, the display_string, then the name forms of
// the search condition not already inside another kept value. Where the
// first hit falls tells the ranking bucket. The folded region holds the
// forgiving search's texts: first, preferred and last name (when kept),
// then the display_string.
class Snapshot {
public:
    enum Field { PersonPk, FirstName, LastName, PreferredName, Email, CurrentGrade, Role, PersonFieldCount };
    enum TitleField { Key, Detail, DisplayString, TitleFieldCount };
    // matchHas bits.
    enum : uint8_t { LastPresent = 1, LastCounts = 2, DisplayPresent = 4 };
    // foldedHas bits, in the region's order. FoldedInMatch: the row's
    // folded text would be its match region's display_string, so the
    // forgiving search reads the match region (whose other values hold
    // only parts of names inside it) and the folded region stays empty.
    enum : uint8_t { FoldedFirst = 1, FoldedPreferred = 2, FoldedLast = 4, FoldedDisplay = 8, FoldedInMatch = 16 };

    // Bytes past the serialized form that a scan may read (and ignore):
    // it compares 16 bytes at a time.
    static constexpr size_t kReadSlack = 64;
    // Room for a serialized form of `bytes` (a multiple of 8) and the slack
    // after it, zeroed.
    static std::unique_ptr<uint64_t[]> allocate(size_t bytes);
    // Takes the serialized form, in a buffer from allocate(); throws
    // std::runtime_error when it is not one.
    static std::shared_ptr<const Snapshot> fromBytes(std::unique_ptr<uint64_t[]> words, size_t bytes);
    std::string_view bytes() const { return {reinterpret_cast<const char *>(words_.get()), size_}; }
    // The saved form keeps the row offsets (the …Start arrays) as the
    // differences between neighbours, which compress several times better:
    // their byte ranges (offset, size) in bytes(), and the way back, in
    // place, before fromBytes(); that throws std::runtime_error when the
    // form is malformed.
    std::array<std::pair<size_t, size_t>, 3> offsetSections() const;
    static void offsetsFromDifferences(uint64_t *words, size_t bytes);

    uint32_t rowCount() const { return people_ + courses_ + classes_; }
    uint32_t peopleCount() const { return people_; }
    uint32_t courseCount() const { return courses_; }
    uint32_t classCount() const { return classes_; }
    // First row of courses and of classes.
    uint32_t courseBegin() const { return people_; }
    uint32_t classBegin() const { return people_ + courses_; }

    int64_t id(uint32_t row) const { return ids_[row]; }
    RecordRole role(uint32_t row) const { return RecordRole(roles_[row]); }

    // A stored field: absent is SQL NULL.
    struct Value {
        std::string_view text;
        bool null = true;
    };
    Value field(uint32_t row, int field) const;
    QString text(uint32_t row, int field) const; // NULL reads as empty text
    const char *storedFields(uint32_t row) const { return shown_.data() + shownStart_[row]; }

    // Regions of a row, NUL-separated values.
    std::string_view matchRegion(uint32_t row) const
    {
        return {match_.data() + matchStart_[row], matchStart_[row + 1] - matchStart_[row]};
    }
    uint8_t matchHas(uint32_t row) const { return matchHas_[row]; }
    std::string_view matchArena() const { return {match_.data(), match_.size()}; }
    uint32_t matchStart(uint32_t row) const { return matchStart_[row]; }

    std::string_view foldedRegion(uint32_t row) const
    {
        return {folded_.data() + foldedStart_[row], foldedStart_[row + 1] - foldedStart_[row]};
    }
    // The texts the forgiving search matches a row against.
    std::string_view forgivingRegion(uint32_t row) const
    {
        return (foldedHas_[row] & FoldedInMatch) ? matchRegion(row) : foldedRegion(row);
    }
    uint8_t foldedHas(uint32_t row) const { return foldedHas_[row]; }
    std::string_view foldedArena() const { return {folded_.data(), folded_.size()}; }
    uint32_t foldedStart(uint32_t row) const { return foldedStart_[row]; }

    // Position of a person row when every person is ordered by first name
    // (NULL first), which orders the rows that match without a rank key.
    uint32_t firstNameRank(uint32_t row) const { return firstRank_[row]; }
    // The first byte of a row's shown text: of the first name for a person,
    // of the display_string otherwise; 0 when that is empty or NULL. Kept
    // beside the rows so that the list's type-ahead rejects a row without
    // reading its text.
    uint8_t leadByte(uint32_t row) const { return leads_[row]; }

    // Per person row, for each letter a-z: 0 when the match region lacks
    // it, else 1 + the number of values before the first one holding it (2
    // at most), in two bits from bit 2 * (letter - 'a'). A one-letter search
    // reads this word instead of the row's text.
    enum : uint64_t { FirstValueOneByte = uint64_t(1) << 52 };
    uint64_t letters(uint32_t row) const { return letters_[row]; }
    static uint64_t lettersOf(std::string_view matchRegion);
    // Per person row, bit (letter - 'a') for each letter a-z that starts a
    // part of the folded first, preferred or last name (startsNamePart), and
    // LastOneByte when the folded last name is one byte long.
    enum : uint32_t { LastOneByte = uint32_t(1) << 26 };
    uint32_t nameStarts(uint32_t row) const { return nameStarts_[row]; }
    static uint32_t nameStartsOf(std::string_view foldedName, bool last);

    // Folded first, preferred and last name of a person, empty when NULL;
    // the plain ASCII ones left out of the folded region as stored.
    void foldedNames(uint32_t row, std::string_view out[3]) const;

    size_t memoryBytes() const { return size_; }
    size_t foldedBytes() const { return folded_.size() + foldedStart_.size_bytes() + foldedHas_.size_bytes(); }

private:
    friend class SnapshotWriter;
    Snapshot() = default;
    void bind(); // sets the spans from the buffer; throws when it is malformed
    // The texts of fields 0 … count-1 of a row, NULL as empty.
    void leadingFields(uint32_t row, std::string_view *out, int count) const;

    std::unique_ptr<uint64_t[]> words_;
    size_t size_ = 0;
    uint32_t people_ = 0, courses_ = 0, classes_ = 0;
    std::span<const int64_t> ids_;
    std::span<const uint8_t> roles_;
    std::span<const uint32_t> shownStart_;
    std::span<const char> shown_;
    std::span<const uint32_t> matchStart_;
    std::span<const char> match_;
    std::span<const uint8_t> matchHas_;
    std::span<const uint32_t> foldedStart_;
    std::span<const char> folded_;
    std::span<const uint8_t> foldedHas_;
    std::span<const uint32_t> firstRank_;
    std::span<const uint64_t> letters_;
    std::span<const uint32_t> nameStarts_;
    std::unique_ptr<uint8_t[]> leads_;
};

// Collects the arrays of a snapshot and lays them out in one buffer.
class SnapshotWriter {
public:
    // The sections, filled by the builder.
    uint32_t people = 0, courses = 0, classes = 0;
    std::vector<int64_t> ids;
    std::string roles;
    std::vector<uint32_t> shownStart;
    std::string shown;
    std::vector<uint32_t> matchStart;
    std::string match;
    std::string matchHas;
    std::vector<uint32_t> foldedStart;
    std::string folded;
    std::string foldedHas;
    std::vector<uint32_t> firstRank;
    std::vector<uint64_t> letters;
    std::vector<uint32_t> nameStarts;

    // Appends one stored field to `shown`.
    void addField(std::string_view text, bool null);
    // The current end of an arena as a row offset; throws SnapshotTooLarge
    // past 32 bits.
    static uint32_t offset(const std::string &arena);
    // Throws SnapshotTooLarge when an arena passed 32-bit offsets.
    std::shared_ptr<const Snapshot> finish();
};

} // namespace dw::search
