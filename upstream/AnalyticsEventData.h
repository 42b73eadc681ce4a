// What the analytics agent makes of the data its clients send: XPC values as
// JSON for the upload framework, and error-data dictionaries as error
// packages. Only the agent's own sources include this header.
#pragma once

#include "platform/xpc/XpcValue.h"

#include <nlohmann/json.hpp>

#include <memory>

class OMUErrorPackage;

namespace AnalyticsEventData {

// Null, booleans, integers, strings, arrays and maps as their JSON kinds;
// bytes as a JSON binary value; endpoints, and anything nested deeper than
// the framework accepts, as null.
nlohmann::json toJson(const OM::Xpc::Value& value);

// Bytes the value takes as JSON; 0 for null. For log lines that must tell
// how much a client sent without telling what.
size_t jsonSize(const OM::Xpc::Value& value);

// The error package of an error-data dictionary, or null when there is no
// dictionary or it lacks a code, a category or a message. A missing stack
// trace becomes "" and a context that is no dictionary {}. Each defect is
// logged as a warning naming the field, never its value.
std::shared_ptr<OMUErrorPackage> toErrorPackage(const OM::Xpc::Value& errorData);

} // namespace AnalyticsEventData
