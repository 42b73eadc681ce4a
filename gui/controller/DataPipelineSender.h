// DataPipelineSender: the GUI's one analytics reporter. Every controller
// operation that reports a view, an action or an error calls it on the GUI
// thread; it takes the delegate's app data at that moment and hands the
// event to its worker (DataPipelineSenderThread) as a queued signal, so it
// never waits for the pipeline.
#pragma once

#include <QObject>
#include <QString>

#include <ctime>
#include <functional>

class DataPipelineSenderThread;
class IDataPipelineSenderDelegate;
class QJsonDocument;

class DataPipelineSender : public QObject {
    Q_OBJECT
public:
    // The worker's clock for the error throttle (seconds since the epoch);
    // time(nullptr) when empty.
    explicit DataPipelineSender(IDataPipelineSenderDelegate* delegate, QObject* parent = nullptr,
                                std::function<time_t()> clock = {});
    ~DataPipelineSender() override;

    void trackLaunch();
    void trackViewOpened(const QString& viewId);
    void trackApplicationAction(const QString& actionId, const QJsonDocument& data);
    void trackApplicationActionWithPlainData(const QString& actionId, const QString& data);
    void trackApplicationActionWithParam(const QString& actionId, const QString& key, const QString& value);
    void trackError(const QString& errorText);
    void sendAliveEvent();

signals:
    // Asks the worker to flush what it holds.
    void sendToServer();
    void onLaunchSignal(const QString& appData);
    void onViewOpenedSignal(const QString& appData, const QString& viewId);
    void onApplicationActionSignal(const QString& appData, const QString& actionId, const QJsonDocument& data);
    void onApplicationActionWithPlainDataSignal(const QString& appData, const QString& actionId, const QString& data);
    void onErrorMessageSignal(const QString& appData, const QString& errorText);

private:
    QString appData() const;

    DataPipelineSenderThread* thread;
    IDataPipelineSenderDelegate* delegate;
};
