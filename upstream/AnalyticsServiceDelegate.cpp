/*
 * For each new connection the signature requirement is built afresh, narrowed in place by the
 * minimum version and checked, and only a client that passes gets the service's exported object.
 */
#include "upstream/AnalyticsServiceDelegate.h"

#include "common/Log.h"
#include "common/VELCodeSignature.h"
#include "common/VELCustomization.h"
#include "platform/xpc/XpcConnection.h"
#include "upstream/AnalyticsService.h"

namespace {

constexpr const char* kFunction = "-[AnalyticsServiceDelegate listener:shouldAcceptNewConnection:]";

} // namespace

AnalyticsServiceDelegate::AnalyticsServiceDelegate(AnalyticsService& service) : m_service(service) {}

bool AnalyticsServiceDelegate::shouldAcceptNewConnection(const std::shared_ptr<OM::Xpc::Connection>& connection)
{
    OM::Log(OM::LogTrace, kFunction) << "new connection";
    std::string requirement = getSignatureRequirement();
    // Without both texts the requirement stays as it is (logged there).
    addVersionCheckToSignatureRequirement(requirement, getMinAllowedVersionInSignatureRequirement());
    if (!checkSignatureWithConnection(connection, requirement)) {
        OM::Log(OM::LogError, kFunction) << "Invalid signature";
        return false;
    }
    // Set only after the check, so a refused connection has no handlers that lead to the service.
    connection->setExportedObject(m_service.exportedObject());
    return true;
}
