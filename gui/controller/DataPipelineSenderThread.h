// DataPipelineSenderThread: the analytics sender's worker. Its slots run on
// its own event loop, one at a time, in the order the sender raised them:
// it decides whether an event may go (consent, or an event sent regardless),
// throttles repeated error reports, re-opens the pipeline when the tenant
// changed, and calls the HyxDp_ pipeline.
//
// The delegate's consent, tenant and pipeline address are asked on this
// thread; the app data comes with each event, taken on the GUI thread.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>

class IDataPipelineSenderDelegate;
class QJsonDocument;

class DataPipelineSenderThread : public QThread {
    Q_OBJECT
public:
    // Seconds since the epoch; time(nullptr) unless a test injects its own.
    using Clock = std::function<time_t()>;
    static constexpr time_t kErrorRepeatIntervalS = 300;

    explicit DataPipelineSenderThread(IDataPipelineSenderDelegate* delegate, Clock clock = Clock());
    ~DataPipelineSenderThread() override;

    void abortSending();
    void reInitialize();
    void fillBasicInformation(const QString& appData);
    void logError(int code, const char* operation);

    // Whether a name is sent without consent, and flushed at once.
    static bool isAlwaysSent(const QString& name);
    static bool isFlushedAtOnce(const QString& name);

signals:
    void doThreadedInit();

public slots:
    void doThreadedInitImpl();
    void sendToServerImpl();
    void onLaunchImpl(const QString& appData);
    void onViewOpenedImpl(const QString& appData, const QString& viewId);
    void onApplicationActionImpl(const QString& appData, const QString& actionId, const QJsonDocument& data);
    void onApplicationActionWithPlainDataImpl(const QString& appData, const QString& actionId, const QString& data);
    void onErrorMessageImpl(const QString& appData, const QString& errorText);

private:
    time_t now() const;

    // Read by abortSending on the GUI thread.
    std::atomic<int64_t> dataPipelineHandle{0};
    IDataPipelineSenderDelegate* delegate;
    std::map<QString, time_t> lastErrorSendTimes;
    std::wstring tenantId;
    Clock clock;
};
