// The GUI translator's string-resource files, read by the translator's own
// scanner: every <string> and <plurals> element of the text. Reading the
// same text twice into the same tables changes nothing (a later duplicate
// replaces an earlier one, never adds to it), and gives the same verdict.
//
// Links: omvpn_common Qt5::Core
// Sources: gui/shell/StringResourceScanner.cpp gui/support/VELQtStreams.cpp
#include "fuzz/support/FuzzInput.h"
#include "gui/shell/StringResourceScanner.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    StringResourceScanner::Texts strings;
    const bool whole = StringResourceScanner::readStrings(text, QStringLiteral("strings.fuzz.xml"), strings);
    StringResourceScanner::Texts twice = strings;
    OMVPN_FUZZ_CHECK(StringResourceScanner::readStrings(text, QStringLiteral("strings.fuzz.xml"), twice) == whole);
    OMVPN_FUZZ_CHECK(twice == strings);

    StringResourceScanner::PluralTexts plurals;
    const bool wholePlurals = StringResourceScanner::readPlurals(text, plurals);
    StringResourceScanner::PluralTexts pluralsTwice = plurals;
    OMVPN_FUZZ_CHECK(StringResourceScanner::readPlurals(text, pluralsTwice) == wholePlurals);
    OMVPN_FUZZ_CHECK(pluralsTwice == plurals);
    for (const QString& value : strings)
        StringResourceScanner::unescapeResourceText(value);
    return 0;
}
