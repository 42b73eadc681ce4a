// VELHelperSettingsWriter: the helper-tool client's settings write.
//
// The engine runs as the service user and cannot write the any-user settings
// itself; the privileged helper writes them as root through its
// writeSettings:andRemoveKeys:reply: command. This class sends that command
// through a transport and waits for the reply at most the command time-out
// (10 seconds, monotonic clock). A reply that comes later is dropped with a
// warning; the caller learns the outcome either way and decides what happens
// to its changes.
#pragma once

#include "platform/prefs/Preferences.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// How the command reaches the helper (XPC in the engine, a fake in tests).
class IVELHelperToolSettingsTransport {
public:
    using Reply = std::function<void(bool success)>;
    virtual ~IVELHelperToolSettingsTransport() = default;
    // Sends writeSettings:andRemoveKeys:reply:. The reply runs at most once,
    // on any thread, possibly never. False when the command could not be sent
    // (helper unreachable); the reply then never runs.
    virtual bool writeSettings(const OM::Preferences::ValueMap& values, const std::vector<std::string>& removeKeys,
                               Reply reply) = 0;
};

enum class VELHelperWriteResult {
    Success,
    Failed,      // the helper answered false
    TimedOut,    // no answer within the time-out
    Unreachable, // the command could not be sent
};

class VELHelperSettingsWriter {
public:
    static constexpr std::chrono::milliseconds kCommandTimeout{10000};

    static VELHelperWriteResult write(IVELHelperToolSettingsTransport& transport,
                                      const OM::Preferences::ValueMap& values,
                                      const std::vector<std::string>& removeKeys,
                                      std::chrono::milliseconds timeout = kCommandTimeout);
};
