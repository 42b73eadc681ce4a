// What the GUI's engine channel makes of bytes and of its user: engine
// bytes as a map, and the two user ids the requests and pushes carry.
#pragma once

#include <QString>
#include <QVariant>

// The bytes decoded as UTF-8 (malformed sequences become U+FFFD) and parsed
// as JSON: a variant holding the object as a map, or an empty map for text
// that is not JSON or JSON whose top level is not an object. A size of -1
// means NUL-terminated text.
QVariant jsonToVariantMap(const char* data, int size);

// The SDK's client IPC id (the real user id in decimal): "sentFromUserId"
// of every request. Asked of the SDK at the first call only. Empty, logged
// at fatal level, when the SDK gives none.
QString getIpcMessageUserId();
// This account's id (the real user id in decimal): the protection-log
// requests' "userAccountId" and the pushes' "onlyForUserId" filter.
QString getCurrentUserAccountId();
