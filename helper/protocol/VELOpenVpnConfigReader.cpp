/*
 * Splits a configuration text into directives and inline blocks, refusing whatever falls outside a
 * narrow syntax. readOpenVpnConfig() takes one line at a time: isPlainLine() checks bytes and
 * length first, then the line is tried as a tag, as block data or as directive words, depending on
 * which block is open. The later helpers rely on that first check. Reading stops at the first
 * refusal, with a reason that gives a line number or the unclosed block's tag.
 * readOpenVpnConfigLine() applies the same two steps to a single directive line.
 */
#include "helper/protocol/VELOpenVpnConfigReader.h"

#include <cstdio>

namespace {

using Words = std::vector<std::string>;

// openvpn reads a line into a buffer of 256 bytes: 254 bytes, the newline
// and the terminating NUL fit.
constexpr size_t kLongestLine = 254;

bool isBlank(char c)
{
    // Space and tab are the only blanks needed, since isPlainLine() has already refused the other
    // white space.
    return c == ' ' || c == '\t';
}

// The bytes and the length of one line.
bool isPlainLine(const std::string& line, std::string& why)
{
    if (line.size() > kLongestLine) {
        why = "longer than " + std::to_string(kLongestLine) + " bytes";
        return false;
    }
    for (const char c : line) {
        // Plain char may be signed, in which case a byte such as 0xe9 would compare as negative;
        // the unsigned copy keeps the range test and the printed hexadecimal right.
        const auto byte = static_cast<unsigned char>(c);
        if (c != '\t' && (byte < 0x20 || byte > 0x7e)) {
            char name[8];
            std::snprintf(name, sizeof name, "0x%02x", byte);
            why = std::string("byte ") + name;
            return false;
        }
    }
    return true;
}

// The words of a line already known to be plain.
bool splitWords(const std::string& line, Words& words, std::string& why)
{
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        // Only reached at the start of a word, so "a #b" gives the word "a" and a comment, while
        // "a#b" is refused further down.
        if (c == '#' || c == ';')
            break;
        if (c == '"' || c == '\'') {
            // Only the same quote character closes the word, so the other kind may stand inside
            // it. In `remote "a b" 1194` the quotes are at 7 and 11, and the word is the three
            // characters from 8.
            const size_t close = line.find(c, i + 1);
            if (close == std::string::npos) {
                why = "a quote that is not closed";
                return false;
            }
            const std::string word = line.substr(i + 1, close - i - 1);
            // Checked first: in double quotes a backslash may be what
            // moves the quote's end for openvpn.
            if (word.find('\\') != std::string::npos) {
                why = "a backslash";
                return false;
            }
            if (word.empty()) {
                why = "an empty quoted word";
                return false;
            }
            // A closing quote must end the word: `"a"b` is refused instead of being joined or
            // split.
            if (close + 1 < line.size() && !isBlank(line[close + 1])) {
                why = "a quoted word that runs on";
                return false;
            }
            words.push_back(word);
            i = close + 1;
            continue;
        }
        const size_t start = i;
        for (; i < line.size() && !isBlank(line[i]); ++i) {
            const char d = line[i];
            if (d == '\\') {
                why = "a backslash";
                return false;
            }
            if (d == '"' || d == '\'' || d == '#' || d == ';') {
                why = std::string("'") + d + "' inside a word";
                return false;
            }
        }
        words.push_back(line.substr(start, i - start));
    }
    // openvpn drops a leading "--" only from a word that has more to it: a
    // bare "--" stays the directive's name (which nothing accepts).
    if (!words.empty() && words[0].size() > 2 && words[0].compare(0, 2, "--") == 0)
        words[0].erase(0, 2);
    // Tested after the "--" is dropped and on unquoted text, so `--<ca>` and `"<ca>"` are refused
    // as well as a tag with blanks before it.
    if (!words.empty() && !words[0].empty() && words[0][0] == '<') {
        why = "'<' starting a directive";
        return false;
    }
    return true;
}

