/*
 * Converts text between UTF-8 in memory and counted UTF-16 records on a stream. Writing decodes
 * the UTF-8 into code points, splits the large ones into surrogate pairs, and builds the whole
 * record before one write. Reading takes the byte count, then joins units back into code points
 * and encodes them as UTF-8, checking before each read that the stream buffer still has enough.
 * Damaged text inside a record becomes U+FFFD, while a damaged or short record gives an empty
 * result.
 */
#include "common/VELStreamString.h"

#include "common/Log.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8 into code points; malformed, overlong and surrogate
// sequences become U+FFFD.
std::u32string decodeUtf8(const std::string& text)
{
    std::u32string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2; cp = c & 0x1F; minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3; cp = c & 0x0F; minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4; cp = c & 0x07; minimum = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // k counts the bytes used so far and stops at the first one that is not a continuation
        // byte. For E2 82 41 it stops at 2, so one U+FFFD is written and decoding resumes at 41,
        // which is kept as "A".
        size_t k = 1;
        for (; k < length && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k)
            cp = (cp << 6) | (s[i + k] & 0x3F);
        // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80, and becomes
        // a single U+FFFD for both bytes.
        if (k < length || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            i += k;
            continue;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

// Does no checking of its own: callers pass neither surrogates nor values above 0x10FFFF.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Gives 0 for a stream already in a failed or end state, so after a short read every later check
// fails too.
std::streamsize remaining(std::istream& in)
{
    std::streambuf* buf = in.rdbuf();
    if (!buf || !in.good())
        return 0;
    const std::streamsize avail = buf->in_avail();
    return avail < 0 ? 0 : avail;
}

bool readBytes(std::istream& in, unsigned char* out, std::streamsize count)
{
    in.read(reinterpret_cast<char*>(out), count);
    return in.gcount() == count;
}

} // namespace

void writeStringToStream(std::ostream& out, const std::string& utf8)
{
    std::vector<uint16_t> units;
    for (char32_t cp : decodeUtf8(utf8)) {
        // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten give
        // DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 | (cp >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(cp));
        }
    }
    const uint64_t length = static_cast<uint64_t>(units.size()) * 2;
    // Refused before any byte goes out, so the stream never holds a count without its text.
    if (length > std::numeric_limits<uint32_t>::max()) {
        OM::Log(OM::LogWarning, "writeStringToStream") << "Invalid string length";
        return;
    }
    std::string bytes;
    bytes.reserve(4 + length);
    // The count is in bytes, not units: "A" is written as 00 00 00 02 00 41.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
    for (uint16_t unit : units) {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xFF));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readStringFromStream(std::istream& in)
{
    if (remaining(in) < 4)
        return "";
    unsigned char header[4];
    if (!readBytes(in, header, 4))
        return "";
    const uint32_t length = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                            (uint32_t{header[2]} << 8) | uint32_t{header[3]};
    // Both counts mean an empty text with no body to consume. The writer cannot produce the second
    // one, because its counts are even.
    if (length == 0 || length == 0xFFFFFFFFu)
        return "";
    // An odd count cannot hold whole units. The body is skipped when it is all there, which leaves
    // the stream at the next record.
    if (length % 2 != 0) {
        OM::Log(OM::LogWarning, "readStringFromStream") << "Corrupted string data";
        if (remaining(in) >= static_cast<std::streamsize>(length))
            in.ignore(static_cast<std::streamsize>(length));
        return "";
    }

    std::string out;
    char32_t pendingHigh = 0;
    // The output grows only with units really read, so a huge count over little data does not
    // cause a huge allocation. Running short drops the part already decoded.
    for (uint32_t i = 0; i < length / 2; ++i) {
        if (remaining(in) < 2)
            return "";
        unsigned char pair[2];
        if (!readBytes(in, pair, 2))
            return "";
        const char32_t unit = (char32_t{pair[0]} << 8) | pair[1];
        // A high surrogate waits in pendingHigh for its partner; a second high one in a row turns
        // the first into U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (pendingHigh)
                appendUtf8(out, kReplacement);
            pendingHigh = unit;
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (pendingHigh) {
                // D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, the reverse of the
                // split in the writer.
                appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                pendingHigh = 0;
            } else {
                appendUtf8(out, kReplacement);
            }
            continue;
        }
        // The unpaired high surrogate is written before the current unit, to keep the text's
        // order.
        if (pendingHigh) {
            appendUtf8(out, kReplacement);
            pendingHigh = 0;
        }
        appendUtf8(out, unit);
    }
    if (pendingHigh)
        appendUtf8(out, kReplacement);
    return out;
}
