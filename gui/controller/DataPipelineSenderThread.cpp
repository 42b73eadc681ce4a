/*
 * Feeds queued analytics events into the HyxDp_ calls, holding one process-wide lock while an
 * event is handled. A queued call opens the pipeline once the event loop runs; while the handle is
 * 0, before that or after a failed open, the event slots track nothing. View and action events
 * pass a consent check, then the slot sets the app data, tracks the event and, for some names,
 * flushes. Error reports go through a repeat throttle. The flush is also where a changed tenant id
 * is noticed and the pipeline reopened.
 */
#include "gui/controller/DataPipelineSenderThread.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "gui/controller/HyxDp.h"
#include "gui/controller/IDataPipelineSenderDelegate.h"
#include "gui/shell/TaveloTranslator.h"
#include "gui/support/VELProductVersion.h"
#include "gui/support/VELQtStreams.h"

#include <QJsonDocument>

#include <mutex>
#include <vector>

namespace {

// Every pipeline operation holds it; the flush runs inside the event
// slots and re-opening runs the opening again, hence recursive.
std::recursive_mutex& dataPipelineMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

struct EventList {
    std::vector<std::string> exact;
    std::vector<std::string> prefixes;

    // Compares bytes, so case matters. With the prefix "login:", the name "login:ok" matches,
    // while "login" is shorter than the prefix and does not.
    bool contains(const QString& name) const
    {
        const std::string bytes = name.toStdString();
        for (const std::string& e : exact)
            if (bytes == e)
                return true;
        for (const std::string& p : prefixes)
            if (bytes.compare(0, p.size(), p) == 0)
                return true;
        return false;
    }
};

// Names that pass the consent check in the view and action slots. Only this list has a prefix, so
// "login:ok" goes on without consent but is not flushed at once.
const EventList& alwaysSentEvents()
{
    static const EventList list{{"event:alive", "optin", "optout", "ErrorLogged"}, {"login:"}};
    return list;
}

const EventList& flushedAtOnceEvents()
{
    static const EventList list{{"event:alive", "optin", "optout", "ErrorLogged"}, {}};
    return list;
}

std::wstring toWide(const QString& text)
{
    return text.toStdWString();
}

} // namespace

DataPipelineSenderThread::DataPipelineSenderThread(IDataPipelineSenderDelegate* delegate, Clock clock)
    : delegate(delegate), clock(std::move(clock))
{
    if (!delegate) {
        OM::Log(OM::LogError, "DataPipelineSenderThread") << "Data pipeline must have a delegate";
        return;
    }
    // Queued although sender and receiver are the same object: a direct call would open the
    // pipeline on the constructing thread. A posted event moves along when its receiver changes
    // threads, so the opening runs on the worker's loop, ahead of events raised after
    // construction.
    connect(this, &DataPipelineSenderThread::doThreadedInit, this, &DataPipelineSenderThread::doThreadedInitImpl,
            Qt::QueuedConnection);
    emit doThreadedInit();
}

DataPipelineSenderThread::~DataPipelineSenderThread()
{
    OM::Log(OM::LogDebug, "~DataPipelineSenderThread");
    // Like every pipeline operation, the close holds the pipeline's lock: an
    // event the worker is still handling (its thread did not stop in time)
    // ends first, and what the worker did is complete before this object goes.
    std::lock_guard<std::recursive_mutex> lock(dataPipelineMutex());
    if (dataPipelineHandle != 0) {
        HyxDp_Close(dataPipelineHandle);
        dataPipelineHandle = 0;
    }
}

bool DataPipelineSenderThread::isAlwaysSent(const QString& name)
{
    return alwaysSentEvents().contains(name);
}

bool DataPipelineSenderThread::isFlushedAtOnce(const QString& name)
{
    return flushedAtOnceEvents().contains(name);
}

time_t DataPipelineSenderThread::now() const
{
    return clock ? clock() : time(nullptr);
}

