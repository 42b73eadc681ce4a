// The engine's canonical parser: lists are read in place, strings point
// into the text, and nothing is ever read past the given end.
#include "clib/kora2/DExpression.h"
#include "clib/kora2/ReductionEngine.h"

#include <cstring>

namespace OMKora2 {

namespace {

struct Cursor {
    const unsigned char* start;
    const unsigned char* pos;
    const unsigned char* end;
};

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Reads a decimal length and its colon: for "12:" the value goes from 1 to 12 and the cursor ends
// just past the colon. The first digit must be 1 to 9, so "0:" and "03:" are refused and empty
// strings cannot occur. The output is set only on success.
int readLength(Cursor& c, int32_t& length)
{
    if (c.pos >= c.end || *c.pos < '1' || *c.pos > '9')
        return kReductionBadLengthStart;
    int32_t value = 0;
    while (c.pos < c.end && isDigit(*c.pos)) {
        if (value > 214748364)
            return kReductionLengthTooLarge;
        value = value * 10 + (*c.pos - '0');
        ++c.pos;
    }
    if (c.pos >= c.end || *c.pos != ':')
        return kReductionNoColon;
    ++c.pos;
    length = value;
    return kReductionOk;
}

int readString(ReductionContext* context, Cursor& c, AtomString*& out)
{
    const unsigned char* hint = nullptr;
    int32_t hintLength = 0;
    // An optional hint comes first, as in "[4:text]3:abc", where the hint is "text" and the data
    // "abc". A hint with no bytes after its bracket is an error of its own.
    if (c.pos < c.end && *c.pos == '[') {
        ++c.pos;
        int result = readLength(c, hintLength);
        if (result != kReductionOk)
            return result;
        // Compared with the bytes that remain, so the cursor is advanced only after the hint is
        // known to fit.
        if (hintLength > c.end - c.pos)
            return kReductionStringPastEnd;
        hint = c.pos;
        c.pos += hintLength;
        if (c.pos >= c.end || *c.pos != ']')
            return kReductionHintNotClosed;
        ++c.pos;
        if (c.pos >= c.end)
            return kReductionEndsAfterHint;
    }
    int32_t length = 0;
    int result = readLength(c, length);
    if (result != kReductionOk)
        return result;
    if (length > c.end - c.pos)
        return kReductionStringPastEnd;
    out = NewAtomString(context, c.pos, length, hint, hintLength);
    if (!out)
        return kReductionNoMemory;
    c.pos += length;
    return kReductionOk;
}

// On success out receives the head of a chain holding the list's elements, with one reference for
// the caller. On failure out is not set and everything built so far is released.
int parseList(ReductionContext* context, Cursor& c, int depth, ExprNode*& out)
{
    if (c.pos >= c.end || *c.pos++ != '(')
        return kReductionNoOpenParen;
    // The same nesting limit as the library's other parsers: hostile text
    // must not exhaust the stack.
    if (depth > kMaxNesting)
        return kReductionUnexpectedByte;
    const unsigned char* open = c.pos - 1;
    if (c.pos >= c.end)
        return kReductionListNotClosed;
    AtomString* headString = nullptr;
    // The first element must be a string, so "()" and a list opening with another list both fail
    // with the bad length code.
    int result = readString(context, c, headString);
    if (result != kReductionOk)
        return result;
    ExprNode* head = nullptr;
    // A keyword head keeps just its number; any other head is marked apart from ordinary strings
    // by its kind. Later elements always become string nodes, even when their text is a keyword.
    if (headString->keyword != kKwNone) {
        head = NewKeywordNode(context, headString->keyword);
    } else {
        head = NewStringNode(context, headString);
        if (head)
            head->kind = kExprHeadString;
    }
    ReleaseString(context, headString);
    if (!head)
        return kReductionNoMemory;
    // The head remembers where the list's bytes begin, and its length once the closing parenthesis
    // is read, so that HashChain can feed the original bytes.
    head->text = open;
    ExprNode* tail = head;
    // Set in advance, here and after each element, so that running out of input reports an
    // unclosed list.
    result = kReductionListNotClosed;
    while (c.pos < c.end) {
        const unsigned char byte = *c.pos;
        if (byte == ')') {
            ++c.pos;
            head->textLength = static_cast<uint32_t>(c.pos - open);
            out = head;
            return kReductionOk;
        }
        ExprNode* element = nullptr;
        if (byte == '(') {
            ExprNode* chain = nullptr;
            result = parseList(context, c, depth + 1, chain);
            if (result == kReductionOk) {
                element = NewListNode(context, chain);
                // The list node holds its own reference by now, so the parser gives up its own. If
                // no list node could be made, this frees the whole inner chain.
                ReleaseNode(context, chain);
            }
        } else if ((byte >= '1' && byte <= '9') || byte == '[') {
            AtomString* string = nullptr;
            result = readString(context, c, string);
            if (result == kReductionOk) {
                element = NewStringNode(context, string);
                ReleaseString(context, string);
            }
        } else {
            result = kReductionUnexpectedByte;
        }
        if (result != kReductionOk)
            break;
        if (!element) {
            result = kReductionNoMemory;
            break;
        }
        // The element's creation reference passes to the link, which is why releasing the head on
        // failure frees every element already attached.
        tail->next = element;
        tail = element;
        result = kReductionListNotClosed;
    }
    ReleaseNode(context, head);
    return result;
}

// Loops along the chain and recurses only into nested lists, so stack use follows the nesting
// depth and not the number of elements.
void clearTexts(ExprNode* chain)
{
    for (ExprNode* node = chain; node; node = node->next) {
        node->text = nullptr;
        node->textLength = 0;
        clearTexts(node->list);
    }
}

} // namespace

// The nodes point into the text, which must stay in place and unchanged while they are used.
// Parsing ends at the matching parenthesis, and the head's textLength tells how many bytes the
// list took.
int ParseCanonicalNodes(ReductionContext* context, const unsigned char* text, uint32_t length, ExprNode*& out)
{
    out = nullptr;
    if (!context || !text)
        return kReductionNoOpenParen;
    Cursor c = {text, text, text + length};
    return parseList(context, c, 1, out);
}

int ParseCanonicalNodes(ReductionContext* context, const char* templateText, ExprNode*& out)
{
    out = nullptr;
    if (!templateText)
        return kReductionNoOpenParen;
    const int result = ParseCanonicalNodes(context, reinterpret_cast<const unsigned char*>(templateText),
                                           static_cast<uint32_t>(std::strlen(templateText)), out);
    // Without recorded texts, HashChain builds the bytes from the nodes, so nodes changed after
    // parsing a template are hashed as they then stand. The strings still point into the template.
    if (result == kReductionOk)
        clearTexts(out);
    return result;
}

} // namespace OMKora2
