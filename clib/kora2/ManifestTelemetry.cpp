#include "clib/kora2/ManifestTelemetry.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstring>

namespace OMKora2 {

namespace {

using Json = nlohmann::ordered_json;

// Compact JSON with the separators of the telemetry text.
void write(const Json& value, std::string& out)
{
    if (!value.is_object()) {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first)
            out += ", ";
        first = false;
        out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
        out += ": ";
        write(it.value(), out);
    }
    out += '}';
}

// A quoted string of the statistics text at pos; false when there is none.
// File names come from trusted store folders and hold no escapes; a quote
// inside a name is taken as part of it when what follows is no separator.
bool quoted(const std::string& text, size_t& pos, std::string& out, const char* after)
{
    if (pos >= text.size() || text[pos] != '"')
        return false;
    size_t end = pos + 1;
    for (;;) {
        end = text.find('"', end);
        if (end == std::string::npos)
            return false;
        if (text.compare(end + 1, std::strlen(after), after) == 0)
            break;
        ++end;
    }
    out = text.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    return true;
}

bool literal(const std::string& text, size_t& pos, const char* expected)
{
    const size_t length = std::strlen(expected);
    if (text.compare(pos, length, expected) != 0)
        return false;
    pos += length;
    return true;
}

// The members of the ACL statistics text: each folder's
// "ACL_present": {"name": "hex", ...} part (merged into one object: a key
// appears once in JSON) and "ACL_found": n.
void addAclMembers(const std::string& text, Json& into)
{
    Json present = Json::object();
    bool found = false;
    long foundValue = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == ',' || text[pos] == '}'))
            ++pos;
        if (literal(text, pos, "\"ACL_present\": {")) {
            std::string name;
            std::string hex;
            while (quoted(text, pos, name, ": \"") && literal(text, pos, ": ") && quoted(text, pos, hex, "")) {
                present[name] = hex;
                if (!literal(text, pos, ", "))
                    break;
            }
            if (!literal(text, pos, "}"))
                break;
        } else if (literal(text, pos, "\"ACL_found\": ")) {
            found = true;
            while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
                foundValue = foundValue * 10 + (text[pos++] - '0');
        } else {
            break;
        }
    }
    if (!present.empty())
        into["ACL_present"] = present;
    if (found)
        into["ACL_found"] = foundValue;
}

void addCrlMembers(const CrlStatistics& statistics, Json& into)
{
    if (!statistics.present)
        return;
    if (!statistics.stored.empty()) {
        Json present = Json::object();
        for (const auto& member : statistics.stored)
            present[member.first] = member.second;
        into["CRL_present"] = present;
    }
    into["CRL_updated"] = statistics.updated;
}

} // namespace

std::string ManifestTelemetryText(const ManifestTelemetry& telemetry)
{
    Json inner = Json::object();
    if (!telemetry.manifestDigest.empty())
        inner["manifest"] = telemetry.manifestDigest;
    addAclMembers(telemetry.aclStatistics, inner);
    addCrlMembers(telemetry.crlStatistics, inner);
    if (telemetry.error != 0)
        inner["error"] = telemetry.error;
    Json outer = Json::object();
    outer["verified"] = inner;
    std::string text;
    write(outer, text);
    return text;
}

std::string CrlStatisticsText(const CrlStatistics& statistics)
{
    Json members = Json::object();
    addCrlMembers(statistics, members);
    std::string text;
    write(members, text);
    // Without the outer braces: the members as they join the telemetry.
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
}

} // namespace OMKora2
