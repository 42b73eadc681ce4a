// Stream operators for the Qt and wide-string values that the client's log
// statements carry. A URL is written as its decoded path only: scheme, user,
// host, port, query and fragment may hold credentials or tokens and never
// reach a log line.
#pragma once

#include "common/Log.h"

#include <QString>
#include <QUrl>
#include <QVariant>

#include <ostream>
#include <string>

std::ostream& operator<<(std::ostream& stream, const QString& text);
std::ostream& operator<<(std::ostream& stream, const QUrl& url);
std::ostream& operator<<(std::ostream& stream, const QVariant& value);
std::ostream& operator<<(std::ostream& stream, const wchar_t* text);
std::ostream& operator<<(std::ostream& stream, const std::wstring& text);

namespace OM {
// The same texts as log items.
Log& operator<<(Log& record, const QString& text);
Log& operator<<(Log& record, const QUrl& url);
Log& operator<<(Log& record, const QVariant& value);
Log& operator<<(Log& record, const std::wstring& text);
inline Log&& operator<<(Log&& record, const QString& text) { return std::move(record << text); }
inline Log&& operator<<(Log&& record, const QUrl& url) { return std::move(record << url); }
inline Log&& operator<<(Log&& record, const QVariant& value) { return std::move(record << value); }
inline Log&& operator<<(Log&& record, const std::wstring& text) { return std::move(record << text); }
} // namespace OM
