#include "upstream/AnalyticsServiceDelegate.h"

#include "common/Log.h"
#include "common/VELCodeSignature.h"
#include "common/VELCustomization.h"
#include "platform/xpc/XpcConnection.h"
#include "upstream/AnalyticsService.h"

#include <unistd.h>

namespace {

constexpr const char* kFunction = "-[AnalyticsServiceDelegate listener:shouldAcceptNewConnection:]";

} // namespace

AnalyticsServiceDelegate::AnalyticsServiceDelegate(AnalyticsService& service) : m_service(service) {}

bool AnalyticsServiceDelegate::shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection)
{
    OM::Log(OM::LogTrace, kFunction) << "new connection";
    // The privileged helper tool, the service's other client, runs as root.
    // Run as the service user, this service may not inspect a root process
    // (its executable cannot be opened for the signature check), and root
    // needs no door of ours to reach what the service holds: a root client
    // is then admitted by its user alone.
    if (connection->peer().uid() == 0 && ::geteuid() != 0) {
        OM::Log(OM::LogTrace, kFunction) << "root client";
        connection->setExportedObject(m_service.exportedObject());
        return true;
    }
    std::string requirement = getSignatureRequirement();
    // Without both texts the requirement stays as it is (logged there).
    addVersionCheckToSignatureRequirement(requirement, getMinAllowedVersionInSignatureRequirement());
    if (!checkSignatureWithConnection(connection, requirement)) {
        OM::Log(OM::LogError, kFunction) << "Invalid signature";
        return false;
    }
    connection->setExportedObject(m_service.exportedObject());
    return true;
}
