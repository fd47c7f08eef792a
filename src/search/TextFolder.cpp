#include "search/TextFolder.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace dw::search {

namespace {

inline char16_t lowerAscii(char16_t c)
{
    if (c == 0)
        return u' ';
    return (c >= u'A' && c <= u'Z') ? char16_t(c | 0x20) : c;
}

// Branch-free, so that the loop over a run of ASCII vectorizes.
inline char lowerAsciiByte(uint8_t b)
{
    return char(b + 0x20 * (uint8_t(b - 'A') < 26) + 0x20 * (b == 0));
}

// NFKC_Casefold is case folding and compatibility decomposition in one pass
// (composed again, and default ignorables such as U+FEFF and the soft hyphen
// removed); NFD then splits off the marks again so they can be dropped.
struct Normalizers {
    const icu::Normalizer2 *caseFold = nullptr;
    const icu::Normalizer2 *decompose = nullptr;
};

const Normalizers &normalizers()
{
    static const Normalizers n = [] {
        Normalizers r;
        UErrorCode error = U_ZERO_ERROR;
        r.caseFold = icu::Normalizer2::getNFKCCasefoldInstance(error);
        r.decompose = icu::Normalizer2::getNFDInstance(error);
        // ICU's data is built into the library; without it, fold nothing.
        if (U_FAILURE(error))
            r = {};
        return r;
    }();
    return n;
}

void appendCodePoint(QString &out, char32_t c)
{
    // Not QString::fromUcs4, which takes U+FEFF for a byte-order mark.
    if (QChar::requiresSurrogates(c)) {
        out += QChar(QChar::highSurrogate(c));
        out += QChar(QChar::lowSurrogate(c));
    } else {
        out += QChar(char16_t(c));
    }
}

// What is left after ICU: letters with a stroke or a ligature that Unicode
// does not decompose, and typographic apostrophes and quotes.
void appendBase(QString &out, char32_t c)
{
    switch (c) {
    case 0x00F8: out += u'o'; break;                // ø
    case 0x0142: out += u'l'; break;                // ł
    case 0x0111: out += u'd'; break;                // đ
    case 0x00E6: out += QLatin1String("ae"); break; // æ
    case 0x0153: out += QLatin1String("oe"); break; // œ
    case 0x0131: out += u'i'; break;                // ı
    case 0x2018:                                    // ‘
    case 0x2019:                                    // ’
    case 0x201B:                                    // ‛
    case 0x02BC: out += u'\''; break;               // ʼ
    case 0x201C:                                    // “
    case 0x201D:                                    // ”
    case 0x201E:                                    // „
    case 0x201F: out += u'"'; break;                // ‟
    default: appendCodePoint(out, c);
    }
}

// foldCodePoint remembered per thread, for the folding of shown and typed texts.
const QString &foldCached(char32_t c)
{
    thread_local std::unordered_map<char32_t, QString> cache;
    auto it = cache.find(c);
    if (it == cache.end())
        it = cache.emplace(c, TextFolder::foldCodePoint(c)).first;
    return it->second;
}

} // namespace

QString TextFolder::foldCodePoint(char32_t c)
{
    if (c < 0x80)
        return QString(QChar(lowerAscii(char16_t(c))));
    if (c > 0x10FFFF)
        return QString(QChar(QChar::ReplacementCharacter));
    const Normalizers &n = normalizers();
    icu::UnicodeString decomposed{UChar32(c)};
    if (n.caseFold) {
        UErrorCode error = U_ZERO_ERROR;
        icu::UnicodeString folded;
        n.caseFold->normalize(icu::UnicodeString{UChar32(c)}, folded, error);
        n.decompose->normalize(folded, decomposed, error);
        if (U_FAILURE(error))
            decomposed.setTo(UChar32(c));
    }
    QString out;
    for (int32_t at = 0; at < decomposed.length();) {
        const UChar32 u = decomposed.char32At(at);
        at += U16_LENGTH(u);
        // Marks, and invisible format characters that nobody types into a
        // search and NFKC_Casefold keeps (U+0600 and the like).
        const int8_t type = u_charType(u);
        if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR)
            continue;
        appendBase(out, char32_t(u));
    }
    return out;
}

