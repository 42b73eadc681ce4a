#include "gui/controller/IPCManagerGui.h"

#include "common/Log.h"
#include "gui/controller/IPCManagerGuiPrivate.h"
#include "gui/controller/IpcJson.h"
#include "gui/support/OMMessageBroker.h"
#include "gui/support/OMMessenger.h"
#include "sdk/OmVpn.h"
#include "sdk/OmVpnPrivate.h"

#include <QCoreApplication>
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
    sender->moveToThread(senderThread);
    connect(this, &IPCManagerGuiPrivate::newMessage, sender, &IPCSenderGui::handleSendMessage, Qt::QueuedConnection);
    startSending();
}

IPCManagerGuiPrivate::~IPCManagerGuiPrivate()
{
    if (stopSending())
        delete sender;
    delete senderThread;
}

void IPCManagerGuiPrivate::startSending()
{
    if (!senderThread->isRunning())
        senderThread->start(QThread::LowPriority);
}

bool IPCManagerGuiPrivate::stopSending()
{
    // Requests still queued are dropped unsent; one in flight ends within
    // the SDK's bound.
    senderThread->quit();
    if (!senderThread->wait(kSenderStopMs)) {
        OM::Log(OM::LogError, "stopSending") << "Sending thread did not end";
        return false;
    }
    QCoreApplication::removePostedEvents(sender);
    return true;
}

IPCManagerGui& IPCManagerGui::instance()
{
    static IPCManagerGui manager;
    return manager;
}

IPCManagerGui::IPCManagerGui()
{
    d = new IPCManagerGuiPrivate(this);
    d->responseBroker = new OMMessageBroker(d);
}

IPCManagerGui::~IPCManagerGui()
{
    // Runs among the exit handlers, after the SDK's own objects may have
    // gone: no call into the SDK here. Its use ended with close(), which the
    // controller calls when it goes, before the process's statics do.
    delete d;
}

bool IPCManagerGui::initUIResponseChannel()
{
    d->startSending();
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
    if (registered) {
        OmVpnSDK::OmVpnPrivate::instance()->unregisterCallbacks(this);
        registered = false;
    }
    OmVpnSDK::OmVpn::instance()->uninitialize();
    d->stopSending();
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
    d->startSending();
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
