/* JSON documents of the C library.
 *
 * A parse reads a NUL-terminated text into a tree of nodes. It is strict
 * about the top level (an object or an array only, nothing after it), the
 * nesting depth (99 levels), escapes and surrogate pairs, and lenient about a
 * comma before a closing bracket or brace, a leading zero followed by other
 * digits and raw control bytes inside strings. Exponents are refused. A later
 * member with the same key replaces an earlier one.
 *
 * Paths: the fetch functions take a list of key texts ending with NULL; the
 * element "#" is followed by an array index of type size_t (pass literals as
 * (size_t)n). Strings handed out by the fetches point into the tree and stay
 * valid until the node is changed or the document is cleared.
 *
 * Output writes one line: "{ ", members as "key": value separated by ", ",
 * " }"; arrays likewise with "[ " and " ]". Members come in the order of the
 * object's member table, not in document order.
 *
 * A document belongs to one thread at a time. */
#ifndef OM_OMJSON_H
#define OM_OMJSON_H

#include "om/omhash.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OM_JSON_TYPE_NONE 0u
#define OM_JSON_TYPE_OBJECT 1u
#define OM_JSON_TYPE_ARRAY 2u
#define OM_JSON_TYPE_STRING 3u
#define OM_JSON_TYPE_INTEGER 4u
#define OM_JSON_TYPE_DOUBLE 5u
#define OM_JSON_TYPE_TRUE 6u
#define OM_JSON_TYPE_FALSE 7u
#define OM_JSON_TYPE_NULL 8u
#define OM_JSON_TYPE_COUNT 9u

typedef struct om_json_node om_json_node;

struct om_json_node {
    /* The following element when the node is an element of an array. */
    om_json_node* next;
    /* An array's first element, or a member key node's value. */
    om_json_node* children;
    /* An object's members: key text to key node (a string node whose
     * children is the member's value). */
    om_stringhash* hash;
    uint32_t nodetype;
    union {
        char* string;
        struct {
            double doublevalue;
            int64_t integer;
        } number;
    } value;
};

typedef struct om_json {
    om_json_node* root; /* null for an empty document */
} om_json;

om_json* om_json_create(void);
void om_json_destroy(om_json* omjson);
/* Clears the document and parses the text into it: 0, or -1 (logged) with
 * the document left empty. */
int om_json_parse(om_json* omjson, const char* json);
/* A new text released with om_free, or null. The document needs a root. */
char* om_json_output(om_json* omjson);

/* Fetch by path (see above): 0, or -1 with the output cleared. */
int om_json_fetch_node_const(om_json* omjson, const om_json_node** nodeptr, ...);
int om_json_fetch_node(om_json* omjson, om_json_node** nodeptr, ...);
/* Starts at `node`, or at the root when it is null. */
int om_json_node_fetch_node_const(om_json* omjson, const om_json_node* node, const om_json_node** nodeptr, ...);
/* The node reached must be a string (another type gives -1 silently). */
int om_json_fetch_string(om_json* omjson, const char** stringptr, ...);
int om_json_node_fetch_string(om_json* omjson, const om_json_node* node, const char** stringptr, ...);
/* Strings are read as numbers and numbers rounded half away from zero; true
 * is 1, false 0; objects, arrays and null fail. The int forms also fail
 * outside the 32-bit range. */
int om_json_fetch_int(om_json* omjson, int* valueptr, ...);
int om_json_node_fetch_int(om_json* omjson, const om_json_node* node, int* valueptr, ...);
int om_json_fetch_int64(om_json* omjson, int64_t* valueptr, ...);
/* The following array element, or null. */
const om_json_node* om_json_node_fetch_next_const(om_json* omjson, const om_json_node* node);

/* Setters turn a node into another type (its old content is freed, its
 * place in an array kept). A null node means the root, made when the
 * document has none. 0, or 12 when memory runs out. */
int om_json_node_set_object(om_json* omjson, om_json_node* node);
int om_json_node_set_string(om_json* omjson, om_json_node* node, const char* string);
int om_json_node_set_integer(om_json* omjson, om_json_node* node, int64_t value);
/* Adds a member with a copy of the key and returns its new null value node
 * for the caller to set; null on failure. A member with the same key is
 * destroyed at once, so an earlier pointer to its value must not be used. */
om_json_node* om_json_node_object_add(om_json* omjson, om_json_node* objectnode, const char* key);

#ifdef __cplusplus
}
#endif

#endif
