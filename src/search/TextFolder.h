#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dw::search {

// Folds text for the forgiving search with ICU: full case folding and
// compatibility decomposition (ß→ss, ﬁ→fi, Ａ→a, é→e) with the combining
// marks and invisible format characters dropped; then the letters ICU
// leaves alone mapped to their base (ø→o, ł→l, đ→d, æ→ae, œ→oe, ı→i) and
// typographic apostrophes and quotes to ASCII ones (’→', “→"). It works code
// point by code point, so the folding of a part of a text is the same part
// of the folded text. NUL folds to a blank.
class TextFolder {
public:
    // Appends the folding of UTF-8 `text`. Runs of ASCII are lower-cased in
    // place; other code points are folded once per folder and remembered.
    // Each byte of a broken sequence reads as U+FFFD, as QString::fromUtf8
    // reads it.
    void appendFolded(std::string_view text, std::string &out);

    // All bytes 0x01 to 0x7F: folding is then ASCII lower case.
    static bool isPlain(std::string_view text);

    // The folding of `text` in UTF-16. With `from`/`to`, for each unit k of
    // the result the units [from[k], to[k]) of `text` it came from; a
    // combining mark that folds to nothing belongs to the unit before it.
    static QString fold(QStringView text, std::vector<int> *from = nullptr, std::vector<int> *to = nullptr);

    // The folding of one code point, in UTF-16.
    static QString foldCodePoint(char32_t c);

    // Names what the folding depends on: our own table and the Unicode
    // version of the ICU loaded. Folded text saved under another one is stale.
    static std::string version();

private:
    // The slow path of appendFolded: a code point not yet in index_.
    void appendFoldedCodePoint(char32_t c, std::string &out);

    // Foldings already made, in UTF-8. Below kIndexed (the alphabets and
    // punctuation names are written in) by direct index into pool_: 0 for
    // not yet, else 1 + (offset << 8 | length); above it by map.
    static constexpr char32_t kIndexed = 0x3000;
    std::vector<uint32_t> index_;
    std::string pool_;
    std::unordered_map<char32_t, std::string> cache_;
};

} // namespace dw::search