void DataPipelineSenderThread::doThreadedInitImpl()
{
    std::lock_guard<std::recursive_mutex> lock(dataPipelineMutex());
    const std::wstring cachePath = toWide(QString::fromStdString(SettingsManager::getDataPipelineCachePath()));
    // Kept so that sendToServerImpl can tell when the delegate's tenant id no longer matches the
    // one the pipeline was opened with.
    tenantId = delegate->getTenantId();
    OM::Log(OM::LogDebug, "doThreadedInitImpl") << "Using tenant id:" << QString::fromStdWString(tenantId);
    const std::wstring version = getProductVersionW();
    const std::wstring language = toWide(TaveloTranslator::getCurrentLanguage());
    // Holds bare pointers into the strings above, which must stay alive until HyxDp_Open returns.
    // The size 48 is one 8-byte field plus five 8-byte pointers, so it changes with the struct.
    const HyxDpOpenParams params{48, L"tavelo", tenantId.c_str(), L"TaveloForMac", version.c_str(), language.c_str()};
    dataPipelineHandle = HyxDp_Open(cachePath.c_str(), &params, 0);
    if (dataPipelineHandle == 0)
        OM::Log(OM::LogError, "doThreadedInitImpl") << "HyxDp_Open failed for: " << QString::fromStdWString(cachePath);
}

// The pipeline keeps this app data for the events tracked after it, so the slots call this right
// before their track call. They already hold the lock across both calls, which stops another
// locked operation from setting different app data in between.
void DataPipelineSenderThread::fillBasicInformation(const QString& appData)
{
    std::lock_guard<std::recursive_mutex> lock(dataPipelineMutex());
    const std::wstring text = toWide(appData);
    logError(HyxDp_SetBasicInformation(dataPipelineHandle, L"velclient", text.c_str()), "fillBasicInformation");
}

void DataPipelineSenderThread::logError(int code, const char* operation)
{
    // Success is not logged. Code 2 from the view call gives "Data Pipeline (onViewOpenedImpl)
    // returned error 2: HyxDpError_InvalidParameter".
    if (code == 0)
        return;
    OM::Log(OM::LogWarning, "logError") << QStringLiteral("Data Pipeline (%1) returned error %2: %3")
                                               .arg(QLatin1String(operation))
                                               .arg(code)
                                               .arg(QString::fromWCharArray(HyxDp_ErrorName(code)));
}

void DataPipelineSenderThread::onLaunchImpl(const QString& appData)
{
    std::lock_guard<std::recursive_mutex> lock(dataPipelineMutex());
    if (dataPipelineHandle == 0)
        return;
    fillBasicInformation(appData);
    logError(HyxDp_TrackLaunch(dataPipelineHandle), "onLaunch");
}

void DataPipelineSenderThread::onViewOpenedImpl(const QString& appData, const QString& viewId)
{
    std::lock_guard<std::recursive_mutex> lock(dataPipelineMutex());
    const bool enabled = delegate->isAnalyticsEnabled();
    const bool always = isAlwaysSent(viewId);
    // With the pipeline open, an event stops here only if consent is missing and its name is not
    // on the always-sent list: without consent "optout" goes on and "settings" is dropped.
    if (dataPipelineHandle == 0 || (!enabled && !always))
        return;
    fillBasicInformation(appData);
    const std::wstring view = toWide(viewId);
    logError(HyxDp_TrackUserInteractionViewEvent(dataPipelineHandle, view.c_str(), nullptr, nullptr, always),
             "onViewOpenedImpl");
    // Comes after the track call so that the flush covers this event.
    if (isFlushedAtOnce(viewId))
        sendToServerImpl();
}

void DataPipelineSenderThread::onApplicationActionImpl(const QString& appData, const QString& actionId,
                                                       const QJsonDocument& data)
{
    QString text;
    // Only a JSON object is passed on as text. A null document or an array leaves the text empty,
    // and the action is still tracked.
    if (!data.isEmpty() && !data.isNull() && data.isObject())
        text = QString::fromUtf8(data.toJson(QJsonDocument::Compact));
    onApplicationActionWithPlainDataImpl(appData, actionId, text);
}

