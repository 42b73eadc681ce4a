// The catalogue's index: every message's type id, top-level key and
// direction, and the order in which a receiver looks for event keys.
// The engine dispatches requests on their key, the client events on their id.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <vector>

class VELIpcMessageBase;

namespace VELIpcMessageCatalogue {

// The request envelope's member naming the sending user.
inline constexpr const char kSentFromUserId[] = "sentFromUserId";
// Carried only by JSON the engine pushes as message type 3, never by a
// message of this catalogue.
inline constexpr const char kOnlyForUserId[] = "onlyForUserId";

enum class Direction { Request, Event };

struct Entry {
    int typeId;
    const char* key;
    Direction direction;
    // Events only: builds the event from a whole document (throws on members
    // that do not convert). Null for requests.
    std::shared_ptr<VELIpcMessageBase> (*create)(const nlohmann::json& document);
};

// Every message, in type-id order.
const std::vector<Entry>& entries();
// The event entries in the order createFromData searches for their keys.
const std::vector<Entry>& eventSearchOrder();
// The entry of a type id or a top-level key; null when unknown.
const Entry* findByTypeId(int typeId);
const Entry* findByKey(const char* key);

} // namespace VELIpcMessageCatalogue
