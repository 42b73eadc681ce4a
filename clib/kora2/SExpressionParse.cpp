// The three list parsers. Each counts its nesting so that a hostile text of
// nested "(" is refused instead of exhausting the stack, and each frees the
// partial list on failure.
#include "clib/kora2/SExpression.h"

#include <cctype>
#include <new>

namespace OMKora2 {

namespace {

// Reads stay below length because the data need not end in a NUL; pos may reach length, so callers
// test it before looking at data[pos].
void skipSpace(const unsigned char* data, unsigned length, unsigned& pos)
{
    while (pos < length && std::isspace(data[pos]))
        ++pos;
}

void skipSpace(const char* text, unsigned& pos)
{
    // The cast matters: isspace is undefined for negative values, which a plain char above 127 can
    // give.
    while (text[pos] != '\0' && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
}

// Releases the partial list and clears the output.
template <typename T>
int fail(T*& out, SExpression* list, int result)
{
    // Freeing the list also drops the elements inserted so far. An element not yet inserted is not
    // covered, so each parser frees that one itself before calling here.
    if (list)
        list->Free();
    out = nullptr;
    return result;
}

} // namespace

int SExpression::Import(SExpression*& out, OMsysutil::OmBuffer* buffer, Kora2ContextStruct* dctx)
{
    // A non-null out is refused because overwriting it would lose the reference it holds.
    if (out || !buffer)
        return KORA2_ERR_INVALID_PARAM;
    // Depth counts lists, not bytes: the outermost list is level 1, so exactly kMaxNesting lists
    // may be open at once.
    return ImportAt(out, buffer, dctx, 1);
}

// Reads one list from "(" to its ")" and calls itself for each nested list. The cursor is not put
// back on failure, so it stays wherever reading stopped.
int SExpression::ImportAt(SExpression*& out, OMsysutil::OmBuffer* buffer, Kora2ContextStruct* dctx, int depth)
{
    if (depth > kMaxNesting)
        return KORA2_ERR_INVALID_S_EXPRESSION;
    int result = buffer->Expect("(", 1, 0);
    if (result != KORA2_SUCCESS)
        return result;
    auto* list = new (std::nothrow) SExpression(dctx);
    if (!list)
        return KORA2_ERR_MEM_ALLOC;
    for (;;) {
        // Char(false) looks at the next byte without consuming it, since the nested call or the
        // atom reader must still see it.
        const int next = buffer->Char(false);
        if (next == ')' || next < 0) {
            // A negative value means the input has ended. It shares this branch so that Expect
            // fails on the missing ")" and supplies the error code.
            result = buffer->Expect(")", 1, 0);
            if (result != KORA2_SUCCESS)
                return fail(out, list, result);
            out = list;
            return KORA2_SUCCESS;
        }
        DExpression* element = nullptr;
        if (next == '(') {
            SExpression* nested = nullptr;
            result = ImportAt(nested, buffer, dctx, depth + 1);
            // On failure nested is still null, so there is nothing to free here.
            element = nested;
        } else {
            auto* atom = new (std::nothrow) ByteString(dctx);
            if (!atom)
                return fail(out, list, KORA2_ERR_MEM_ALLOC);
            result = atom->Import(buffer);
            if (result != KORA2_SUCCESS)
                atom->Free();
            else
                element = atom;
        }
        if (result == KORA2_SUCCESS) {
            result = list->Insert(element);
            // Insert takes over the reference only on success; after a failure the element still
            // belongs to this function and would leak.
            if (result != KORA2_SUCCESS)
                element->Free();
        }
        if (result != KORA2_SUCCESS)
            return fail(out, list, result);
    }
}

int SExpression::ParseCanonical(DExpression*& out, const unsigned char* data, unsigned length, unsigned& pos,
                                Kora2ContextStruct* dctx)
{
    if (out || !data)
        return KORA2_ERR_INVALID_PARAM;
    return ParseCanonicalAt(out, data, length, pos, dctx, 1);
}

// Traced on "(3:abc4:defg)": the "(" moves pos to 1, the first atom to 6, the second to 12, and
// the ")" to 13. pos therefore ends just past the list, where a caller can go on reading.
int SExpression::ParseCanonicalAt(DExpression*& out, const unsigned char* data, unsigned length, unsigned& pos,
                                  Kora2ContextStruct* dctx, int depth)
{
    if (depth > kMaxNesting)
        return KORA2_ERR_INVALID_S_EXPRESSION;
    skipSpace(data, length, pos);
    int result = Expect("(", data, length, pos);
    if (result != KORA2_SUCCESS)
        return result;
    auto* list = new (std::nothrow) SExpression(dctx);
    if (!list)
        return KORA2_ERR_MEM_ALLOC;
    // The end of the data counts as the NUL that ends a text.
    if (pos >= length || data[pos] == 0)
        return fail(out, list, KORA2_ERR_INVALID_S_EXPRESSION);
    // "()" is accepted as an empty list. It has to be caught here, because the code below reads an
    // atom without looking for ")" first.
    if (data[pos] == ')') {
        ++pos;
        out = list;
        return KORA2_SUCCESS;
    }
    DExpression* element = nullptr;
    // The first item is read as an atom without a look at its first byte; nested lists are
    // recognised from the second item on.
    result = ByteString::ParseCanonical(element, data, length, pos, dctx);
    for (;;) {
        if (result != KORA2_SUCCESS)
            return fail(out, list, result);
        result = list->Insert(element);
        if (result != KORA2_SUCCESS) {
            element->Free();
            return fail(out, list, result);
        }
        // The list owns the element now. Clearing the pointer gives the next parser a null output
        // to fill.
        element = nullptr;
        skipSpace(data, length, pos);
        if (pos >= length || data[pos] == 0)
            return fail(out, list, KORA2_ERR_INVALID_S_EXPRESSION);
        if (data[pos] == ')') {
            result = Expect(")", data, length, pos);
            if (result != KORA2_SUCCESS)
                return fail(out, list, result);
            out = list;
            return KORA2_SUCCESS;
        }
        // Whatever does not open a list goes to the atom parser, which reports malformed input
        // through result at the top of the loop.
        if (data[pos] == '(')
            result = ParseCanonicalAt(element, data, length, pos, dctx, depth + 1);
        else
            result = ByteString::ParseCanonical(element, data, length, pos, dctx);
    }
}

int SExpression::ParseAdvanced(DExpression*& out, const char* text, unsigned& pos, Kora2ContextStruct* dctx)
{
    if (out || !text)
        return KORA2_ERR_INVALID_PARAM;
    return ParseAdvancedAt(out, text, pos, dctx, 1);
}

// Works like ParseCanonicalAt, but on NUL-terminated text, so the NUL takes the place of the
// length test. The first item is again read as an atom.
int SExpression::ParseAdvancedAt(DExpression*& out, const char* text, unsigned& pos, Kora2ContextStruct* dctx,
                                 int depth)
{
    if (depth > kMaxNesting)
        return KORA2_ERR_INVALID_S_EXPRESSION;
    skipSpace(text, pos);
    if (text[pos] != '(')
        return KORA2_ERR_UNEXPECTED_CHAR;
    ++pos;
    auto* list = new (std::nothrow) SExpression(dctx);
    if (!list)
        return KORA2_ERR_MEM_ALLOC;
    DExpression* element = nullptr;
    int result = ByteString::ParseAdvanced(element, text, pos, dctx);
    for (;;) {
        if (result != KORA2_SUCCESS)
            return fail(out, list, result);
        result = list->Insert(element);
        if (result != KORA2_SUCCESS) {
            element->Free();
            return fail(out, list, result);
        }
        element = nullptr;
        skipSpace(text, pos);
        // Text that ends before the closing ")" is an error here, while ParseTagAdvanced takes the
        // end of the text as its normal finish.
        if (text[pos] == '\0')
            return fail(out, list, KORA2_ERR_INVALID_S_EXPRESSION);
        if (text[pos] == ')') {
            ++pos;
            out = list;
            return KORA2_SUCCESS;
        }
        if (text[pos] == '(')
            result = ParseAdvancedAt(element, text, pos, dctx, depth + 1);
        else
            result = ByteString::ParseAdvanced(element, text, pos, dctx);
    }
}

// The outer parentheses and the name are not in the text but supplied here: "ftp host" with the
// name "tag" gives (tag ftp host). Empty or blank text gives a list holding just the name.
int SExpression::ParseTagAdvanced(SExpression*& out, const char* text, const char* name, Kora2ContextStruct* dctx)
{
    if (out || !text)
        return KORA2_ERR_INVALID_PARAM;
    int result = Create(out, name, dctx);
    if (result != KORA2_SUCCESS)
        return result;
    unsigned pos = 0;
    for (;;) {
        skipSpace(text, pos);
        if (text[pos] == '\0')
            return KORA2_SUCCESS;
        DExpression* element = nullptr;
        if (text[pos] == '(') {
            // The list made by Create is already level 1, so a nested list starts at level 2 and
            // the nesting limit is the same as for the other parsers.
            result = ParseAdvancedAt(element, text, pos, dctx, 2);
        } else {
            result = ByteString::ParseAdvanced(element, text, pos, dctx);
            // A stray ")" would give an empty token forever.
            if (result == KORA2_SUCCESS && static_cast<ByteString*>(element)->Length() == 0) {
                element->Free();
                result = KORA2_ERR_UNEXPECTED_CHAR;
            }
        }
        if (result == KORA2_SUCCESS) {
            result = out->Insert(element);
            if (result != KORA2_SUCCESS)
                element->Free();
        }
        if (result != KORA2_SUCCESS) {
            // out already holds the list under construction, so the same pointer is handed over
            // both to be released and to be cleared.
            SExpression* list = out;
            return fail(out, list, result);
        }
    }
}

} // namespace OMKora2
