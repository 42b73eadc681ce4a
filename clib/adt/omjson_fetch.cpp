// Fetching JSON values by a path of keys and array indexes.
#define OM_ASSERT_SOURCE "adt/omjson_fetch"
#define OM_LOG_SOURCE "adt/omjson_fetch"
#include "clib/adt/omjson_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omlog.h"
#include "om/omutil.h"

#include <climits>
#include <cstdarg>
#include <cstring>

using namespace omjson;

namespace {

// Walks the path from `node` (the root when null); the node reached, or null
// (logged).
om_json_node* walk(om_json* omjson, const om_json_node* start, va_list args)
{
    // The cast lets one walk serve both the const and the non-const fetches; the walk itself
    // changes no node.
    auto* node = const_cast<om_json_node*>(start ? start : omjson->root);
    if (!node) {
        OM_LOG(OM_LOG_ERROR, "no JSON parsed");
        return nullptr;
    }
    // The path must end with a null pointer. With no elements before it, the start node itself is
    // the result.
    for (const char* element = va_arg(args, const char*); element; element = va_arg(args, const char*)) {
        // "#" announces an array index, so an object key spelled "#" cannot be reached by a path.
        // The index is read as size_t, so callers must pass exactly that type: a plain int literal
        // does not match what va_arg reads.
        if (std::strcmp(element, "#") == 0) {
            const size_t index = va_arg(args, size_t);
            if (node->nodetype != OM_JSON_TYPE_ARRAY) {
                OM_LOG(OM_LOG_ERROR, "trying to access array but the node type is %s", typeName(node->nodetype));
                return nullptr;
            }
            om_json_node* item = node->children;
            if (!item) {
                // Missing elements and keys are logged at debug level and wrong node types as
                // errors, so probing for optional values does not fill the log with errors.
                OM_LOG(OM_LOG_DEBUG, "trying to access an empty array, looking for index %lu",
                       static_cast<unsigned long>(index));
                return nullptr;
            }
            // Elements form a linked list, so the cost grows with the index. For index 2 in an
            // array of two, the step at i = 0 reaches the second element and the step at i = 1
            // finds no next one and fails.
            for (size_t i = 0; i < index; ++i) {
                if (!item->next) {
                    OM_LOG(OM_LOG_DEBUG, "trying to access array beyond the end at index %lu, looking for index %lu",
                           static_cast<unsigned long>(i), static_cast<unsigned long>(index));
                    return nullptr;
                }
                item = item->next;
            }
            node = item;
            continue;
        }
        if (node->nodetype != OM_JSON_TYPE_OBJECT) {
            OM_LOG(OM_LOG_ERROR, "trying to access object but the node type is %s", typeName(node->nodetype));
            return nullptr;
        }
        auto* keynode = static_cast<om_json_node*>(om_stringhash_lookup(node->hash, element));
        if (!keynode) {
            OM_LOG(OM_LOG_DEBUG, "did not find node named '%s' under an object", element);
            return nullptr;
        }
        // The table holds key nodes; the member's value is the key node's child.
        node = keynode->children;
    }
    return node;
}

// A string's number as strtod reads it in the C locale; false when what it
// read holds no digit (nothing, or a word such as "inf").
bool stringNumber(const char* text, double* value)
{
    char* end = nullptr;
    *value = toDouble(text, &end);
    // Only the characters strtod consumed are searched. "12abc" gives 12, since it read "12";
    // "inf" is consumed whole but has no digit, so it is refused even though value has been set.
    for (const char* c = text; c < end; ++c)
        if (*c >= '0' && *c <= '9')
            return true;
    return false;
}

// The node's value as a 64-bit integer; false for a type without one.
bool integerOf(const om_json_node* node, int64_t* value)
{
    // Strings are converted on each call, booleans count as 1 and 0, and null, arrays and objects
    // have no integer value. No message is logged for a refused type.
    switch (node->nodetype) {
    case OM_JSON_TYPE_STRING: {
        double number = 0;
        if (!stringNumber(node->value.string, &number))
            return false;
        *value = om_convert_i64_from_double_round(number);
        return true;
    }
    // Doubles need no conversion here, because the parser stores the rounded integer beside the
    // double.
    case OM_JSON_TYPE_INTEGER:
    case OM_JSON_TYPE_DOUBLE: *value = node->value.number.integer; return true;
    case OM_JSON_TYPE_TRUE: *value = 1; return true;
    case OM_JSON_TYPE_FALSE: *value = 0; return true;
    default: return false;
    }
}

// Only string nodes qualify; numbers are not turned into text. The result points into the tree, so
// it lasts until that node is changed or destroyed, and it is null on failure.
int fetchString(om_json* omjson, const om_json_node* node, const char** stringptr, va_list args)
{
    *stringptr = nullptr;
    const om_json_node* found = walk(omjson, node, args);
    if (!found || found->nodetype != OM_JSON_TYPE_STRING)
        return -1;
    *stringptr = found->value.string;
    return 0;
}

int fetchInt(om_json* omjson, const om_json_node* node, int* valueptr, va_list args)
{
    *valueptr = 0;
    const om_json_node* found = walk(omjson, node, args);
    int64_t value = 0;
    if (!found || !integerOf(found, &value))
        return -1;
    // Checked on the 64-bit value before narrowing: 2147483648 with a 32-bit int is refused and
    // the caller's variable stays 0, not a wrapped negative number.
    if (value < INT_MIN || value > INT_MAX) {
        OM_LOG(OM_LOG_ERROR, "value too long to fit in an int variable");
        return -1;
    }
    *valueptr = static_cast<int>(value);
    return 0;
}

} // namespace

