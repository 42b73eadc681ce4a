#include "gui/support/VELQtLog.h"

#include "common/Log.h"
#include "common/OmVpnTelemetryClient.h"
#include "common/VELCustomization.h"
#include "common/VELLog.h"
#include "common/VELStringUtil.h"
#include "platform/oslog/OsLog.h"

#include <QMap>

#include <cstdlib>
#include <functional>

namespace {

OM::LogLevel levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return OM::LogDebug;
    case QtWarningMsg:
        return OM::LogWarning;
    case QtCriticalMsg:
        return OM::LogError;
    case QtFatalMsg:
        return OM::LogFatal;
    case QtInfoMsg:
        return OM::LogInfo;
    }
    return OM::LogDebug;
}

// Messages Qt raises in normal operation of the client's views; logging them
// would only bury the real ones.
const char* const kSuppressed[] = {
    "QObject::connect: Cannot connect (null)::stateChanged",
    "QML Image: Failed to get image from provider: image://appicons/",
};

using FatalHandler = std::function<void(const QString&)>;

QMap<QString, FatalHandler>& fatalHandlers()
{
    static QMap<QString, FatalHandler> handlers;
    return handlers;
}

FatalHandler findFatalHandler(const QString& message)
{
    const auto& handlers = fatalHandlers();
    const auto exact = handlers.constFind(message);
    if (exact != handlers.constEnd() && exact.value())
        return exact.value();
    FatalHandler candidate;
    for (auto it = handlers.constBegin(); it != handlers.constEnd(); ++it)
        if (message.contains(it.key(), Qt::CaseSensitive))
            candidate = it.value();
    return candidate;
}

} // namespace

void setupGuiLog()
{
    // The client hands its telemetry client no listener: forwarded errors
    // end in its "not ready" warning and never leave the process.
    OmVpnTelemetryClient::installAsLogTelemetrySink();
    // Each user's window logs into a file of that user's own, capped and
    // rotated as every log of ours: the system's log folder is root's, and
    // its files are the root programs' and the engine's. (Root's window logs
    // there, its own log folder.)
    VELLog::Environment environment;
    environment.openLog = [](const std::string& subsystem, const std::string& category) {
        return OM::OsLog::create(subsystem, category, OM::OsLogLocations::forCurrentUser());
    };
    VELLog::setEnvironment(environment);
    VELLog::setup(toWideString(getSdkProductName()), L"pvpngui", true, L"vel");
}

void installQtMessageHandler()
{
    qInstallMessageHandler(qtMessageHandler);
}

void uninstallQtMessageHandler()
{
    fatalHandlers().clear();
    qInstallMessageHandler(nullptr);
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    bool suppressed = false;
    for (const char* text : kSuppressed)
        suppressed = suppressed || message.contains(QLatin1String(text), Qt::CaseSensitive);
    if (!suppressed)
        OM::Log(levelOf(type), "QtError") << message.toUtf8().toStdString();
    if (type != QtFatalMsg)
        return;
    if (const FatalHandler handler = findFatalHandler(message)) {
        handler(message);
        return;
    }
    std::abort();
}