std::string TextFolder::version()
{
    UVersionInfo unicode;
    u_getUnicodeVersion(unicode);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(unicode, text);
    // Bump the number when the table or the rules above change.
    return std::string("fold-1 unicode-") + text;
}

bool TextFolder::isPlain(std::string_view text)
{
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == 0 || b >= 0x80)
            return false;
    }
    return true;
}

void TextFolder::appendFoldedCodePoint(char32_t c, std::string &out)
{
    if (c >= kIndexed) {
        auto it = cache_.find(c);
        if (it == cache_.end())
            it = cache_.emplace(c, foldCodePoint(c).toStdString()).first;
        out.append(it->second);
        return;
    }
    if (index_.empty())
        index_.assign(kIndexed, 0);
    uint32_t &slot = index_[c];
    if (slot == 0) {
        const std::string folded = foldCodePoint(c).toStdString();
        // Every folding below kIndexed is a few bytes; the pool stays small.
        slot = 1 + (uint32_t(pool_.size()) << 8 | uint32_t(folded.size()));
        pool_.append(folded);
    }
    out.append(pool_.data() + ((slot - 1) >> 8), (slot - 1) & 0xFF);
}

void TextFolder::appendFolded(std::string_view text, std::string &out)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    const size_t size = text.size();
    for (size_t at = 0; at < size;) {
        // A run of ASCII, found eight bytes at a time, copied and lower-cased.
        size_t end = at;
        for (uint64_t word = 0; end + 8 <= size; end += 8) {
            std::memcpy(&word, bytes + end, 8);
            if (word & 0x8080808080808080ULL)
                break;
        }
        while (end < size && bytes[end] < 0x80)
            ++end;
        if (end - at >= 16) {
            const size_t base = out.size();
            out.append(text.data() + at, end - at);
            char *dest = out.data() + base;
            for (size_t k = 0; k < end - at; ++k)
                dest[k] = lowerAsciiByte(uint8_t(dest[k]));
            at = end;
            continue;
        }
        // Short runs, between letters beyond ASCII, byte by byte: cheaper than a call.
        if (end > at) {
            for (; at < end; ++at)
                out.push_back(lowerAsciiByte(bytes[at]));
            continue;
        }
        // One code point; ICU's indices are 32-bit, a code point is at most 4 bytes.
        const int32_t length = int32_t(std::min<size_t>(4, size - at));
        int32_t used = 0;
        UChar32 c = 0;
        U8_NEXT(bytes + at, used, length, c);
        at += size_t(used);
        if (c < 0) {
            for (int32_t k = 0; k < used; ++k)
                out.append("\xEF\xBF\xBD", 3);
            continue;
        }
        if (char32_t(c) < kIndexed && !index_.empty() && index_[size_t(c)] != 0) {
            const uint32_t slot = index_[size_t(c)] - 1;
            out.append(pool_.data() + (slot >> 8), slot & 0xFF);
            continue;
        }
        appendFoldedCodePoint(char32_t(c), out);
    }
}

QString TextFolder::fold(QStringView text, std::vector<int> *from, std::vector<int> *to)
{
    QString out;
    out.reserve(text.size());
    if (from)
        from->clear();
    if (to)
        to->clear();
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype start = at;
        char32_t c = text[at++].unicode();
        if (QChar::isHighSurrogate(c) && at < text.size() && text[at].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[at++].unicode());
        const qsizetype before = out.size();
        if (c < 0x80)
            out += QChar(lowerAscii(char16_t(c)));
        else
            out += foldCached(c);
        if (from && to) {
            if (out.size() == before && !to->empty())
                to->back() = int(at);
            for (qsizetype k = before; k < out.size(); ++k) {
                from->push_back(int(start));
                to->push_back(int(at));
            }
        }
    }
    return out;
}

} // namespace dw::search
