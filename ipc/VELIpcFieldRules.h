// The rules of the message field rows (VELIpcFieldRow.h) and the JSON code
// of the message templates. Only the catalogue's own sources include this:
// they define every message's rows and instantiate its template once, so the
// programs that send and receive messages never compile the JSON library.
#pragma once

#include "ipc/VELIpcEventMessage.h"
#include "ipc/VELIpcFieldRow.h"
#include "ipc/VELIpcMessageBase.h"
#include "ipc/VELIpcRequestMessage.h"
#include "ipc/VELJsonValue.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// JSON forms of the field types.
namespace VELIpcCodec {

inline nlohmann::json toJson(const std::string& v) { return v; }
inline nlohmann::json toJson(bool v) { return v; }
inline nlohmann::json toJson(int32_t v) { return v; }
inline nlohmann::json toJson(uint32_t v) { return v; }
// Counts travel as signed 64-bit integers; the reader wraps them back.
inline nlohmann::json toJson(uint64_t v) { return static_cast<int64_t>(v); }
inline nlohmann::json toJson(const std::vector<int32_t>& v) { return v; }
inline nlohmann::json toJson(const std::vector<std::string>& v) { return v; }
inline nlohmann::json toJson(const std::vector<uint8_t>& v)
{
    nlohmann::json array = nlohmann::json::array();
    for (uint8_t byte : v)
        array.push_back(static_cast<unsigned>(byte));
    return array;
}

inline void fromJson(const nlohmann::json& j, std::string& v) { v = VELJsonValue::toText(j); }
inline void fromJson(const nlohmann::json& j, bool& v) { v = VELJsonValue::toBool(j); }
inline void fromJson(const nlohmann::json& j, int32_t& v) { v = VELJsonValue::toInt(j); }
// Protocol ids: numbers only, a boolean is refused.
inline void fromJson(const nlohmann::json& j, uint32_t& v) { v = VELJsonValue::toUInt32(j, false); }
inline void fromJson(const nlohmann::json& j, uint64_t& v) { v = VELJsonValue::toCount(j); }

template <typename T, typename Convert>
void listFromJson(const nlohmann::json& j, std::vector<T>& v, Convert convert)
{
    if (!j.is_array())
        throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + j.type_name(), &j);
    std::vector<T> values;
    values.reserve(j.size());
    for (const auto& element : j)
        values.push_back(convert(element));
    v = std::move(values);
}
inline void fromJson(const nlohmann::json& j, std::vector<int32_t>& v)
{
    listFromJson(j, v, [](const nlohmann::json& e) { return VELJsonValue::toInt(e, false); });
}
inline void fromJson(const nlohmann::json& j, std::vector<std::string>& v)
{
    listFromJson(j, v, [](const nlohmann::json& e) { return VELJsonValue::toText(e); });
}
// One byte per element; a number outside 0..255 keeps its low byte.
inline void fromJson(const nlohmann::json& j, std::vector<uint8_t>& v)
{
    listFromJson(j, v, [](const nlohmann::json& e) { return static_cast<uint8_t>(VELJsonValue::toCount(e, false)); });
}

template <typename T>
bool isEmpty(const T& v)
{
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<int32_t>> ||
                  std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, std::vector<uint8_t>>)
        return v.empty();
    else
        return false;
}

} // namespace VELIpcCodec