void DataPipelineSenderThread::onApplicationActionWithPlainDataImpl(const QString& appData, const QString& actionId,
                                                                    const QString& data)
{
    std::lock_guard<std::recursive_mutex> lock(dataPipelineMutex());
    const bool enabled = delegate->isAnalyticsEnabled();
    const bool always = isAlwaysSent(actionId);
    if (dataPipelineHandle == 0 || (!enabled && !always))
        return;
    fillBasicInformation(appData);
    const std::wstring action = toWide(actionId);
    const std::wstring text = toWide(data);
    logError(HyxDp_TrackApplicationAction(dataPipelineHandle, action.c_str(), text.c_str(), nullptr, always),
             "HyxDp_TrackApplicationAction");
    if (isFlushedAtOnce(actionId))
        sendToServerImpl();
}

void DataPipelineSenderThread::onErrorMessageImpl(const QString& appData, const QString& errorText)
{
    std::lock_guard<std::recursive_mutex> lock(dataPipelineMutex());
    if (dataPipelineHandle == 0)
        return;
    const time_t current = now();
    // Texts last sent a throttle period ago or more can go again, so they
    // are forgotten: the map holds only what still throttles.
    for (auto it = lastErrorSendTimes.begin(); it != lastErrorSendTimes.end();)
        it = (current >= it->second + kErrorRepeatIntervalS) ? lastErrorSendTimes.erase(it) : std::next(it);
    // An error sent at 1000 is dropped at 1299; at 1300 the loop above has erased its entry and it
    // goes again. If the clock is set back to 990, the entry survives the loop but lies in the
    // future, so the error is sent and its period restarts at 990.
    const auto found = lastErrorSendTimes.find(errorText);
    if (found != lastErrorSendTimes.end() && current >= found->second
        && current < found->second + kErrorRepeatIntervalS)
        return;
    // Stored before the track call, so a report the pipeline rejects is throttled like an accepted
    // one.
    lastErrorSendTimes[errorText] = current;
    fillBasicInformation(appData);
    const std::wstring message = toWide(errorText);
    const HyxDpErrorInfo info{40, L"Generic", nullptr, L"Log", message.c_str()};
    logError(HyxDp_TrackApplicationAction(dataPipelineHandle, L"ErrorLogged", nullptr, &info, false),
             "onErrorMessageImpl");
}

void DataPipelineSenderThread::sendToServerImpl()
{
    std::lock_guard<std::recursive_mutex> lock(dataPipelineMutex());
    if (dataPipelineHandle == 0)
        return;
    // Without a pipeline address the tenant check below is skipped too, so a changed id is noticed
    // at the first flush that has an address.
    if (delegate->getDataPipelineUrl().empty())
        return;
    const std::wstring id = delegate->getTenantId();
    if (id != tenantId) {
        // Both ids go into one arg call, which replaces the two markers together; with chained
        // calls a "%2" inside the first id would itself be replaced.
        OM::Log(OM::LogInfo, "sendToServerImpl") << QStringLiteral("Tenant ID changed from:%1 to:%2")
                                                        .arg(QString::fromStdWString(tenantId),
                                                             QString::fromStdWString(id));
        reInitialize();
    }
    // Checked again because reInitialize leaves the handle at 0 when the pipeline fails to reopen.
    if (dataPipelineHandle != 0)
        logError(HyxDp_SendToServer(dataPipelineHandle), "sendToServer");
}

void DataPipelineSenderThread::reInitialize()
{
    OM::Log(OM::LogDebug, "reInitialize");
    std::lock_guard<std::recursive_mutex> lock(dataPipelineMutex());
    // The old handle is closed and cleared first, since the opening below overwrites it. That
    // opening also reads the tenant id, version and language afresh.
    if (dataPipelineHandle != 0) {
        HyxDp_Close(dataPipelineHandle);
        dataPipelineHandle = 0;
    }
    doThreadedInitImpl();
}

// Takes no lock: the worker may hold it for the whole of a pipeline call, and the caller would
// then wait for that call to end. The handle is atomic so that it can be read here.
void DataPipelineSenderThread::abortSending()
{
    OM::Log(OM::LogDebug, "abortSending");
    if (dataPipelineHandle != 0)
        HyxDp_Abort(dataPipelineHandle);
}
