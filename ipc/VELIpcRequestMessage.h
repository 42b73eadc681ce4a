// VELIpcRequestMessage<D>: the request half of the catalogue. D declares its
// key (kKey), its type id (kTypeId) and its field table (rows()); a request
// whose payload is not an object (the bare event name of
// "client_ready_for_event") provides its own payload(). The members are
// defined in VELIpcFieldRules.h and instantiated once per request by the
// catalogue's sources.
#pragma once

#include "ipc/VELIpcFieldRow.h"
#include "ipc/VELIpcMessageBase.h"

template <class D>
class VELIpcRequestMessage : public VELIpcMessageBase {
public:
    const char* serializeAsRequest(size_t& length) override;

    int messageType() const override { return D::kTypeId; }

    nlohmann::json payload() const;
};
