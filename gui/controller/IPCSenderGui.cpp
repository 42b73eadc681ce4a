/*
 * Carries one request from queued bytes to a filled response: handleSendMessage takes the current
 * transport, sends, copies the codes and the parsed data into the shared response and emits
 * received last. The transport may be replaced from another thread meanwhile, so it is read under
 * its mutex and copied out before use.
 */
#include "gui/controller/IPCSenderGui.h"

#include "common/Log.h"
#include "gui/controller/IpcJson.h"
#include "sdk/OmVpnPrivate.h"

#include <memory>

IPCSenderGui::IPCSenderGui(QObject* parent) : QObject(parent) {}

void IPCSenderGui::setTransport(Transport replacement)
{
    std::lock_guard<std::mutex> lock(transportMutex);
    transport = std::move(replacement);
}

IPCSenderGui::Transport IPCSenderGui::currentTransport() const
{
    // The copy is returned and the lock released before the blocking send, so setTransport does
    // not wait for the engine.
    std::lock_guard<std::mutex> lock(transportMutex);
    if (transport)
        return transport;
    return [](const uint8_t* data, size_t size) { return OmVpnSDK::OmVpnPrivate::instance()->sendRequest(data, size); };
}

void IPCSenderGui::handleSendMessage(QByteArray bytes, int /*msgType*/, QExplicitlySharedDataPointer<IPCResponse> response)
{
    const std::unique_ptr<OmVpnSDK::OmVpnIpcData> reply(
        currentTransport()(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
    if (!reply) {
        OM::Log(OM::LogWarning, "handleSendMessage") << ", no response";
        response->errorCode = IPCResponse::kNoReply;
        response->returnCode = 0;
    } else {
        const int error = static_cast<int>(reply->errorCode());
        if (error != 0) {
            // The real codes, so a failure can be told from another.
            OM::Log(OM::LogWarning, "handleSendMessage")
                << ", err " << error << ", returnCode:" << static_cast<int>(reply->returnCode());
        } else {
            size_t size = 0;
            const uint8_t* data = reply->getData(size);
            // An empty reply leaves data an invalid QVariant, while bytes that are not a JSON
            // object give an empty map.
            if (data && size > 0)
                response->data = jsonToVariantMap(reinterpret_cast<const char*>(data), static_cast<int>(size));
        }
        response->returnCode = static_cast<int>(reply->returnCode());
        response->errorCode = error;
    }
    emit response->received(response);
}
