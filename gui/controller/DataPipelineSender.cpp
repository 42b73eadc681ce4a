#include "gui/controller/DataPipelineSender.h"

#include "common/Log.h"
#include "gui/controller/IDataPipelineSenderDelegate.h"
#include "gui/support/VELQtStreams.h"

#include <QJsonDocument>
#include <QVariantMap>

namespace {

void notSent(const char* operation, const QString& id, const QString& data)
{
    OM::Log(OM::LogDebug, operation) << "Analytics pipeline not available, event not sent:" << id << data;
}

} // namespace

DataPipelineSender::DataPipelineSender(IDataPipelineSenderDelegate* delegate, QObject* parent)
    : QObject(parent), delegate(delegate)
{
}

DataPipelineSender::~DataPipelineSender() = default;

void DataPipelineSender::trackLaunch()
{
    notSent("trackLaunch", QStringLiteral("launch"), QString());
}

void DataPipelineSender::trackViewOpened(const QString& viewId)
{
    notSent("trackViewOpened", viewId, QString());
}

void DataPipelineSender::trackApplicationAction(const QString& actionId, const QJsonDocument& data)
{
    notSent("trackApplicationAction", actionId, QString::fromUtf8(data.toJson(QJsonDocument::Compact)));
}

void DataPipelineSender::trackApplicationActionWithPlainData(const QString& actionId, const QString& data)
{
    notSent("trackApplicationActionWithPlainData", actionId, data);
}

void DataPipelineSender::trackApplicationActionWithParam(const QString& actionId, const QString& key,
                                                         const QString& value)
{
    trackApplicationAction(actionId, QJsonDocument::fromVariant(QVariantMap{{key, value}}));
}

void DataPipelineSender::trackError(const QString& errorText)
{
    notSent("trackError", QStringLiteral("error"), errorText.left(500));
}

void DataPipelineSender::sendAliveEvent()
{
    trackApplicationAction(QStringLiteral("event:alive"),
                           QJsonDocument::fromVariant(QVariantMap{{QStringLiteral("analytics_enabled"),
                                                                   delegate && delegate->isAnalyticsEnabled()}}));
}
