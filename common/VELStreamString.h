// Texts inside binary records: a 32-bit big-endian byte count followed by the
// text as UTF-16 big-endian code units (surrogate pairs above U+FFFF).
#pragma once

#include <istream>
#include <ostream>
#include <string>

// Writes one string record. Invalid UTF-8 sequences are written as U+FFFD.
void writeStringToStream(std::ostream& out, const std::string& utf8);

// Reads one string record and returns it as UTF-8; "" on any damage. A lone
// surrogate decodes as U+FFFD.
std::string readStringFromStream(std::istream& in);