namespace VELIpcRows {

// The member `key` of an object payload, or null.
inline const nlohmann::json* member(const nlohmann::json& payload, const char* key)
{
    if (!payload.is_object())
        return nullptr;
    const auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}

template <class M, class T>
VELIpcFieldRow<M> field(const char* key, T M::*field, VELIpcRead read = VELIpcRead::Optional,
                        VELIpcWrite write = VELIpcWrite::Always)
{
    VELIpcFieldRow<M> row;
    row.write = [key, field, write](const M& m, nlohmann::json& payload) {
        if (write == VELIpcWrite::WhenNonEmpty && VELIpcCodec::isEmpty(m.*field))
            return;
        payload[key] = VELIpcCodec::toJson(m.*field);
    };
    if (read == VELIpcRead::NotRead)
        return row;
    row.read = [key, field, read](M& m, const nlohmann::json& payload) {
        if (read == VELIpcRead::Required) {
            VELIpcCodec::fromJson(payload.at(key), m.*field);
            return;
        }
        const nlohmann::json* value = member(payload, key);
        if (!value)
            return;
        if (read == VELIpcRead::IfArray && !value->is_array())
            return;
        if (read == VELIpcRead::StringOrEmpty && !value->is_string())
            return;
        VELIpcCodec::fromJson(*value, m.*field);
    };
    return row;
}

// A payload member holding the process's user id text (requests only).
template <class M>
VELIpcFieldRow<M> senderUserId(const char* key)
{
    VELIpcFieldRow<M> row;
    row.write = [key](const M&, nlohmann::json& payload) { payload[key] = ipcUserId(); };
    return row;
}

// A tri-state boolean, written only when set. `onlyWith` names a member that
// must be present for this one to be read (empty: always read).
template <class M>
VELIpcFieldRow<M> triState(const char* key, int M::*field, const char* onlyWith = nullptr)
{
    VELIpcFieldRow<M> row;
    row.write = [key, field](const M& m, nlohmann::json& payload) {
        if (m.*field == VELTriStateFalse || m.*field == VELTriStateTrue)
            payload[key] = (m.*field == VELTriStateTrue);
    };
    row.read = [key, field, onlyWith](M& m, const nlohmann::json& payload) {
        if (onlyWith && !member(payload, onlyWith))
            return;
        if (const nlohmann::json* value = member(payload, key))
            m.*field = VELJsonValue::toBool(*value) ? VELTriStateTrue : VELTriStateFalse;
    };
    return row;
}

// {"selected_site": {"id": <text>}}: written when the id is non-empty, read
// only when "selected_site" is an object holding "id"; anything else there
// reads as no selection.
template <class M>
VELIpcFieldRow<M> selectedSite(std::string M::*field)
{
    VELIpcFieldRow<M> row;
    row.write = [field](const M& m, nlohmann::json& payload) {
        if (!(m.*field).empty())
            payload["selected_site"] = {{"id", m.*field}};
    };
    row.read = [field](M& m, const nlohmann::json& payload) {
        const nlohmann::json* site = member(payload, "selected_site");
        if (!site)
            return;
        if (const nlohmann::json* id = member(*site, "id"))
            m.*field = VELJsonValue::toText(*id);
    };
    return row;
}

// A nested object written from its own rows; optional as a whole, but once
// present it must be an object and its rows apply to it.
template <class M>
VELIpcFieldRow<M> object(const char* key, std::vector<VELIpcFieldRow<M>> rows)
{
    auto shared = std::make_shared<const std::vector<VELIpcFieldRow<M>>>(std::move(rows));
    VELIpcFieldRow<M> row;
    row.write = [key, shared](const M& m, nlohmann::json& payload) {
        nlohmann::json inner = nlohmann::json::object();
        for (const auto& r : *shared)
            r.write(m, inner);
        payload[key] = std::move(inner);
    };
    row.read = [key, shared](M& m, const nlohmann::json& payload) {
        const nlohmann::json* inner = member(payload, key);
        if (!inner)
            return;
        for (const auto& r : *shared)
            if (r.read)
                r.read(m, *inner);
    };
    return row;
}

// Refuses a payload that is not an object, for events that cannot be read
// without one even though each member is optional.
template <class M>
VELIpcFieldRow<M> objectPayload()
{
    VELIpcFieldRow<M> row;
    row.write = [](const M&, nlohmann::json&) {};
    row.read = [](M&, const nlohmann::json& payload) {
        if (!payload.is_object())
            throw nlohmann::json::type_error::create(
                306, std::string("cannot use value() with ") + payload.type_name(), &payload);
    };
    return row;
}

} // namespace VELIpcRows

// Defines Class::rows() as a function-local table of the given rows.
#define VEL_IPC_ROWS(Class, ...)                                            \
    const std::vector<VELIpcFieldRow<Class>>& Class::rows()                 \
    {                                                                       \
        static const std::vector<VELIpcFieldRow<Class>> table{__VA_ARGS__}; \
        return table;                                                       \
    }

template <class D>
const char* VELIpcEventMessage<D>::serializeAsEvent(size_t& length)
{
    clearSerialized();
    nlohmann::json payload = nlohmann::json::object();
    for (const auto& row : D::rows())
        row.write(static_cast<const D&>(*this), payload);
    nlohmann::json document = nlohmann::json::object();
    document[D::kKey] = std::move(payload);
    return storeSerialized(document, length);
}

template <class D>
void VELIpcEventMessage<D>::readFrom(const nlohmann::json& document)
{
    static const nlohmann::json emptyPayload = nlohmann::json::object();
    const nlohmann::json* payload = VELIpcRows::member(document, D::kKey);
    for (const auto& row : D::rows()) {
        if (row.read)
            row.read(static_cast<D&>(*this), payload ? *payload : emptyPayload);
    }
}

template <class D>
const char* VELIpcRequestMessage<D>::serializeAsRequest(size_t& length)
{
    auto document = createRequestDocument();
    (*document)[D::kKey] = static_cast<const D&>(*this).payload();
    return storeSerialized(*document, length);
}

template <class D>
nlohmann::json VELIpcRequestMessage<D>::payload() const
{
    nlohmann::json payload = nlohmann::json::object();
    for (const auto& row : D::rows())
        row.write(static_cast<const D&>(*this), payload);
    return payload;
}
