// VELIpcEventMessage<D>: the event half of the catalogue. D declares its key
// (kKey), type id (kTypeId) and field table (rows()), and its constructor
// from a parsed document calls readFrom. A row that cannot convert throws out
// of the constructor, so no partly read event exists. The members are
// defined in VELIpcFieldRules.h and instantiated once per event by the
// catalogue's sources.
#pragma once

#include "ipc/VELIpcFieldRow.h"
#include "ipc/VELIpcMessageBase.h"

template <class D>
class VELIpcEventMessage : public VELIpcMessageBase {
public:
    const char* serializeAsEvent(size_t& length) override;

    int messageType() const override { return D::kTypeId; }

protected:
    // Reads the value of the event's own key; an absent key reads as an empty
    // payload object.
    void readFrom(const nlohmann::json& document);
};
