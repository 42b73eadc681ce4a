// The texts the GUI shares with the engine in its JSON requests and in the
// pushes the engine sends the GUI alone. Each is defined once here, for every
// part of the GUI that uses it; the envelope's two user members are the
// message catalogue's own.
#pragma once

#include "ipc/VELIpcMessageCatalogue.h"

namespace IpcKeys {

inline constexpr const char* kSentFromUserId = VELIpcMessageCatalogue::kSentFromUserId;
inline constexpr const char* kOnlyForUserId = VELIpcMessageCatalogue::kOnlyForUserId;
inline constexpr const char kUserId[] = "userId";

// Pushes.
inline constexpr const char kSettings[] = "settings";
inline constexpr const char kError[] = "error";
inline constexpr const char kForeground[] = "foreground";
inline constexpr const char kTerminate[] = "terminate";
inline constexpr const char kConnectionRestored[] = "connection_restored";
inline constexpr const char kProtectionLogResponse[] = "protection_log_response";
inline constexpr const char kProtectionLogConfigResponse[] = "protection_log_config_response";

// Requests whose key the engine's catalogue does not name.
inline constexpr const char kPulseSentTs[] = "pulse_sent_ts";
inline constexpr const char kOemWelcomeShown[] = "oem_welcome_shown";
inline constexpr const char kTutorialOnButtonShown[] = "tutorial_on_button_shown";
inline constexpr const char kTutorialLocationsShown[] = "tutorial_locations_shown";

} // namespace IpcKeys
