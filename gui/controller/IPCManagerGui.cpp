#include "gui/controller/IPCManagerGui.h"

#include "common/Log.h"
#include "gui/controller/IPCManagerGuiPrivate.h"
#include "gui/controller/IpcJson.h"
#include "gui/support/OMMessageBroker.h"
#include "gui/support/OMMessenger.h"
#include "sdk/OmVpn.h"
#include "sdk/OmVpnPrivate.h"

#include <QJsonDocument>
#include <QThread>

namespace {

// How long the sending thread may take to finish a request in flight when
// the channel ends at process exit; the SDK's own bound is shorter.
constexpr unsigned long kSenderStopMs = 60000;

} // namespace

IPCManagerGuiPrivate::IPCManagerGuiPrivate(IPCManagerGui* owner) : QObject(owner), q(owner)
{
    OM::Log(OM::LogInfo, "IPCManagerGuiPrivate");
    registerIpcResponseMetaType();
    sender = new IPCSenderGui();
    senderThread = new QThread();
    senderThread->setObjectName(QStringLiteral("IPCSenderGui"));
    senderThread->start(QThread::LowPriority);
    sender->moveToThread(senderThread);
    connect(this, &IPCManagerGuiPrivate::newMessage, sender, &IPCSenderGui::handleSendMessage, Qt::QueuedConnection);
}

IPCManagerGuiPrivate::~IPCManagerGuiPrivate()
{
    // Requests still queued are dropped unsent; one in flight ends within
    // the SDK's bound.
    senderThread->quit();
    if (!senderThread->wait(kSenderStopMs))
        OM::Log(OM::LogError, "~IPCManagerGuiPrivate") << "Sending thread did not end";
    else
        delete sender;
    delete senderThread;
}

IPCManagerGui& IPCManagerGui::instance()
{
    static IPCManagerGui manager;
    return manager;
}

IPCManagerGui::IPCManagerGui()
{
    // The SDK's objects are made before this one, so they outlive it at
    // process exit, when the destructor still calls the SDK.
    OmVpnSDK::OmVpnPrivate::instance()->getClientIpcId();
    d = new IPCManagerGuiPrivate(this);
    d->responseBroker = new OMMessageBroker(d);
}

IPCManagerGui::~IPCManagerGui()
{
    if (registered)
        OmVpnSDK::OmVpnPrivate::instance()->unregisterCallbacks(this);
    OmVpnSDK::OmVpn::instance()->uninitialize();
    delete d;
}

bool IPCManagerGui::initUIResponseChannel()
{
    if (!OmVpnSDK::OmVpnPrivate::instance()->initialize()) {
        OM::Log(OM::LogWarning, "initUIResponseChannel") << "Failed to initialize private SDK";
        return false;
    }
    if (registered)
        return true;
    registered = OmVpnSDK::OmVpnPrivate::instance()->registerCallbacks(this);
    return registered;
}

void IPCManagerGui::close()
{
    OmVpnSDK::OmVpn::instance()->uninitialize();
}

IPCResponsePtr IPCManagerGui::sendMessage(const QVariantMap& message, const Prepare& prepare)
{
    return sendMessage(QJsonDocument::fromVariant(message).toJson(QJsonDocument::Compact), 1, prepare);
}

IPCResponsePtr IPCManagerGui::sendMessage(const QByteArray& data, int msgType, const Prepare& prepare)
{
    IPCResponsePtr response(new IPCResponse());
    if (prepare)
        prepare(response);
    emit d->newMessage(data, msgType, response);
    return response;
}

OMMessageBroker* IPCManagerGui::responseBroker() const
{
    return d->responseBroker;
}

void IPCManagerGui::onUiResponse(const OmVpnSDK::OmVpnIpcData* message)
{
    size_t size = 0;
    const uint8_t* data = message ? message->getData(size) : nullptr;
    if (!data)
        return;
    const QVariant value = jsonToVariantMap(reinterpret_cast<const char*>(data), static_cast<int>(size));
    d->responseBroker->messenger()->send(value);
}

void IPCManagerGui::setTransportForTesting(IPCSenderGui::Transport transport)
{
    d->sender->setTransport(std::move(transport));
}
