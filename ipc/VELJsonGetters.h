// Typed getters for one member of a JSON object, shared by the site-list
// reader of the catalogue and the engine's backend reader.
//
// With `required` set, an absent member, or a value that is not an object,
// throws VELJsonException "Missing value name:<key>". Without it, an absent
// member gives the default (empty text, 0) and a value that is not an object
// fails with the library's type error. A present member of the wrong JSON
// type always fails with the library's type error; a null member is present.
// getJsonInt accepts any JSON number (a float is truncated and must fit) and a
// boolean; getJsonDouble any JSON number; getJsonString only a JSON string.
#pragma once

#include "ipc/VELJsonException.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

std::string getJsonString(const nlohmann::json& object, const std::string& key, bool required);
double getJsonDouble(const nlohmann::json& object, const std::string& key, bool required);
int getJsonInt(const nlohmann::json& object, const std::string& key, bool required);

// The member's text when the object has that member as a JSON string,
// otherwise `defaultValue`; never fails.
std::string getStringOrEmpty(const nlohmann::json& object, const std::string& key,
                             const std::string& defaultValue = std::string());
