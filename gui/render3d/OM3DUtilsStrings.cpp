// UTF-8 string helpers, the translated-text formatter.
#include "gui/render3d/OM3DLog.h"
#include "gui/render3d/OM3DUtils.h"

#include "common/VELStringUtil.h"

#include <QCoreApplication>
#include <QString>

namespace OM3DUtils {

// Counts the one bits at the top of the lead byte: 0xC3 is 11000011, so the length is 2. An ASCII
// byte has none and counts as 1; the result is never 0, which keeps the loops of utf8Substring
// moving forward.
size_t utf8CharLength(unsigned char lead)
{
    size_t length = 0;
    for (unsigned char bit = 0x80; bit && (lead & bit); bit >>= 1)
        ++length;
    return length == 0 ? 1 : length;
}

// Both first and count are in characters, not bytes. For the bytes 61 C3 A9 62 with first 1 and
// count 1, the start is byte 1, the end is byte 3, and C3 A9 is returned.
std::string utf8Substring(const std::string& text, size_t first, size_t count)
{
    size_t at = 0;
    for (size_t skipped = 0; skipped < first && at < text.size(); ++skipped)
        at += utf8CharLength(static_cast<unsigned char>(text[at]));
    if (at >= text.size())
        return std::string();
    size_t end = at;
    for (size_t taken = 0; taken < count && end < text.size(); ++taken)
        end += utf8CharLength(static_cast<unsigned char>(text[end]));
    // A character cut off at the end of the text can carry the end past the last byte, hence the
    // limit.
    return text.substr(at, std::min(end, text.size()) - at);
}

std::string toUpper(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size())).toUpper().toUtf8().toStdString();
}

std::string toLower(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size())).toLower().toUtf8().toStdString();
}

// The support library's string helpers have these very contracts.
std::vector<std::string> split(const std::string& text, const std::string& delimiter)
{
    if (delimiter.empty())
        OM3DLogError("OM3DUtils", "split with an empty delimiter");
    return splitString(text, delimiter);
}

std::string join(const std::vector<std::string>& strings, const std::string& separator)
{
    // The helper takes the separator first, the reverse of this function's order.
    return joinStrings(separator, strings);
}

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to)
{
    // Without the leading colons the name would find this very function and recurse without end.
    return ::replaceAll(text, from, to);
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return ::endsWith(text, suffix);
}

// Qt picks the plural form by n and returns the key itself when no translation is installed.
std::string translate(const std::string& key, int n)
{
    return QCoreApplication::translate("OM3D", key.c_str(), nullptr, n).toUtf8().toStdString();
}

std::shared_ptr<Formatter> Formatter::create(const std::string& pattern)
{
    return std::make_shared<Formatter>(pattern);
}

std::shared_ptr<Formatter> Formatter::createTranslated(const std::string& key, int n)
{
    return std::make_shared<Formatter>(translate(key, n));
}

// The counter rises before it is used: from 0, the first call fills "%1" and the next "%2". The
// formatter itself is changed, so chained calls work on one object.
std::shared_ptr<Formatter> Formatter::arg(const std::string& value)
{
    ++m_counter;
    m_text = replaceAll(m_text, "%" + std::to_string(m_counter), value);
    // Requires that a shared_ptr already owns the object, which both create functions ensure.
    return shared_from_this();
}

} // namespace OM3DUtils
