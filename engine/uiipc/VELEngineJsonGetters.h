// The engine's typed getters for one member of a backend JSON object.
//
// Each returns the converted member or throws: VELJsonException ("Missing
// value name:" + name) when the value is no object or lacks the member, the
// JSON library's type error when the member has a type the getter does not
// take (a null member counts as present). getJsonString takes only strings,
// getJsonDouble any number, getJsonInt any number or a boolean (a float is
// truncated toward zero and must fit). Callers catch std::exception to treat
// both alike. They are the catalogue's getters with every member required.
#pragma once

#include "ipc/VELJsonGetters.h"

inline std::string getJsonString(const nlohmann::json& object, const std::string& name)
{
    return getJsonString(object, name, true);
}

inline double getJsonDouble(const nlohmann::json& object, const std::string& name)
{
    return getJsonDouble(object, name, true);
}

inline int getJsonInt(const nlohmann::json& object, const std::string& name)
{
    return getJsonInt(object, name, true);
}
