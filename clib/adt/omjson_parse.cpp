// The JSON parser: one recursive pass over the text. Strings are scanned
// once to find their end and check their escapes, then decoded twice (to
// count the bytes, then to write them).
#define OM_ASSERT_SOURCE "adt/omjson_parse"
#define OM_LOG_SOURCE "adt/omjson_parse"
#include "clib/adt/omjson_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omutil.h"

#include <cstring>

using namespace omjson;

namespace {

const unsigned kMaxDepth = 100;

// The state shared by the parse functions. pos moves only forward and is the sole record of
// progress: each function starts at the first character of its construct and leaves pos just after
// what it consumed. depth counts the arrays and objects now open.
struct Parser {
    const char* text;
    size_t length;
    size_t pos;
    unsigned depth;
    unsigned maxdepth;
};

bool atEnd(const Parser& p)
{
    return p.pos >= p.length;
}

// Does not check the position, so callers test atEnd first.
char current(const Parser& p)
{
    return p.text[p.pos];
}

void skipWhitespace(Parser& p)
{
    while (!atEnd(p)) {
        const char c = current(p);
        if (c != '\t' && c != '\n' && c != '\r' && c != ' ')
            return;
        ++p.pos;
    }
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that isHex accepts; anything outside 0-9 and a-f is treated as an upper-case
// digit.
unsigned hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// The four hexadecimal digits at `s` (already checked by the scan).
unsigned codeUnit(const char* s)
{
    return (hexValue(s[0]) << 12) | (hexValue(s[1]) << 8) | (hexValue(s[2]) << 4) | hexValue(s[3]);
}

// Returns the number of bytes the code point takes and writes them only if out is given, so the
// counting and writing passes of decode share one set of length rules. 0xE9 takes two bytes: 0xC0
// | 3 gives C3 and 0x80 | 0x29 gives A9.
size_t putUtf8(char* out, unsigned cp)
{
    if (cp < 0x80) {
        if (out)
            out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        if (out) {
            out[0] = static_cast<char>(0xC0 | (cp >> 6));
            out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        return 2;
    }
    if (cp < 0x10000) {
        if (out) {
            out[0] = static_cast<char>(0xE0 | (cp >> 12));
            out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        return 3;
    }
    // What remains is 0x10000 and above, which decode produces only from surrogate pairs. 0x1F600
    // becomes F0 9F 98 80.
    if (out) {
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return 4;
}

// Decodes the string body s[0..n) whose escapes the scan has checked: counts
// the output bytes when `out` is null, else writes them. False (logged on the
// counting pass) for a broken surrogate pair or a count that would wrap.
bool decode(const char* s, size_t n, char* out, size_t* count)
{
    // Counts output bytes, while i counts input bytes; the two drift apart at each escape, as \n
    // is two characters in and one byte out.
    size_t written = 0;
    size_t i = 0;
    while (i < n) {
        size_t piece = 1;
        char simple = 0;
        unsigned cp = 0;
        bool isCodePoint = false;
        if (s[i] != '\\') {
            simple = s[i];
            i += 1;
        } else {
            // Reading one past the backslash stays inside the body, because the scan refuses a
            // backslash without a complete escape after it.
            const char e = s[i + 1];
            i += 2;
            switch (e) {
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'u': {
                cp = codeUnit(s + i);
                i += 4;
                isCodePoint = true;
                // A second half on its own is refused here; a valid one is consumed together with
                // its first half below and so does not reach this test.
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    if (!out)
                        OM_LOG(OM_LOG_ERROR,
                               "unexpected occurrence of a second part of the surrogate 0x%04x without a preceeding "
                               "first part",
                               cp);
                    return false;
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // The first half ended the string body. Without this test the checks below
                    // would read the closing quotation mark and beyond as if they belonged to the
                    // body.
                    if (i >= n) {
                        if (!out)
                            OM_LOG(OM_LOG_ERROR, "got end-of-data after a first part of a surrogate pair");
                        return false;
                    }
                    if (s[i] != '\\') {
                        if (!out)
                            OM_LOG(OM_LOG_ERROR,
                                   "expected the second part of a surrogate pair but got no escape character");
                        return false;
                    }
                    if (s[i + 1] != 'u') {
                        if (!out)
                            OM_LOG(OM_LOG_ERROR, "expected the escaped second part of a surrogate pair but got '\\%c'",
                                   s[i + 1]);
                        return false;
                    }
                    // i stands at the second backslash, so its digits begin two characters on. The
                    // scan has already checked that four hexadecimal digits follow the u.
                    const unsigned low = codeUnit(s + i + 2);
                    if (low < 0xDC00 || low > 0xDFFF) {
                        if (!out)
                            OM_LOG(OM_LOG_ERROR, "expected a second part of the surrogate pair but got 0x%04x", low);
                        return false;
                    }
                    // Skips the whole second escape: backslash, u and four digits.
                    i += 6;
                    // Each half carries ten bits. For D83D and DE00, 0x3D shifted left by ten is
                    // 0xF400; with 0x200 that makes 0xF600, and adding 0x10000 gives 0x1F600.
                    cp = (((cp & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
                }
                break;
            }
            default: simple = e; break; // '"', '\\' and '/'
            }
        }
        // A code point may take up to four bytes, while any other character keeps the piece length
        // of 1 set above. On the counting pass nothing is stored in either case.
        if (isCodePoint)
            piece = putUtf8(out ? out + written : nullptr, cp);
        else if (out)
            out[written] = simple;
        if (written + piece < written) {
            OM_LOG(OM_LOG_ERROR, "the decoded string is too long and would overflow");
            return false;
        }
        written += piece;
    }
    *count = written;
    return true;
}

// At the opening quotation mark: a new decoded text, or null (logged).
char* parseString(Parser& p)
{
    // Works in three steps: find the closing quotation mark and check the escapes, count the
    // decoded bytes, then allocate and decode. On success pos is just after the closing mark.
    ++p.pos;
    const size_t start = p.pos;
    for (;;) {
        if (atEnd(p)) {
            OM_LOG(OM_LOG_ERROR, "got end-of-data in the middle of a string");
            return nullptr;
        }
        const char c = current(p);
        if (c == '"')
            break;
        // The character after a backslash is consumed in the same round, so in "a\"b" the escaped
        // quotation mark does not end the string.
        ++p.pos;
        if (c != '\\')
            continue;
        if (atEnd(p)) {
            OM_LOG(OM_LOG_ERROR, "got end-of-data after an escaping backslash");
            return nullptr;
        }
        const char e = current(p);
        ++p.pos;
        // Exactly four hexadecimal digits must follow, which lets codeUnit read them unchecked
        // later. For the other escapes, strchr would also match a zero character against the
        // list's terminator, which is why e is compared with 0 as well.
        if (e == 'u') {
            for (int k = 0; k < 4; ++k, ++p.pos) {
                if (atEnd(p)) {
                    OM_LOG(OM_LOG_ERROR, "got end-of-data in a unicode character escape sequence");
                    return nullptr;
                }
                if (!isHex(current(p))) {
                    OM_LOG(OM_LOG_ERROR, "unexpected character '%c' in the middle of a unicode character escape sequence",
                           current(p));
                    return nullptr;
                }
            }
        } else if (!std::strchr("\"/\\bfnrt", e) || e == 0) {
            OM_LOG(OM_LOG_ERROR, "unexpected escape sequence '\\%c'", e);
            return nullptr;
        }
    }
    // Length of the raw body between the quotation marks, with its escapes still in place.
    const size_t n = p.pos - start;
    ++p.pos; // the closing quotation mark
    size_t count = 0;
    // The counting pass is also where bad surrogates are found and logged, before any memory is
    // allocated.
    if (!decode(p.text + start, n, nullptr, &count)) {
        OM_LOG(OM_LOG_WARNING, "unable to decode the string");
        return nullptr;
    }
    // Guards the allocation size below, which would otherwise wrap to 0.
    if (count + 1 == 0) {
        OM_LOG(OM_LOG_ERROR, "the decoded string is too long and would overflow");
        return nullptr;
    }
    auto* decoded = static_cast<char*>(om_malloc(count + 1));
    if (!decoded) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for decoded string");
        return nullptr;
    }
    // The result needs no test: the same input has just passed the counting pass, and each check
    // gives the same answer with or without an output buffer.
    decode(p.text + start, n, decoded, &count);
    decoded[count] = '\0';
    return decoded;
}

// The characters that may follow a number inside an array or object. They are left unread, for the
// caller to handle.
bool isNumberEnd(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ']' || c == '}';
}

// Checks the syntax character by character first and converts afterwards from the start of the
// number. A dot makes the node a double; otherwise it is an integer.
om_json_node* parseNumber(Parser& p)
{
    const size_t start = p.pos;
    bool isDouble = false;
    bool digits = false;
    bool afterLeadingZero = false;
    if (current(p) == '-')
        ++p.pos;
    // A number has to be followed by a delimiter, so reaching the end of the text is an error.
    // That suits a grammar whose root is an array or object, where at least a closing bracket must
    // follow.
    for (;; ++p.pos) {
        if (atEnd(p)) {
            OM_LOG(OM_LOG_ERROR, "got end-of-data in the middle of a number");
            return nullptr;
        }
        const char c = current(p);
        if (isNumberEnd(c))
            break;
        // The flag holds for one character only: it is saved here and cleared before c is
        // examined. "00" is refused at its second zero, while in "0.05" the dot clears the flag
        // and in "100" the zeros come after another digit, so both pass.
        const bool wasAfterLeadingZero = afterLeadingZero;
        afterLeadingZero = false;
        if (c >= '0' && c <= '9') {
            if (c == '0' && !digits && !isDouble) {
                afterLeadingZero = true;
            } else if (c == '0' && wasAfterLeadingZero) {
                OM_LOG(OM_LOG_ERROR, "a number cannot start with two consecutive zeros");
                return nullptr;
            }
            digits = true;
        } else if (c == '.') {
            if (isDouble) {
                OM_LOG(OM_LOG_ERROR, "a number containing two dots not allowed");
                return nullptr;
            }
            isDouble = true;
            // Looks one character ahead without consuming it, so the digit after the dot is still
            // handled by the next round of the loop.
            if (p.pos + 1 >= p.length) {
                OM_LOG(OM_LOG_ERROR, "expected a digit after a dot in a number");
                return nullptr;
            }
            const char next = p.text[p.pos + 1];
            if (next < '0' || next > '9') {
                OM_LOG(OM_LOG_ERROR, "the next character after a dot must be a digit but was '%c'", next);
                return nullptr;
            }
        } else {
            OM_LOG(OM_LOG_ERROR, "unimplemented '%c'", c);
            return nullptr;
        }
    }
    // Catches a minus sign with no digits after it, as in "[-]".
    if (!digits) {
        OM_LOG(OM_LOG_ERROR, "invalid syntax while parsing a number");
        return nullptr;
    }
    om_json_node* node = newNode(isDouble ? OM_JSON_TYPE_DOUBLE : OM_JSON_TYPE_INTEGER);
    if (!node)
        return nullptr;
    const char* text = p.text + start;
    if (isDouble) {
        node->value.number.doublevalue = toDouble(text, nullptr);
        // Both forms are stored, so the integer fetches can read a double node without converting
        // it.
        node->value.number.integer = om_convert_i64_from_double_round(node->value.number.doublevalue);
        return node;
    }
    int64_t value = 0;
    const int result = om_strtoi64(text, &value);
    // The delimiter and the rest of the document follow the digits, so a conversion that stopped
    // before the end of the string is an expected result, not a failure.
    if (result == OM_ERROR_NONE || result == OM_ERROR_INCOMPLETE) {
        node->value.number.integer = value;
        node->value.number.doublevalue = static_cast<double>(value);
    } else {
        // Beyond the 64-bit range: the double carries the magnitude.
        node->value.number.doublevalue = toDouble(text, nullptr);
        node->value.number.integer = om_convert_i64_from_double_round(node->value.number.doublevalue);
    }
    return node;
}

om_json_node* parseKeyword(Parser& p)
{
    static const struct {
        const char* word;
        uint32_t type;
    } keywords[] = {{"true", OM_JSON_TYPE_TRUE}, {"false", OM_JSON_TYPE_FALSE}, {"null", OM_JSON_TYPE_NULL}};
    for (const auto& keyword : keywords) {
        const size_t n = std::strlen(keyword.word);
        // The remaining length is compared first, so memcmp stays within the text. Only the word
        // itself is matched: with "truex" the x is left over and the enclosing array or object
        // rejects it.
        if (p.length - p.pos >= n && std::memcmp(p.text + p.pos, keyword.word, n) == 0) {
            om_json_node* node = allocNode(keyword.type);
            if (!node) {
                OM_LOG(OM_LOG_WARNING, "not enough memory for node '%s'", keyword.word);
                return nullptr;
            }
            p.pos += n;
            return node;
        }
    }
    OM_LOG(OM_LOG_ERROR, "unimplemented '%c'", current(p));
    return nullptr;
}

// Declared ahead because members and elements are values themselves, which makes the parser
// recursive.
om_json_node* parseValue(Parser& p);

// Limits the recursion, and with it the stack used by a deeply nested text. The count rises before
// the test, so with a limit of 100, 99 nested levels pass and the hundredth is refused. The level
// is given back at the closing bracket; after an error the whole parse is abandoned, so it is not
// restored there.
bool enter(Parser& p)
{
    if (++p.depth >= p.maxdepth) {
        OM_LOG(OM_LOG_ERROR, "maximum parsing depth %u reached", p.maxdepth);
        return false;
    }
    return true;
}

// One member, at its key's quotation mark, added to the object's table.
bool parseMember(Parser& p, om_json_node* object)
{
    char* key = parseString(p);
    if (!key) {
        OM_LOG(OM_LOG_ERROR, "expecting a string for a key");
        return false;
    }
    // Until this node exists the key text has to be freed by itself; once it is stored in the
    // node, destroyNode releases both.
    om_json_node* keynode = allocNode(OM_JSON_TYPE_STRING);
    if (!keynode) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for object key node");
        om_free(key);
        return false;
    }
    keynode->value.string = key;
    skipWhitespace(p);
    if (atEnd(p)) {
        OM_LOG(OM_LOG_ERROR, "got end-of-data in an object when expecting a colon");
        destroyNode(keynode);
        return false;
    }
    if (current(p) != ':') {
        OM_LOG(OM_LOG_ERROR, "expecting a colon, got '%c'", current(p));
        destroyNode(keynode);
        return false;
    }
    ++p.pos;
    skipWhitespace(p);
    if (atEnd(p)) {
        OM_LOG(OM_LOG_ERROR, "got end-of-data in an object when expecting a value for a key");
        destroyNode(keynode);
        return false;
    }
    // The value hangs from its key node, which is what the fetches and the writer expect. It is
    // attached before the pair enters the table, so no member there lacks a value.
    keynode->children = parseValue(p);
    if (!keynode->children) {
        OM_LOG(OM_LOG_DEBUG, "unable to parse a value for a key");
        destroyNode(keynode);
        return false;
    }
    // From here on the table owns the key node; if the add fails it is still ours to destroy.
    if (om_stringhash_add(object->hash, key, keynode) != 0) {
        OM_LOG(OM_LOG_WARNING, "not enough memory to add a value to the hashtable");
        destroyNode(keynode);
        return false;
    }
    return true;
}

// Starts at the opening brace and ends just after the closing one. Each failure destroys the
// object along with the members already in its table.
om_json_node* parseObject(Parser& p)
{
    if (!enter(p))
        return nullptr;
    ++p.pos;
    om_json_node* object = newNode(OM_JSON_TYPE_OBJECT);
    if (!object)
        return nullptr;
    object->hash = newMemberTable(object);
    // An object must not exist without its table, since the add, fetch and write functions use
    // hash without testing it.
    if (!object->hash) {
        destroyNode(object);
        return nullptr;
    }
    for (;;) {
        skipWhitespace(p);
        if (atEnd(p))
            break;
        const char c = current(p);
        if (c == '}') {
            ++p.pos;
            --p.depth;
            return object;
        }
        if (c != '"') {
            OM_LOG(OM_LOG_ERROR, "unexpected character '%c', expecting a string or '}'", c);
            destroyNode(object);
            return nullptr;
        }
        if (!parseMember(p, object)) {
            destroyNode(object);
            return nullptr;
        }
        // parseValue has already skipped the whitespace after the member's value, so the next
        // character can be examined at once.
        if (atEnd(p))
            break;
        if (current(p) == ',') {
            ++p.pos;
            continue;
        }
        // The brace is not consumed here: the next round of the loop does it, so there is one
        // place that closes an object.
        if (current(p) == '}')
            continue;
        OM_LOG(OM_LOG_ERROR, "expecting ',' or '}' but got '%c'", current(p));
        destroyNode(object);
        return nullptr;
    }
    // Both breaks above lead here, when the text ends before a member or after one.
    OM_LOG(OM_LOG_ERROR, "got end-of-data in the middle of an object");
    destroyNode(object);
    return nullptr;
}

om_json_node* parseArray(Parser& p)
{
    if (!enter(p))
        return nullptr;
    ++p.pos;
    om_json_node* array = newNode(OM_JSON_TYPE_ARRAY);
    if (!array)
        return nullptr;
    // The tail of the element list, so that appending does not walk the list and the elements keep
    // their order in the text.
    om_json_node* last = nullptr;
    skipWhitespace(p);
    for (;;) {
        if (atEnd(p))
            break;
        if (current(p) == ']') {
            ++p.pos;
            --p.depth;
            return array;
        }
        om_json_node* element = parseValue(p);
        if (!element) {
            OM_LOG(OM_LOG_DEBUG, "unable to parse an array element");
            // Also frees the elements parsed so far, as they are already linked under the array.
            destroyNode(array);
            return nullptr;
        }
        // For [1,2] the first element becomes the array's child and the second is linked to the
        // first through next.
        if (last)
            last->next = element;
        else
            array->children = element;
        last = element;
        if (atEnd(p))
            break;
        if (current(p) == ',') {
            ++p.pos;
            // parseValue looks at its first character without skipping whitespace, so it has to be
            // skipped here.
            skipWhitespace(p);
            continue;
        }
        if (current(p) == ']')
            continue;
        OM_LOG(OM_LOG_ERROR, "expecting ',' or ']' but got '%c'", current(p));
        destroyNode(array);
        return nullptr;
    }
    OM_LOG(OM_LOG_ERROR, "got end-of-data in the middle of an array");
    destroyNode(array);
    return nullptr;
}

// A value by its first character, followed by the whitespace after it.
om_json_node* parseValue(Parser& p)
{
    // The first character alone selects the parser. The caller must not be at the end of the text,
    // and null means a failure that has been logged.
    om_json_node* node = nullptr;
    const char c = current(p);
    if (c == '"') {
        char* text = parseString(p);
        if (!text)
            return nullptr;
        node = newNode(OM_JSON_TYPE_STRING);
        if (!node) {
            // No node has taken the text yet, so it is freed here directly.
            om_free(text);
            return nullptr;
        }
        node->value.string = text;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        node = parseNumber(p);
    } else if (c == '[') {
        node = parseArray(p);
    } else if (c == '{') {
        node = parseObject(p);
    } else if (c == 't' || c == 'f' || c == 'n') {
        node = parseKeyword(p);
    } else {
        OM_LOG(OM_LOG_ERROR, "unimplemented '%c'", c);
    }
    // Callers rely on this and test for a comma or closing bracket right after the call.
    if (node)
        skipWhitespace(p);
    return node;
}

} // namespace

// Replaces the document's content with the parsed text. The root is set only after the whole text
// has been accepted, so a failed parse leaves the document empty.
extern "C" int om_json_parse(om_json* omjson, const char* json)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(json != NULL);
    // The old tree goes first, whatever the outcome: node pointers and strings fetched earlier
    // become invalid, and json must not point into this document.
    destroyNode(omjson->root);
    omjson->root = nullptr;
    Parser p{json, std::strlen(json), 0, 0, kMaxDepth};
    skipWhitespace(p);
    if (atEnd(p)) {
        OM_LOG(OM_LOG_ERROR, "expecting JSON but got an empty string");
        return -1;
    }
    // Only an array or object may be the root, so a lone number or string is refused.
    if (current(p) != '{' && current(p) != '[') {
        OM_LOG(OM_LOG_ERROR, "expecting '{' or '[' but got '%c'", current(p));
        return -1;
    }
    om_json_node* root = parseValue(p);
    if (!root)
        return -1;
    // parseValue has skipped trailing whitespace, so anything left is a second value or stray
    // text, as in "{} x", and the finished tree is dropped.
    if (!atEnd(p)) {
        OM_LOG(OM_LOG_ERROR, "expected end-of-data but got '%c'", current(p));
        destroyNode(root);
        return -1;
    }
    omjson->root = root;
    return 0;
}
