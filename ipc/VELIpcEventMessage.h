// VELIpcEventMessage<D>: the event half of the catalogue. D declares its key
// (kKey), type id (kTypeId) and field table (rows()), and its constructor
// from a parsed document calls readFrom. A row that cannot convert throws out
// of the constructor, so no partly read event exists.
#pragma once

#include "ipc/VELIpcFieldRow.h"
#include "ipc/VELIpcMessageBase.h"

template <class D>
class VELIpcEventMessage : public VELIpcMessageBase {
public:
    const char* serializeAsEvent(size_t& length) override
    {
        clearSerialized();
        nlohmann::json payload = nlohmann::json::object();
        for (const auto& row : D::rows())
            row.write(static_cast<const D&>(*this), payload);
        nlohmann::json document = nlohmann::json::object();
        document[D::kKey] = std::move(payload);
        return storeSerialized(document, length);
    }

    int messageType() const override { return D::kTypeId; }

protected:
    // Reads the value of the event's own key; an absent key reads as an empty
    // payload object.
    void readFrom(const nlohmann::json& document)
    {
        static const nlohmann::json emptyPayload = nlohmann::json::object();
        const nlohmann::json* payload = VELIpcRows::member(document, D::kKey);
        for (const auto& row : D::rows()) {
            if (row.read)
                row.read(static_cast<D&>(*this), payload ? *payload : emptyPayload);
        }
    }
};
