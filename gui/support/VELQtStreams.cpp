/*
 * Converts Qt and wide-string values to UTF-8 in the stream operators, which the log operators
 * reuse through a temporary string, so a value reads the same in a stream and in a log item.
 */
#include "gui/support/VELQtStreams.h"

#include "common/VELStringUtil.h"

#include <sstream>

std::ostream& operator<<(std::ostream& stream, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return stream.write(utf8.constData(), utf8.size());
}

std::ostream& operator<<(std::ostream& stream, const QUrl& url)
{
    return stream << url.path(QUrl::FullyDecoded);
}

std::ostream& operator<<(std::ostream& stream, const QVariant& value)
{
    return stream << value.toString();
}

std::ostream& operator<<(std::ostream& stream, const wchar_t* text)
{
    // A null pointer writes an empty text; building a std::wstring from it would be undefined.
    return stream << toUtf8String(text ? std::wstring(text) : std::wstring());
}

std::ostream& operator<<(std::ostream& stream, const std::wstring& text)
{
    return stream << toUtf8String(text);
}

namespace OM {

namespace {
template <typename T>
Log& appendStreamed(Log& record, const T& value)
{
    // The call below names the global operator: for a std::wstring a plain << would miss it,
    // hidden by OM's own.
    std::ostringstream text;
    ::operator<<(text, value);
    return record.appendItem(text.str());
}
} // namespace

Log& operator<<(Log& record, const QString& text) { return appendStreamed(record, text); }
Log& operator<<(Log& record, const QUrl& url) { return appendStreamed(record, url); }
Log& operator<<(Log& record, const QVariant& value) { return appendStreamed(record, value); }
Log& operator<<(Log& record, const std::wstring& text) { return appendStreamed(record, text); }

} // namespace OM
