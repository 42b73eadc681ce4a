// JSON documents: node ownership, the document and the setters.
#define OM_ASSERT_SOURCE "adt/omjson"
#define OM_LOG_SOURCE "adt/omjson"
#include "clib/adt/omjson_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"

#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace omjson {

// Relies on om_cmalloc returning zeroed memory: children, hash, next and the value start out
// empty, so a node that is only half built can already be given to destroyNode.
om_json_node* allocNode(uint32_t type)
{
    auto* node = static_cast<om_json_node*>(om_cmalloc(sizeof(om_json_node)));
    if (node)
        node->nodetype = type;
    return node;
}

om_json_node* newNode(uint32_t type)
{
    om_json_node* node = allocNode(type);
    if (!node)
        OM_LOG(OM_LOG_WARNING, "not enough memory for JSON node");
    return node;
}

// Destruction recurses from here by nesting level: children directly, object members through the
// table's destroy callback. A member's key node is a string node with its value in children, so
// both its text and its value are released here.
void clearNode(om_json_node* node)
{
    if (node->children)
        destroyNode(node->children);
    if (node->hash)
        om_stringhash_destroy(node->hash);
    // The type decides whether the value holds an owned pointer, so this test has to come before
    // nodetype is reset below.
    if (node->nodetype == OM_JSON_TYPE_STRING)
        om_free(node->value.string);
    node->children = nullptr;
    node->hash = nullptr;
    node->nodetype = OM_JSON_TYPE_NONE;
    std::memset(&node->value, 0, sizeof node->value);
}

void destroyNode(om_json_node* node)
{
    // The chain of an array's elements is walked, not recursed: an array of
    // a million elements must not take a million stack frames.
    while (node) {
        // Read before the node is freed, since the link lives inside it.
        om_json_node* next = node->next;
        clearNode(node);
        om_free(node);
        node = next;
    }
}

namespace {

// Destroying the key node is enough to release the whole pair, because the member's value hangs
// from its children pointer.
void destroyMember(void* keynode, void*)
{
    destroyNode(static_cast<om_json_node*>(keynode));
}

// The node a setter works on: the given one, the root, or a new root.
om_json_node* target(om_json* omjson, om_json_node* node)
{
    if (node)
        return node;
    // An empty document gets its root on first use. The root stays attached with type none even if
    // the setter then fails, and null comes back only when this allocation fails.
    if (!omjson->root)
        omjson->root = newNode(OM_JSON_TYPE_NONE);
    return omjson->root;
}

} // namespace

om_stringhash* newMemberTable(om_json_node* object)
{
    om_stringhash* hash = om_stringhash_create(destroyMember, object);
    if (!hash)
        OM_LOG(OM_LOG_WARNING, "not enough memory for hashtable");
    return hash;
}

double toDouble(const char* text, char** end)
{
    // Created once, on the first call, and kept for the life of the process. If newlocale fails,
    // the conversion falls back to strtod in the current locale.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return cLocale ? strtod_l(text, end, cLocale) : std::strtod(text, end);
}

const char* typeName(uint32_t type)
{
    // Indexed by the type's numeric value, so the order must follow the OM_JSON_TYPE constants.
    // Integers and doubles share the name "number".
    static const char* const names[OM_JSON_TYPE_COUNT] = {"none", "object", "array", "string", "number",
                                                          "number", "true", "false", "null"};
    return type < OM_JSON_TYPE_COUNT ? names[type] : "unknown";
}

} // namespace omjson

using namespace omjson;

extern "C" {

om_json* om_json_create(void)
{
    auto* omjson = static_cast<om_json*>(om_cmalloc(sizeof(om_json)));
    if (!omjson)
        OM_LOG(OM_LOG_WARNING, "not enough memory for omjson context");
    return omjson;
}

void om_json_destroy(om_json* omjson)
{
    OM_ASSERT(omjson != NULL);
    // A document with no root is fine here, as destroyNode's loop does nothing for null.
    destroyNode(omjson->root);
    om_free(omjson);
}

int om_json_node_set_object(om_json* omjson, om_json_node* node)
{
    OM_ASSERT(omjson != NULL);
    node = target(omjson, node);
    if (!node)
        return OM_ERROR_NO_MEMORY;
    // The table is made before the old content is cleared, so running out of memory leaves the
    // node's previous value intact.
    om_stringhash* hash = newMemberTable(node);
    if (!hash)
        return OM_ERROR_NO_MEMORY;
    clearNode(node);
    node->nodetype = OM_JSON_TYPE_OBJECT;
    node->hash = hash;
    return OM_ERROR_NONE;
}

int om_json_node_set_string(om_json* omjson, om_json_node* node, const char* string)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(string != NULL);
    // Copied before clearNode, which frees the node's old text: the caller may pass that very
    // text, and a failed copy changes nothing.
    char* copy = om_strdup(string);
    if (!copy) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for a string");
        return OM_ERROR_NO_MEMORY;
    }
    node = target(omjson, node);
    if (!node) {
        om_free(copy);
        return OM_ERROR_NO_MEMORY;
    }
    clearNode(node);
    node->nodetype = OM_JSON_TYPE_STRING;
    node->value.string = copy;
    return OM_ERROR_NONE;
}

int om_json_node_set_integer(om_json* omjson, om_json_node* node, int64_t value)
{
    OM_ASSERT(omjson != NULL);
    node = target(omjson, node);
    if (!node)
        return OM_ERROR_NO_MEMORY;
    clearNode(node);
    node->nodetype = OM_JSON_TYPE_INTEGER;
    node->value.number.integer = value;
    // Both forms of the number are filled, as the parser does, so readers can take either without
    // converting.
    node->value.number.doublevalue = static_cast<double>(value);
    return OM_ERROR_NONE;
}

// Builds the whole pair (key node, key text, value node) before it touches the table, so each
// failure can drop it with one destroyNode. The value starts as JSON null, and the returned node
// belongs to the document; pass it to a setter to give it another value.
om_json_node* om_json_node_object_add(om_json* omjson, om_json_node* objectnode, const char* key)
{
    OM_ASSERT(omjson != NULL);
    OM_ASSERT(objectnode != NULL);
    OM_ASSERT(key != NULL);
    if (objectnode->nodetype != OM_JSON_TYPE_OBJECT) {
        OM_LOG(OM_LOG_ERROR, "node is not an object");
        return nullptr;
    }
    om_json_node* keynode = allocNode(OM_JSON_TYPE_STRING);
    if (!keynode) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for object key node");
        return nullptr;
    }
    keynode->value.string = om_strdup(key);
    if (!keynode->value.string) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for object key");
        destroyNode(keynode);
        return nullptr;
    }
    keynode->children = allocNode(OM_JSON_TYPE_NULL);
    if (!keynode->children) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for object value node");
        destroyNode(keynode);
        return nullptr;
    }
    if (om_stringhash_add(objectnode->hash, key, keynode) != 0) {
        OM_LOG(OM_LOG_WARNING, "not enough memory to add a value to the hashtable");
        destroyNode(keynode);
        return nullptr;
    }
    return keynode->children;
}

} // extern "C"
