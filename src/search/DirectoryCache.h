#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dw {
class Statement;
}

namespace dw::search {

class TextFolder;

// A text value inside a table's byte arena; len < 0 is SQL NULL.
struct TextRef {
    uint32_t off = 0;
    int32_t len = -1;
    bool isNull() const { return len < 0; }
};

// Raw UTF-8 texts of many rows in one buffer, so a cached table costs a few
// allocations instead of one QString per value.
class TextArena {
public:
    TextRef add(const char *data, int size, bool null);
    std::string_view view(TextRef ref) const
    {
        return ref.isNull() ? std::string_view() : std::string_view(bytes_.data() + ref.off, size_t(ref.len));
    }
    QString text(TextRef ref) const; // NULL reads as empty text
    void reserve(size_t n) { bytes_.reserve(n); }
    size_t capacity() const { return bytes_.capacity(); }

private:
    std::string bytes_;
};

enum class RecordRole : uint8_t { Other, FacStaff, Students, Parents, Alumni };

// In-memory copy of `people` with everything a search needs precomputed.
struct PeopleTable {
    enum Field { PersonPk, FirstName, LastName, PreferredName, Email, CurrentGrade, Role, DisplayString, FieldCount };

    size_t size() const { return ids.size(); }
    QString text(uint32_t row, Field f) const { return raw.text(fields[row][f]); }
    std::string_view view(uint32_t row, Field f) const { return raw.view(fields[row][f]); }

    // Appends one row of a statement that has the named columns.
    void append(const Statement &st, const std::array<int, FieldCount + 1> &columns);
    static std::array<int, FieldCount + 1> columnsOf(const Statement &st);
    // Builds the folded match texts and the two sort orders. False, the
    // table left half-built, when *stop turned true meanwhile.
    bool index(const std::atomic<bool> *stop = nullptr);

    std::vector<int64_t> ids;
    std::vector<std::array<TextRef, FieldCount>> fields;
    std::vector<RecordRole> roles;
    TextArena raw;

    // Per row: display_string and the four name forms that are not NULL,
    // folded as LIKE compares them (foldLike), cut at NUL and each followed by a NUL byte; a form that
    // lies inside another kept value is left out. Row i owns
    // matchText[matchStart[i], matchStart[i + 1]).
    std::string matchText;
    std::vector<uint32_t> matchStart;
    std::vector<uint32_t> displayAt; // folded display_string in matchText, or kNone
    std::vector<TextRef> lastFolded; // whole last_name, foldLike'd, for "last_name LIKE ?"
    TextArena folded;
    // Rows with a last name by (last_name, first_name); every row by first_name.
    std::vector<uint32_t> byLastName;
    std::vector<uint32_t> byFirstName;

    // The forgiving search's texts (TextFolder). Per row each folded first,
    // preferred and last name that is not plain ASCII or not inside the
    // folded display_string, then the folded display_string, those that are
    // not NULL, each followed by NUL. Row i owns
    // foldedText[foldedStart[i], foldedStart[i + 1]); foldedHas[i] tells
    // which texts are there (FoldedPart bits).
    enum FoldedPart : uint8_t { FoldedDisplay = 1, FoldedFirst = 2, FoldedPreferred = 4, FoldedLast = 8 };
    std::string foldedText;
    std::vector<uint32_t> foldedStart;
    std::vector<uint8_t> foldedHas;
    // Folded first, preferred and last name, empty when NULL; the plain
    // ASCII ones left out of foldedText as stored, in any letter case.
    std::array<std::string_view, 3> foldedNames(uint32_t row) const;

    // Bytes held: the copy that the exact search uses, and the forgiving
    // search's texts on top of it.
    size_t copyBytes() const;
    size_t foldedBytes() const;

    static constexpr uint32_t kNone = UINT32_MAX;

private:
    bool indexExact(const std::atomic<bool> *stop);
    bool foldAll(const std::atomic<bool> *stop);
    void foldText(uint32_t row, TextFolder &folder, std::string &display, std::string &name);
};

// In-memory copy of `courses` or `classes`: key, detail and display_string.
struct TitleTable {
    enum Field { Key, Detail, DisplayString, FieldCount };

    size_t size() const { return ids.size(); }
    QString text(uint32_t row, Field f) const { return raw.text(fields[row][f]); }

    void append(const Statement &st, const std::array<int, FieldCount + 1> &columns);
    // keyColumn/detailColumn: internal_course_id/course_id or class_pk/description.
    static std::array<int, FieldCount + 1> columnsOf(const Statement &st, const QString &keyColumn,
                                                     const QString &detailColumn);
    bool index(const std::atomic<bool> *stop = nullptr);

    std::vector<int64_t> ids;
    std::vector<std::array<TextRef, FieldCount>> fields;
    TextArena raw;

    // Folded display_string of row i at matchText[matchStart[i]], NUL-ended;
    // absent (empty range) when it is NULL.
    std::string matchText;
    std::vector<uint32_t> matchStart;
    std::vector<uint32_t> byDisplay; // rows with a display_string, in ORDER BY order

    // The forgiving search's folded display_string of row i, NUL-ended, at
    // foldedText[foldedStart[i]]; absent when it is NULL.
    std::string foldedText;
    std::vector<uint32_t> foldedStart;

    size_t copyBytes() const;
    size_t foldedBytes() const;
};

} // namespace dw::search
