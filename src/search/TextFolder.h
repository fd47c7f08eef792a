#pragma once

#include <QString>
#include <QStringView>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dw::search {

// Folds text for the forgiving search: Unicode case folding, canonical
// decomposition without its combining marks, and the letters that do not
// decompose mapped to their base (ø→o, ł→l, đ→d, ß→ss, æ→ae, œ→oe, ı→i).
// It works code point by code point, so the folding of a part of a text is
// the same part of the folded text. NUL folds to a blank.
class TextFolder {
public:
    // Appends the folding of UTF-8 `text`. Code points other than ASCII go
    // through Qt's tables once per folder and are remembered.
    void appendFolded(std::string_view text, std::string &out);

    // All bytes 0x01 to 0x7F: folding is then ASCII lower case.
    static bool isPlain(std::string_view text);

    // The folding of `text` in UTF-16. With `from`/`to`, for each unit k of
    // the result the units [from[k], to[k]) of `text` it came from; a
    // combining mark that folds to nothing belongs to the unit before it.
    static QString fold(QStringView text, std::vector<int> *from = nullptr, std::vector<int> *to = nullptr);

    // The folding of one code point, in UTF-16.
    static QString foldCodePoint(char32_t c);

private:
    std::unordered_map<char32_t, std::string> cache_;
};

} // namespace dw::search
