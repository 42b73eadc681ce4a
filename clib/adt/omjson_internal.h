// Node handling shared by the parser, the fetches, the setters and the
// writer of the JSON documents.
#pragma once

#include "om/omjson.h"

#include <cstddef>

namespace omjson {

// A zeroed node of the type, or null (logged).
om_json_node* newNode(uint32_t type);
// The same without a log record, for callers with a message of their own.
om_json_node* allocNode(uint32_t type);
// Destroys the node, everything it owns and its whole `next` chain.
void destroyNode(om_json_node* node);
// Frees the node's content and leaves it of type none; `next` stays.
void clearNode(om_json_node* node);
// A new member table whose pairs own their key nodes, or null (logged).
om_stringhash* newMemberTable(om_json_node* object);
// strtod in the C locale whatever the process has chosen, so a decimal
// comma locale cannot turn 0.5 into 0.
double toDouble(const char* text, char** end);
// The type's name as messages give it.
const char* typeName(uint32_t type);

} // namespace omjson
