// VELHelperToolSettingsXpcTransport: the settings command sent to the
// privileged helper over its connection (VELHelperToolConnection).
//
// The helper writes the any-user settings as root, so whoever listens on its
// service name receives every setting the engine changes: the connection
// checks that the listening process runs as root before a single byte goes
// out, and a server that fails the check is never sent anything.
//
// For each command exactly one answer reaches the reply: the helper's
// boolean, or false when the connection fails, the helper exits mid-call or
// drops the call.
#pragma once

#include "common/VELHelperSettingsWriter.h"
#include "helper/protocol/VELHelperToolConnection.h"

#include <string>

class VELHelperToolSettingsXpcTransport : public IVELHelperToolSettingsTransport {
public:
    // serviceName: the helper's service (the shared helper's name when one is
    // configured, else the helper tool's name). requireRoot stays true in
    // the product; tests that run unprivileged turn it off.
    explicit VELHelperToolSettingsXpcTransport(std::string serviceName, bool requireRoot = true);

    bool writeSettings(const OM::Preferences::ValueMap& values, const std::vector<std::string>& removeKeys,
                       Reply reply) override;

    const std::string& serviceName() const { return m_helper.serviceName(); }

private:
    VELHelperToolConnection m_helper;
};
