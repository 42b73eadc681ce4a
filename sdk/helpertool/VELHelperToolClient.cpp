// The client object: its life, and the helper's events.
#include "sdk/helpertool/VELHelperToolClient.h"

#include "sdk/helpertool/VELHelperToolClientPrivate.h"

VELHelperToolClient& VELHelperToolClient::instance()
{
    // Built on the first call, which the language makes thread-safe, and shared by later callers
    // until the program exits.
    static VELHelperToolClient client;
    return client;
}

VELHelperToolClient::VELHelperToolClient() : VELHelperToolClient(Options()) {}

VELHelperToolClient::VELHelperToolClient(Options options)
    : d(std::make_unique<VELHelperToolClientPrivate>(std::move(options)))
{
}

// Defaulted here, where VELHelperToolClientPrivate is a complete type; the unique_ptr could not
// delete it from the header, which only declares it.
VELHelperToolClient::~VELHelperToolClient() = default;

void VELHelperToolClient::setOptions(const Options& options)
{
    d->setOptions(options);
}

void VELHelperToolClient::setMainQueue(std::shared_ptr<VELHelperToolMainQueue> queue)
{
    d->setMainQueue(std::move(queue));
}

void VELHelperToolClient::init(const std::string& appPath, const std::vector<uint8_t>& migrationCertificate,
                               bool isUserConnection, InitCallback callback)
{
    d->init(appPath, migrationCertificate, isUserConnection, std::move(callback));
}

void VELHelperToolClient::uninit()
{
    d->uninit();
}

std::shared_ptr<OM::Xpc::Connection> VELHelperToolClient::connection() const
{
    // The caller shares ownership, so the object outlives a reconnection or uninit() for as long
    // as the pointer is held, though it may no longer be connected.
    return d->connection();
}

void VELHelperToolClient::setOpenVpnTerminatedCallback(TerminationCallback callback)
{
    d->setOpenVpnTerminatedCallback(std::move(callback));
}

void VELHelperToolClient::setAboutToInstallUpdateCallback(AboutToInstallUpdateCallback callback)
{
    d->setAboutToInstallUpdateCallback(std::move(callback));
}