// The tag of a line that is exactly "<tag>" (or "</tag>" when `closing`).
bool isTagLine(const std::string& line, bool closing, std::string& tag)
{
    const size_t open = closing ? 2 : 1;
    // The length test demands at least one character between the brackets, so "<>" and "</>" are
    // no tags. It also makes the fixed index reads and the subtraction below valid.
    if (line.size() <= open + 1 || line[0] != '<' || (closing && line[1] != '/') || line.back() != '>')
        return false;
    // For "</ca>", open is 2 and the size 5, which leaves the two characters "ca". `tag` may be
    // set even when the result is false, so it counts only on true.
    tag = line.substr(open, line.size() - open - 1);
    for (const char c : tag)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

bool isAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isBase64(char c)
{
    return isAlnum(c) || c == '+' || c == '/' || c == '=';
}

// A data block's line: empty, a PEM armour line or base64.
bool isDataLine(const std::string& line)
{
    static const std::string kDashes = "-----";
    for (const std::string& start : {kDashes + "BEGIN ", kDashes + "END "}) {
        if (line.compare(0, start.size(), start) != 0)
            continue;
        // There must be a label between the two runs of dashes. "-----BEGIN X-----" has 17 bytes
        // against 11 + 5 = 16 and passes with the label "X"; "-----BEGIN -----" has exactly 16 and
        // is refused.
        if (line.size() <= start.size() + kDashes.size() ||
            line.compare(line.size() - kDashes.size(), kDashes.size(), kDashes) != 0)
            return false;
        for (size_t i = start.size(); i < line.size() - kDashes.size(); ++i) {
            const char c = line[i];
            if (!isAlnum(c) && c != ' ')
                return false;
        }
        return true;
    }
    // An empty line passes because there is nothing to test. Only the characters are checked, not
    // padding or length. '<' and '-' are not among them, so a tag or a broken armour line is never
    // taken for data.
    for (const char c : line)
        if (!isBase64(c))
            return false;
    return true;
}

std::string onLine(size_t number, const std::string& what)
{
    return "line " + std::to_string(number) + ": " + what;
}

} // namespace

bool readOpenVpnConfigLine(const std::string& line, std::vector<std::string>& words, std::string& refused)
{
    // The order matters, as splitWords() expects a plain line. The line must come without its
    // newline, which isPlainLine() would refuse as byte 0x0a.
    return isPlainLine(line, refused) && splitWords(line, words, refused);
}

bool readOpenVpnConfig(const std::string& text, std::vector<VELOpenVpnConfigEntry>& entries, std::string& refused)
{
    // Entries are added while reading, so after a false result the vector may hold those before
    // the refused line; only a true result makes it complete.
    entries.clear();
    // The open block, an index into `entries`.
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t open = kNone;
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // Steps over the newline. A text ending in one yields no extra empty line: for "a\n" start
        // becomes 2, the size, and the loop ends.
        start = end + 1;
        // Counted before any check, and for blank, comment and data lines too, so the number in a
        // refusal is the line's one-based place in the text.
        ++number;
        std::string why;
        if (!isPlainLine(line, why)) {
            refused = onLine(number, why);
            return false;
        }
        std::string tag;
        if (open != kNone) {
            VELOpenVpnConfigEntry& block = entries[open];
            // Only the open block's own closing tag ends it. Any other tag line falls through and
            // is refused, as bad data or as a directive starting with '<', which is what keeps
            // blocks from nesting.
            if (isTagLine(line, true, tag) && tag == block.block) {
                open = kNone;
                continue;
            }
            // Lines of a connection block go on to splitWords() below, like those outside a block;
            // every other block takes its lines unsplit.
            if (block.block != "connection") {
                if (!isDataLine(line)) {
                    refused = onLine(number, "not data of <" + block.block + ">");
                    return false;
                }
                block.data.push_back(line);
                continue;
            }
        } else if (isTagLine(line, false, tag)) {
            entries.emplace_back();
            entries.back().block = tag;
            open = entries.size() - 1;
            continue;
        }
        Words words;
        if (!splitWords(line, words, why)) {
            refused = onLine(number, why);
            return false;
        }
        // Blank and comment lines leave no entry, so a directive always has at least one word.
        if (words.empty())
            continue;
        if (open != kNone) {
            entries[open].directives.push_back(words);
        } else {
            entries.emplace_back();
            entries.back().words = words;
        }
    }
    // A text that ends inside a block is refused, since the missing end tag means the block may be
    // cut short.
    if (open != kNone) {
        refused = "<" + entries[open].block + "> is not closed";
        return false;
    }
    return true;
}
