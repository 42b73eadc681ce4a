// VELIpcRequestMessage<D>: the request half of the catalogue. D declares its
// key (kKey), its type id (kTypeId) and its field table (rows()); a request
// whose payload is not an object (the bare event name of
// "client_ready_for_event") provides its own payload().
#pragma once

#include "ipc/VELIpcFieldRow.h"
#include "ipc/VELIpcMessageBase.h"

template <class D>
class VELIpcRequestMessage : public VELIpcMessageBase {
public:
    const char* serializeAsRequest(size_t& length) override
    {
        auto document = createRequestDocument();
        (*document)[D::kKey] = static_cast<const D&>(*this).payload();
        return storeSerialized(*document, length);
    }

    int messageType() const override { return D::kTypeId; }

    nlohmann::json payload() const
    {
        nlohmann::json payload = nlohmann::json::object();
        for (const auto& row : D::rows())
            row.write(static_cast<const D&>(*this), payload);
        return payload;
    }
};
