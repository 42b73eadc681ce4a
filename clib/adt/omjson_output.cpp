// Writes a JSON tree as one line of text, in a buffer that starts at 4095
// bytes and doubles as needed.
#define OM_ASSERT_SOURCE "adt/omjson_output"
#define OM_LOG_SOURCE "adt/omjson_output"
#include "clib/adt/omjson_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"
#include "om/omutil.h"

#include <cstring>

using namespace omjson;

namespace {

const size_t kInitialSize = 4095;

// The output under construction. The bytes up to used are valid but carry no terminating zero
// until om_json_output adds it, and size counts the whole allocation.
struct Writer {
    char* buffer;
    size_t size;
    size_t used;
};

// Keeps one byte beyond the text free for the final zero. With 4000 bytes used in a buffer of
// 4095, 94 more fit exactly, while 100 more need 4101 and grow it to 8190.
int append(Writer& w, const char* bytes, size_t n)
{
    if (w.used + n + 1 > w.size || w.used + n + 1 < w.used) {
        size_t size = w.size;
        while (w.used + n + 1 > size) {
            // Doubling past the top of size_t would wrap to a smaller number, so growth stops with
            // an error here.
            if (size * 2 < size) {
                OM_LOG(OM_LOG_ERROR, "maximum buffer size %lu reached", static_cast<unsigned long>(size));
                return OM_ERROR_NO_MEMORY;
            }
            size *= 2;
        }
        auto* bigger = static_cast<char*>(om_realloc(w.buffer, size));
        // The writer still holds the old buffer at this point, so om_json_output can free it after
        // the failure.
        if (!bigger) {
            OM_LOG(OM_LOG_WARNING, "not enough memory for JSON output buffer (%lu bytes)",
                   static_cast<unsigned long>(size));
            return OM_ERROR_NO_MEMORY;
        }
        w.buffer = bigger;
        w.size = size;
    }
    std::memcpy(w.buffer + w.used, bytes, n);
    w.used += n;
    return OM_ERROR_NONE;
}

int append(Writer& w, const char* text)
{
    return append(w, text, std::strlen(text));
}

// The bytes that stand for one byte of a string.
const char* escapeOf(unsigned char c, char* scratch)
{
    // Null means the byte stands for itself. That covers the slash and all bytes from 0x80 up, so
    // UTF-8 text passes through unchanged.
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
    }
    if (c < 0x20) {
        om_snprintf(scratch, 7, "\\u%04x", c);
        return scratch;
    }
    return nullptr;
}

// A new escaped copy of the text (quotation marks not included).
int escapeString(const char* text, char** result)
{
    *result = nullptr;
    char scratch[8];
    size_t length = 0;
    // The first pass only measures. For a"b the pieces are 1, 2 and 1, so 4 characters plus the
    // terminator are allocated. The second pass must use the same escapeOf, or the copy would not
    // match this length.
    for (const char* c = text; *c; ++c) {
        const char* escaped = escapeOf(static_cast<unsigned char>(*c), scratch);
        const size_t piece = escaped ? std::strlen(escaped) : 1;
        if (length + piece < length) {
            OM_LOG(OM_LOG_ERROR, "escaped string length would wrap size_t");
            return OM_ERROR_OUT_OF_RANGE;
        }
        length += piece;
    }
    // A length of exactly the largest size_t would make the allocation size below wrap to 0.
    if (length + 1 == 0) {
        OM_LOG(OM_LOG_ERROR, "escaped string length would wrap size_t");
        return OM_ERROR_OUT_OF_RANGE;
    }
    auto* out = static_cast<char*>(om_malloc(length + 1));
    if (!out) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for escaping string (%lu bytes)",
               static_cast<unsigned long>(length + 1));
        return OM_ERROR_NO_MEMORY;
    }
    char* at = out;
    for (const char* c = text; *c; ++c) {
        const char* escaped = escapeOf(static_cast<unsigned char>(*c), scratch);
        if (escaped) {
            const size_t n = std::strlen(escaped);
            std::memcpy(at, escaped, n);
            at += n;
        } else {
            *at++ = *c;
        }
    }
    *at = '\0';
    *result = out;
    return OM_ERROR_NONE;
}

int writeString(Writer& w, const char* text)
{
    char* escaped = nullptr;
    int result = escapeString(text, &escaped);
    if (result != OM_ERROR_NONE) {
        if (result == OM_ERROR_NO_MEMORY)
            OM_LOG(OM_LOG_WARNING, "not enough memory for escaping string for JSON");
        return result;
    }
    // Each step runs only if the one before succeeded, and control still reaches the om_free
    // below, so the escaped copy is released on failure too.
    result = append(w, "\"", 1);
    if (result == OM_ERROR_NONE)
        result = append(w, escaped);
    if (result == OM_ERROR_NONE)
        result = append(w, "\"", 1);
    om_free(escaped);
    return result;
}

