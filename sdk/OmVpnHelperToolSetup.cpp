#include "sdk/OmVpnHelperToolSetup.h"

#include "common/VELCustomization.h"
#include "platform/xpc/XpcSerialQueue.h"
#include "sdk/helpertool/VELHelperToolClient.h"
#include "sdk/helpertool/VELHelperToolMainQueue.h"

namespace {

class OmVpnHelperToolQueue : public VELHelperToolMainQueue {
public:
    void post(std::function<void()> work) override { m_queue.post(std::move(work)); }

private:
    OM::Xpc::SerialQueue m_queue;
};

} // namespace

OmVpnIpcManager::HelperToolClient OmVpnHelperToolSetup::makeClient()
{
    VELHelperToolClient::instance().setMainQueue(std::make_shared<OmVpnHelperToolQueue>());
    OmVpnIpcManager::HelperToolClient client;
    client.init = [](const std::string& appPath, OmVpnIpcManager::HelperToolInitCallback callback) {
        // The client expects the helper of the customization's version; the
        // plugin (its names and signature requirement) the channel loaded.
        if (!loadCustomization()) {
            callback({false, false});
            return;
        }
        VELHelperToolClient::instance().init(appPath, {}, true, [callback](VELHelperToolInitResponse& response) {
            callback({response.isSuccess(), response.reinstallationNeeded != 0});
        });
    };
    client.uninit = [] { VELHelperToolClient::instance().uninit(); };
    return client;
}
