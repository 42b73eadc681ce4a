#include "sdk/OmVpnHelperToolSetup.h"

#include "common/VELCustomization.h"
#include "platform/xpc/XpcSerialQueue.h"
#include "sdk/helpertool/VELHelperToolClient.h"
#include "sdk/helpertool/VELHelperToolMainQueue.h"

#include <mutex>

namespace {

// The SDK's main queue for the helper-tool client: a thread while the
// client is initialised, none before or after. Work posted while there is
// none is dropped (the client's events only come while it is connected).
class OmVpnHelperToolQueue : public VELHelperToolMainQueue {
public:
    void post(std::function<void()> work) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue)
            m_queue->post(std::move(work));
    }
    void start()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_queue)
            m_queue = std::make_unique<OM::Xpc::SerialQueue>();
    }
    // Drops what waits and joins the thread, unless called on it (from a
    // callback it runs): that one ends after its task.
    void stop()
    {
        std::unique_ptr<OM::Xpc::SerialQueue> queue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            queue = std::move(m_queue);
        }
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<OM::Xpc::SerialQueue> m_queue;
};

} // namespace

OmVpnIpcManager::HelperToolClient OmVpnHelperToolSetup::makeClient()
{
    auto queue = std::make_shared<OmVpnHelperToolQueue>();
    VELHelperToolClient::instance().setMainQueue(queue);
    OmVpnIpcManager::HelperToolClient client;
    client.init = [queue](const std::string& appPath, OmVpnIpcManager::HelperToolInitCallback callback) {
        // The client expects the helper of the customization's version; the
        // plugin (its names and signature requirement) the channel loaded.
        if (!loadCustomization()) {
            callback({false, false});
            return;
        }
        queue->start();
        VELHelperToolClient::instance().init(appPath, {}, true, [callback](VELHelperToolInitResponse& response) {
            callback({response.isSuccess(), response.reinstallationNeeded != 0});
        });
    };
    client.uninit = [queue] {
        VELHelperToolClient::instance().uninit();
        queue->stop();
    };
    return client;
}
