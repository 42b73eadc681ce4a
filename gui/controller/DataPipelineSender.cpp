/*
 * Turns analytics calls made on the GUI thread into signals that a worker thread handles later.
 * Each event carries the delegate's app data as read when it was reported, so a later change does
 * not alter it. The constructor moves the worker into its own thread, connects the signals and
 * starts it; the destructor stops it and waits. Without a delegate no signal is connected, so the
 * calls still work but reach nothing.
 */
#include "gui/controller/DataPipelineSender.h"

#include "common/Log.h"
#include "gui/controller/DataPipelineSenderThread.h"
#include "gui/controller/IDataPipelineSenderDelegate.h"

#include <QJsonDocument>
#include <QVariantMap>

namespace {

constexpr int kErrorTextLimit = 500;
constexpr unsigned long kStopWaitMs = 20000;

// Which event was reported, never what it carries.
void logReported(const char* operation, const QString& id)
{
    OM::Log(OM::LogDebug, operation) << id.toStdString();
}

} // namespace

DataPipelineSender::DataPipelineSender(IDataPipelineSenderDelegate* delegate, QObject* parent,
                                       std::function<time_t()> clock)
    : QObject(parent), thread(new DataPipelineSenderThread(delegate, std::move(clock))), delegate(delegate)
{
    if (!delegate) {
        OM::Log(OM::LogError, "DataPipelineSender") << "Data pipeline must have a delegate";
        return;
    }
    // A queued connection stores copies of its arguments in an event, which Qt can do only for
    // types its meta-type system knows.
    qRegisterMetaType<QJsonDocument>("QJsonDocument");
    // A QThread object belongs to the thread that created it, so without this move the worker's
    // slots would run on the GUI thread.
    thread->moveToThread(thread);
    connect(this, &DataPipelineSender::sendToServer, thread, &DataPipelineSenderThread::sendToServerImpl);
    connect(this, &DataPipelineSender::onLaunchSignal, thread, &DataPipelineSenderThread::onLaunchImpl);
    connect(this, &DataPipelineSender::onViewOpenedSignal, thread, &DataPipelineSenderThread::onViewOpenedImpl);
    connect(this, &DataPipelineSender::onApplicationActionSignal, thread,
            &DataPipelineSenderThread::onApplicationActionImpl);
    connect(this, &DataPipelineSender::onApplicationActionWithPlainDataSignal, thread,
            &DataPipelineSenderThread::onApplicationActionWithPlainDataImpl);
    connect(this, &DataPipelineSender::onErrorMessageSignal, thread, &DataPipelineSenderThread::onErrorMessageImpl);
    thread->start(QThread::InheritPriority);
}

DataPipelineSender::~DataPipelineSender()
{
    OM::Log(OM::LogDebug, "~DataPipelineSender");
    thread->abortSending();
    // Ends only the event loop: a slot already running finishes first, which is what the wait
    // below allows for. For a worker never started, as with a null delegate, wait returns true at
    // once and the worker is deleted.
    thread->quit();
    OM::Log(OM::LogDebug, "~DataPipelineSender") << "Wait for send thread";
    if (!thread->wait(kStopWaitMs)) {
        // A worker still inside a call is left to the process's end rather
        // than destroyed while it runs.
        OM::Log(OM::LogWarning, "~DataPipelineSender") << "thread wait failed";
    } else {
        delete thread;
    }
    thread = nullptr;
    OM::Log(OM::LogDebug, "~DataPipelineSender") << "Deletion done";
}

QString DataPipelineSender::appData() const
{
    return delegate ? QString::fromStdWString(delegate->getAppData()) : QString();
}

void DataPipelineSender::trackLaunch()
{
    emit onLaunchSignal(appData());
}

void DataPipelineSender::trackViewOpened(const QString& viewId)
{
    logReported("trackViewOpened", viewId);
    emit onViewOpenedSignal(appData(), viewId);
}

void DataPipelineSender::trackApplicationAction(const QString& actionId, const QJsonDocument& data)
{
    logReported("trackApplicationAction", actionId);
    emit onApplicationActionSignal(appData(), actionId, data);
}

void DataPipelineSender::trackApplicationActionWithPlainData(const QString& actionId, const QString& data)
{
    logReported("trackApplicationActionWithPlainData", actionId);
    emit onApplicationActionWithPlainDataSignal(appData(), actionId, data);
}

void DataPipelineSender::trackApplicationActionWithParam(const QString& actionId, const QString& key,
                                                         const QString& value)
{
    // Key "mode" with value "dark" gives the data {"mode":"dark"}.
    trackApplicationAction(actionId, QJsonDocument::fromVariant(QVariantMap{{key, value}}));
}

void DataPipelineSender::trackError(const QString& errorText)
{
    // The worker throttles on the text as cut here, so two errors that differ only after the first
    // 500 characters count as the same one.
    emit onErrorMessageSignal(appData(), errorText.left(kErrorTextLimit));
}

void DataPipelineSender::sendAliveEvent()
{
    // This name is on both of the worker's lists, so it passes the consent check even while it
    // reports analytics_enabled as false, and a flush follows it.
    trackApplicationAction(QStringLiteral("event:alive"),
                           QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("analytics_enabled"),
                                                                   delegate && delegate->isAnalyticsEnabled()}}));
}
