// DataPipelineSender: the GUI's one analytics reporter. Every controller
// operation that reports a view, an action or an error calls it on the GUI
// thread.
//
// This build has no pipeline behind it yet: each event is written to the
// log (level 5) and goes no further. The worker thread and its hand-over to
// the analytics service replace these bodies.
#pragma once

#include <QObject>
#include <QString>

class IDataPipelineSenderDelegate;
class QJsonDocument;

class DataPipelineSender : public QObject {
    Q_OBJECT
public:
    explicit DataPipelineSender(IDataPipelineSenderDelegate* delegate, QObject* parent = nullptr);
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

private:
    IDataPipelineSenderDelegate* delegate;
};
