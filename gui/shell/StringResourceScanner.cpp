#include "gui/shell/StringResourceScanner.h"

#include "common/Log.h"
#include "gui/support/VELQtStreams.h"

#include <QStringList>

namespace StringResourceScanner {

namespace {

// The escapes after the numeric references, in the order they apply:
// "&amp;" comes after the named references so that "&amp;lt;" stays "&lt;".
const struct {
    const char* written;
    const char* becomes;
} kResourceEscapes[] = {
    {"\\n", "\n"},
    {"\\'", "'"},
    {"\\\"", "\""},
    {"$s", ""},
    {"$d", ""},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&nbsp;", " "},
    {"&amp;", "&"},
    {"&copy;", "\xC2\xA9"},
    {"&reg;", "\xC2\xAE"},
    {"\\&quot;", "\""},
    {"&quot;", "\""},
    {"%%", "%"},
};

// The code point of a decimal reference body, or 0 when it is not one a
// text can hold (not all digits, NUL, a surrogate, beyond U+10FFFF).
char32_t decimalCodePoint(const QStringRef& digits)
{
    if (digits.isEmpty() || digits.size() > 7)
        return 0;
    char32_t value = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        value = value * 10 + static_cast<char32_t>(c.unicode() - '0');
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return value;
}

void replaceNumericReferences(QString& text)
{
    // After each replacement the search starts over, so a reference that a
    // replacement completes is replaced too. A reference that names no
    // character stays as written and the search goes on behind it (starting
    // over there would find it again for ever).
    int from = 0;
    for (;;) {
        const int start = text.indexOf(QLatin1String("&#"), from);
        if (start < 0)
            return;
        const int end = text.indexOf(QLatin1Char(';'), start);
        if (end < 0)
            return;
        const char32_t codePoint = decimalCodePoint(text.midRef(start + 2, end - start - 2));
        if (codePoint == 0) {
            from = start + 2;
            continue;
        }
        text.replace(start, end - start + 1, QString::fromUcs4(&codePoint, 1));
        from = 0;
    }
}

void numberPlaceholders(QString& text)
{
    int next = 1;
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('%'))
            continue;
        const QChar letter = text[i + 1];
        if (letter != QLatin1Char('s') && letter != QLatin1Char('d'))
            continue;
        const QString number = QString::number(next++);
        text.replace(i + 1, 1, number);
        i += number.size();
    }
}

// Removes each "<!--" ... "-->" pair together with the character after it.
// A "-->" that no "<!--" opened is left alone: it can be a text's own.
void removeComments(QString& piece)
{
    for (;;) {
        const int open = piece.indexOf(QLatin1String("<!--"));
        if (open < 0)
            return;
        const int close = piece.indexOf(QLatin1String("-->"), open + 4);
        if (close < 0)
            return;
        const int end = std::min(close + 3 + 1, piece.size());
        piece.remove(open, end - open);
    }
}

// The text between the first and the last double quote of `tag`; false
// when it has none.
bool quotedName(const QString& tag, QString& name)
{
    const int first = tag.indexOf(QLatin1Char('"'));
    if (first < 0)
        return false;
    const int last = tag.lastIndexOf(QLatin1Char('"'));
    name = tag.mid(first + 1, last - first - 1);
    return true;
}

} // namespace

QString unescapeResourceText(QString text)
{
    replaceNumericReferences(text);
    for (const auto& escape : kResourceEscapes)
        text.replace(QString::fromUtf8(escape.written), QString::fromUtf8(escape.becomes));
    numberPlaceholders(text);
    return text;
}

bool readStrings(const QString& text, const QString& path, Texts& strings)
{
    const QLatin1String resourcesOpen("<resources>");
    const QStringList pieces = text.split(QLatin1String("</string>"), Qt::KeepEmptyParts);
    for (const QString& original : pieces) {
        if (original.contains(QLatin1String("</resources>")))
            continue;
        QString piece = original;
        const int resources = piece.indexOf(resourcesOpen);
        if (resources >= 0)
            piece.remove(0, std::min(resources + resourcesOpen.size() + 1, piece.size()));
        removeComments(piece);
        const int open = piece.indexOf(QLatin1String("<string"));
        if (open < 0) {
            OM::Log(OM::LogWarning, "loadTaveloTranslation") << "Line does not have opening <string: " + original;
            continue;
        }
        piece.remove(0, open);
        const int tagEnd = piece.indexOf(QLatin1Char('>'));
        QString key;
        if (tagEnd < 0 || !quotedName(piece.left(tagEnd), key)) {
            OM::Log(OM::LogWarning, "loadTaveloTranslation")
                << "Localization XML " + path + " has parsing error in line " + piece;
            return false;
        }
        strings.insert(key, unescapeResourceText(piece.mid(tagEnd + 1)));
    }
    return true;
}

bool readPlurals(const QString& text, PluralTexts& plurals)
{
    const QLatin1String blockOpen("<plurals ");
    const QLatin1String blockClose("</plurals>");
    const QLatin1String quantityAttribute("quantity=");
    int start = text.indexOf(blockOpen, 0, Qt::CaseInsensitive);
    while (start >= 0) {
        const int close = text.indexOf(blockClose, start, Qt::CaseInsensitive);
        const QString block = text.mid(start, close < 0 ? -1 : close - start);
        const int headEnd = block.indexOf(QLatin1Char('>'));
        const QString head = headEnd < 0 ? block : block.left(headEnd);
        QString key;
        if (!quotedName(head, key)) {
            OM::Log(OM::LogError, "parsePlurals") << "Error with:" << head;
            return false;
        }
        const QString items = headEnd < 0 ? QString() : block.mid(headEnd + 1);
        for (const QString& piece : items.split(QLatin1String("</item>"), Qt::KeepEmptyParts)) {
            const int attribute = piece.indexOf(quantityAttribute);
            if (attribute < 0)
                continue;
            const int nameStart = attribute + quantityAttribute.size() + 1; // past the opening quote
            const int nameEnd = piece.indexOf(QLatin1Char('"'), nameStart);
            if (nameEnd < 0)
                return false;
            // The text starts behind the item's own tag, so that a comment
            // standing before the item does not become part of it.
            const int textStart = piece.indexOf(QLatin1Char('>'), nameEnd);
            if (textStart < 0) {
                OM::Log(OM::LogError, "parsePlurals") << "Error with:" << piece;
                return false;
            }
            plurals[key].insert(piece.mid(nameStart, nameEnd - nameStart), unescapeResourceText(piece.mid(textStart + 1)));
        }
        if (close < 0)
            break;
        start = text.indexOf(blockOpen, close, Qt::CaseInsensitive);
    }
    return true;
}

} // namespace StringResourceScanner
