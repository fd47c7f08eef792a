#include "search/TextFolder.h"

#include <QChar>
#include <QList>

namespace dw::search {

namespace {

inline char16_t lowerAscii(char16_t c)
{
    if (c == 0)
        return u' ';
    return (c >= u'A' && c <= u'Z') ? char16_t(c | 0x20) : c;
}

// The code point at text[*at], which is not ASCII; a broken sequence
// reads as U+FFFD, one byte at a time.
char32_t decodeUtf8(std::string_view text, size_t *at)
{
    const auto lead = static_cast<unsigned char>(text[*at]);
    const size_t n = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (n == 0 || *at + n >= text.size()) {
        ++*at;
        return 0xFFFD;
    }
    char32_t c = lead & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
        const auto b = static_cast<unsigned char>(text[*at + k]);
        if ((b & 0xC0) != 0x80) {
            ++*at;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    *at += n + 1;
    return c;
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

} // namespace

QString TextFolder::foldCodePoint(char32_t c)
{
    if (c < 0x80)
        return QString(QChar(lowerAscii(char16_t(c))));
    // Decompose first, so that a capital with an accent (İ) is lower-cased
    // as its base letter; case folding may give a composed letter again.
    QString one;
    appendCodePoint(one, c);
    const QString decomposed =
        one.normalized(QString::NormalizationForm_D).toCaseFolded().normalized(QString::NormalizationForm_D);
    QString out;
    for (const char32_t u : decomposed.toUcs4()) {
        // Combining marks, and invisible format characters (U+FEFF, soft
        // hyphen, zero-width joiners) that nobody types into a search.
        const QChar::Category category = QChar::category(u);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Other_Format)
            continue;
        switch (u) {
        case 0x00F8: out += u'o'; break;                // ø
        case 0x0142: out += u'l'; break;                // ł
        case 0x0111: out += u'd'; break;                // đ
        case 0x00DF: out += QLatin1String("ss"); break; // ß
        case 0x00E6: out += QLatin1String("ae"); break; // æ
        case 0x0153: out += QLatin1String("oe"); break; // œ
        case 0x0131: out += u'i'; break;                // ı
        default: appendCodePoint(out, u);
        }
    }
    return out;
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

void TextFolder::appendFolded(std::string_view text, std::string &out)
{
    for (size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b < 0x80) {
            out.push_back(char(lowerAscii(b)));
            ++at;
            continue;
        }
        const char32_t c = decodeUtf8(text, &at);
        auto it = cache_.find(c);
        if (it == cache_.end())
            it = cache_.emplace(c, foldCodePoint(c).toStdString()).first;
        out.append(it->second);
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
            out += foldCodePoint(c);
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