// Declared ahead because objects and arrays write their values through it, and it calls them in
// turn.
int writeNode(Writer& w, const om_json_node* node);

int writeObject(Writer& w, const om_json_node* node)
{
    int result = append(w, "{ ");
    const char* key = nullptr;
    void* data = nullptr;
    bool first = true;
    // Members come out in the table's enumeration order. The key is printed from the key node's
    // own text and the value from its child; a failed append ends the loop.
    for (om_stringhash_item* item = om_stringhash_enumerate_start(node->hash, &key, &data);
         item && result == OM_ERROR_NONE; item = om_stringhash_enumerate_next(node->hash, item, &key, &data)) {
        const auto* keynode = static_cast<const om_json_node*>(data);
        if (!first)
            result = append(w, ", ");
        first = false;
        if (result == OM_ERROR_NONE)
            result = writeString(w, keynode->value.string);
        if (result == OM_ERROR_NONE)
            result = append(w, ": ");
        if (result == OM_ERROR_NONE)
            result = writeNode(w, keynode->children);
    }
    // The opening already ends in a space, so an empty object becomes "{ }" and one member gives {
    // "a": 1 }.
    if (result == OM_ERROR_NONE && !first)
        result = append(w, " ");
    if (result == OM_ERROR_NONE)
        result = append(w, "}");
    return result;
}

int writeArray(Writer& w, const om_json_node* node)
{
    int result = append(w, "[ ");
    for (const om_json_node* element = node->children; element && result == OM_ERROR_NONE;
         element = element->next) {
        result = writeNode(w, element);
        // The separator depends on whether a sibling follows: two numbers give "[ 1, 2 ]" and an
        // empty array gives "[ ]".
        if (result == OM_ERROR_NONE)
            result = append(w, element->next ? ", " : " ");
    }
    if (result == OM_ERROR_NONE)
        result = append(w, "]");
    return result;
}

int writeNode(Writer& w, const om_json_node* node)
{
    char number[25];
    switch (node->nodetype) {
    case OM_JSON_TYPE_OBJECT: return writeObject(w, node);
    case OM_JSON_TYPE_ARRAY: return writeArray(w, node);
    case OM_JSON_TYPE_STRING: return writeString(w, node->value.string);
    case OM_JSON_TYPE_INTEGER: {
        // The text is a separate allocation that belongs to this case, so it is freed whether or
        // not the append worked.
        char* text = om_i64tostr(node->value.number.integer);
        if (!text)
            return OM_ERROR_NO_MEMORY;
        const int result = append(w, text);
        om_free(text);
        return result;
    }
    case OM_JSON_TYPE_DOUBLE: {
        om_snprintf(number, sizeof number, "%g", node->value.number.doublevalue);
        // Undoes a decimal comma from the process locale, since a comma in JSON would separate two
        // values.
        for (char* c = number; *c; ++c)
            if (*c == ',')
                *c = '.';
        return append(w, number);
    }
    case OM_JSON_TYPE_TRUE: return append(w, "true");
    case OM_JSON_TYPE_FALSE: return append(w, "false");
    case OM_JSON_TYPE_NULL: return append(w, "null");
    // Reached for type none, for example a root whose om_json_node_set_object ran out of memory.
    // The error stops the whole output.
    default:
        OM_LOG(OM_LOG_ERROR, "unhandled node type %u", node->nodetype);
        return OM_ERROR_INTERNAL;
    }
}

} // namespace

// Returns a new zero-terminated text that the caller owns, or null; a partly written tree is not
// returned. The document must have a root, which is asserted.
extern "C" char* om_json_output(om_json* omjson)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(omjson->root != NULL);
    Writer w{static_cast<char*>(om_malloc(kInitialSize)), kInitialSize, 0};
    if (!w.buffer) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for JSON output");
        return nullptr;
    }
    const int result = writeNode(w, omjson->root);
    char* text = nullptr;
    if (result == OM_ERROR_NONE) {
        // This byte is within the buffer because append keeps room for it.
        w.buffer[w.used] = '\0';
        // The result is copied to a block of its exact size, so the caller does not hold on to the
        // unused part of the doubled buffer.
        text = static_cast<char*>(om_malloc(w.used + 1));
        if (text)
            std::memcpy(text, w.buffer, w.used + 1);
        else
            OM_LOG(OM_LOG_WARNING, "not enough memory for JSON output result");
    }
    om_free(w.buffer);
    return text;
}
