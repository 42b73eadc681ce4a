#include "common/VELHelperToolSettingsXpcTransport.h"

#include "common/Log.h"
#include "common/VELHelperToolSettingsProtocol.h"

VELHelperToolSettingsXpcTransport::VELHelperToolSettingsXpcTransport(std::string serviceName, bool requireRoot)
    : m_serviceName(std::move(serviceName)), m_requireRoot(requireRoot)
{
}

VELHelperToolSettingsXpcTransport::~VELHelperToolSettingsXpcTransport()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connection)
        m_connection->invalidate(); // fails a reply still outstanding, once
}

std::shared_ptr<OM::Xpc::Connection> VELHelperToolSettingsXpcTransport::connection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connection && m_connection->isActive())
        return m_connection;
    if (m_connection)
        m_connection->invalidate();
    OM::Xpc::Connection::Options options;
    options.privileged = m_requireRoot;
    options.ioLimit = VELHelperSettingsWriter::kCommandTimeout;
    auto connection = OM::Xpc::Connection::toService(m_serviceName, options);
    connection->setRemoteInterface(VELHelperToolSettingsProtocol::interface());
    connection->resume(); // connects and checks the listener before anything is sent
    if (!connection->isActive()) {
        OM::Log(OM::LogWarning, "connectToHelperTool")
            << "Cannot reach helper tool " << m_serviceName << ": " << connection->failure().message;
        m_connection.reset();
        return nullptr;
    }
    m_connection = connection;
    return connection;
}

bool VELHelperToolSettingsXpcTransport::writeSettings(const OM::Preferences::ValueMap& values,
                                                      const std::vector<std::string>& removeKeys, Reply reply)
{
    auto conn = connection();
    if (!conn)
        return false;
    OM::Xpc::ValueList args{OM::Xpc::Value(VELHelperToolSettingsProtocol::encodeValues(values)),
                            OM::Xpc::Value(VELHelperToolSettingsProtocol::encodeKeys(removeKeys))};
    // The call layer runs exactly one of the two handlers, so the reply runs
    // once whatever happens to the helper.
    conn->call(
        VELHelperToolSettingsProtocol::kWriteSettingsSelector, std::move(args),
        [reply](const OM::Xpc::ValueList& answer) { reply(!answer.empty() && answer.front().asBool()); },
        [reply](const OM::Xpc::Error& error) {
            OM::Log(OM::LogWarning, "writeSettings")
                << "helper tool call failed: " << OM::Xpc::errorCodeName(error.code) << " " << error.message;
            reply(false);
        });
    return true;
}
