/*
 * Encodes the settings and the keys to remove as two arguments, sends them to the helper and
 * reduces either outcome, an answer or a connection error, to one boolean for the reply.
 */
#include "common/VELHelperToolSettingsXpcTransport.h"

#include "helper/protocol/VELHelperToolProtocols.h"
#include "helper/protocol/VELHelperToolSettingsProtocol.h"

namespace {

VELHelperToolConnection::Options settingsOptions(bool requireRoot)
{
    VELHelperToolConnection::Options options;
    options.requireRoot = requireRoot;
    // Equal to the default wait of VELHelperSettingsWriter; a change to that constant moves both
    // limits together.
    options.timeLimit = VELHelperSettingsWriter::kCommandTimeout;
    return options;
}

} // namespace

VELHelperToolSettingsXpcTransport::VELHelperToolSettingsXpcTransport(std::string serviceName, bool requireRoot)
    : m_helper(std::move(serviceName), settingsOptions(requireRoot))
{
}

bool VELHelperToolSettingsXpcTransport::writeSettings(const OM::Preferences::ValueMap& values,
                                                      const std::vector<std::string>& removeKeys, Reply reply)
{
    // The order is part of the command: values first, then the keys to remove. The reply is copied
    // into both handlers because either may run. An answer without values counts as false, and a
    // connection error also gives false, so a writer still waiting reports Failed for both.
    OM::Xpc::ValueList args{OM::Xpc::Value(VELHelperToolSettingsProtocol::encodeValues(values)),
                            OM::Xpc::Value(VELHelperToolSettingsProtocol::encodeKeys(removeKeys))};
    // The call layer runs exactly one of the two handlers, so the reply runs
    // once whatever happens to the helper.
    return m_helper.send(
        "writeSettings", VELHelperToolSelectors::kWriteSettings, std::move(args),
        [reply](const OM::Xpc::ValueList& answer) { reply(!answer.empty() && answer.front().asBool()); },
        [reply](const OM::Xpc::Error&) { reply(false); });
}
