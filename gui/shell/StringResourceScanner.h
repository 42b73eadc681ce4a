// The reader of the GUI's string-resource files: a text scanner over the
// whole file in memory, not an XML parser.
//
// It relies on the files' fixed layout: one element per key, `name` in
// double quotes as the only attribute, texts ended by "</string>" or
// "</item>", comments only between elements and never holding
// "</string>". Inline rich-text markup inside a text (b, u, br, a) is kept as
// written, for the QML text items that render it.
//
// Texts come out unescaped (unescapeResourceText) with their placeholders
// numbered for QString::arg.
#pragma once

#include <QMap>
#include <QString>

namespace StringResourceScanner {

using Texts = QMap<QString, QString>;
using PluralTexts = QMap<QString, QMap<QString, QString>>; // key -> quantity -> text

// Decimal numeric character references, then the backslash and named
// escapes of the format ("&nbsp;" becomes an ordinary space), then "%s" and
// "%d" numbered in order: "%1$s" becomes "%1", "%s %d" becomes "%1 %2",
// "%%" a single "%".
QString unescapeResourceText(QString text);

// Adds every <string> element of `text` to `strings` (a later duplicate key
// replaces the earlier text). A piece without an opening tag is logged and
// skipped; an opening tag without ">" or without a quoted name stops the
// scan, logged with `path`; the texts read before it stay. Returns false when
// the scan stopped.
bool readStrings(const QString& text, const QString& path, Texts& strings);

// Adds every <plurals> element of `text` to `plurals`; returns false when an
// element was malformed (logged; what was read before it stays).
bool readPlurals(const QString& text, PluralTexts& plurals);

} // namespace StringResourceScanner
