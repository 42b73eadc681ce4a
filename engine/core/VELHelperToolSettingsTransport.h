// VELHelperToolSettingsTransport: the settings manager's write through the
// process's helper-tool client (writeSettings:andRemoveKeys:reply: on the
// engine's service connection).
//
// The helper writes the any-user settings as root, so whoever listens on its
// service name receives every setting the engine changes: the client sends
// nothing before it has checked that the listening process is the root
// helper. Exactly one answer reaches the reply: the helper's boolean, or
// false when the client could not reach the helper or lost it mid-call. The
// time limit is the settings writer's.
#pragma once

#include "common/VELHelperSettingsWriter.h"

class VELHelperToolClient;

class VELHelperToolSettingsTransport : public IVELHelperToolSettingsTransport {
public:
    explicit VELHelperToolSettingsTransport(VELHelperToolClient& client) : m_client(client) {}

    bool writeSettings(const OM::Preferences::ValueMap& values, const std::vector<std::string>& removeKeys,
                       Reply reply) override;

private:
    VELHelperToolClient& m_client;
};
