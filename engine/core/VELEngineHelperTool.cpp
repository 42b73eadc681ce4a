/*
 * Turns the helper-tool client's asynchronous init into one blocking call: connect starts it,
 * waits on a condition variable for the callback, and routes settings writes through the helper
 * once a keychain secret has arrived. The longest wait is derived from the client's default
 * options, so it follows them when they change.
 */
#include "engine/core/VELEngineHelperTool.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "engine/core/VELHelperToolSettingsTransport.h"
#include "sdk/helpertool/VELHelperToolClient.h"
#include "sdk/helpertool/VELHelperToolMainQueue.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace VELEngineHelperTool {

void setMainLoop(OM::RunLoop& loop)
{
    VELHelperToolClient::instance().setMainQueue(std::make_shared<VELHelperToolRunLoopQueue>(loop));
}

std::chrono::milliseconds connectBound()
{
    const VELHelperToolClient::Options options;
    // The first try is not a retry: two retries make three attempts, so six handshake limits, two
    // pauses and the ten-second margin.
    const int attempts = options.connectRetries + 1;
    // Two handshake messages per attempt, the pauses between attempts, and a
    // margin for the connection itself.
    return attempts * 2 * options.handshakeTimeLimit + options.connectRetries * options.retryInterval
        + std::chrono::seconds(10);
}

VELHelperToolInitResponse connect()
{
    VELHelperToolClient& client = VELHelperToolClient::instance();
    if (client.connection())
        client.uninit();

    struct Outcome {
        std::mutex mutex;
        std::condition_variable arrived;
        bool done = false;
        VELHelperToolInitResponse response;
    };
    // Shared with the callback, so that an answer arriving after the wait has given up still
    // writes into a live object.
    auto outcome = std::make_shared<Outcome>();
    client.init(std::string(), {}, false, [outcome](VELHelperToolInitResponse& response) {
        {
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->response = response;
            outcome->done = true;
        }
        outcome->arrived.notify_all();
    });
    std::unique_lock<std::mutex> lock(outcome->mutex);
    if (!outcome->arrived.wait_for(lock, connectBound(), [&] { return outcome->done; })) {
        // uninit answers the pending attempt, and that callback locks this same non-recursive
        // mutex; keeping it locked here could deadlock.
        lock.unlock();
        OM::Log(OM::LogError, "connectToHelperTool") << "no answer from the helper tool client in time";
        client.uninit();
        return VELHelperToolInitResponse();
    }
    const VELHelperToolInitResponse response = outcome->response;
    lock.unlock();
    if (response.isSuccess() && !response.keychainSecret.empty())
        SettingsManager::setHelperTransport(std::make_shared<VELHelperToolSettingsTransport>(client));
    return response;
}

} // namespace VELEngineHelperTool