extern "C" {

// On failure the caller's pointer is set to null, not left at its former value.
int om_json_fetch_node_const(om_json* omjson, const om_json_node** nodeptr, ...)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(nodeptr != NULL);
    va_list args;
    va_start(args, nodeptr);
    *nodeptr = walk(omjson, nullptr, args);
    // walk has consumed the list through its own parameter, so va_end is the only thing that may
    // still be done with args here.
    va_end(args);
    return *nodeptr ? 0 : -1;
}

int om_json_fetch_node(om_json* omjson, om_json_node** nodeptr, ...)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(nodeptr != NULL);
    va_list args;
    va_start(args, nodeptr);
    *nodeptr = walk(omjson, nullptr, args);
    va_end(args);
    return *nodeptr ? 0 : -1;
}

// A null node is accepted and makes the path start at the root, as in the other om_json_node_fetch
// functions that take a path.
int om_json_node_fetch_node_const(om_json* omjson, const om_json_node* node, const om_json_node** nodeptr, ...)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(nodeptr != NULL);
    va_list args;
    va_start(args, nodeptr);
    *nodeptr = walk(omjson, node, args);
    va_end(args);
    return *nodeptr ? 0 : -1;
}

int om_json_fetch_string(om_json* omjson, const char** stringptr, ...)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(stringptr != NULL);
    va_list args;
    va_start(args, stringptr);
    const int result = fetchString(omjson, nullptr, stringptr, args);
    va_end(args);
    return result;
}

int om_json_node_fetch_string(om_json* omjson, const om_json_node* node, const char** stringptr, ...)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(stringptr != NULL);
    va_list args;
    va_start(args, stringptr);
    const int result = fetchString(omjson, node, stringptr, args);
    va_end(args);
    return result;
}

int om_json_fetch_int(om_json* omjson, int* valueptr, ...)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(valueptr != NULL);
    va_list args;
    va_start(args, valueptr);
    const int result = fetchInt(omjson, nullptr, valueptr, args);
    va_end(args);
    return result;
}

int om_json_node_fetch_int(om_json* omjson, const om_json_node* node, int* valueptr, ...)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(valueptr != NULL);
    va_list args;
    va_start(args, valueptr);
    const int result = fetchInt(omjson, node, valueptr, args);
    va_end(args);
    return result;
}

// Converts as om_json_fetch_int does but needs no range check. The output is 0 unless the fetch
// succeeds.
int om_json_fetch_int64(om_json* omjson, int64_t* valueptr, ...)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(valueptr != NULL);
    *valueptr = 0;
    va_list args;
    va_start(args, valueptr);
    const om_json_node* found = walk(omjson, nullptr, args);
    va_end(args);
    int64_t value = 0;
    if (!found || !integerOf(found, &value))
        return -1;
    *valueptr = value;
    return 0;
}

// Steps through an array one element at a time, which avoids walking from the front for each
// index. It returns null after the last element, and also for a root or a member's value, which
// are not linked to siblings.
const om_json_node* om_json_node_fetch_next_const(om_json* omjson, const om_json_node* node)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(node != NULL);
    return node->next;
}

} // extern "C"
