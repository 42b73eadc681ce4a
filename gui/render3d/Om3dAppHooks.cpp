/*
 * Connects the engine's log and its file requests to the application through two global callbacks.
 * Log records are passed on with their level, which a shared atomic flag can lower. A request's
 * uri is mapped to a Qt resource or local path, the file is read whole, and the response goes back
 * through the request's own callback before the function returns.
 */
#include "gui/render3d/Om3dAppHooks.h"

#include "common/Log.h"
#include "gui/render3d/OM3DUri.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUrl>

std::atomic<bool> om3dDemoteEngineErrors{false};

namespace {

constexpr const char* kRequestTag = "_OM3DUriRequestCallback";

// The file a requested uri is read from; empty when none.
QString fileForUri(const QString& uri)
{
    // ":/globe/flag_fr.png" becomes ":/images/flags/flag_fr.png". This test must precede the
    // general one below, which would return the uri unchanged; the pin image is left to that one.
    if (uri.startsWith(QStringLiteral(":/globe/flag_")) && !uri.endsWith(QStringLiteral("flag_pin.png")))
        return QString(uri).replace(QStringLiteral(":/globe/"), QStringLiteral(":/images/flags/"));
    if (uri.startsWith(QStringLiteral(":/")))
        return uri;
    if (uri.startsWith(QStringLiteral("file:///")))
        return QUrl(uri).toLocalFile();
    return QString();
}

} // namespace

void om3dInstallAppHooks(bool demoteErrors)
{
    // Set before the log callback, so that the first record passed on already follows it.
    om3dDemoteEngineErrors = demoteErrors;
    om3dLogCallback = om3dLogSink;
    om3dUriRequestCallback = _OM3DUriRequestCallback;
}

void om3dLogSink(OM3DLogLevel level, const char* tag, const char* text)
{
    int written = static_cast<int>(level);
    if (om3dDemoteEngineErrors && (level == OM3DLogLevelFatal || level == OM3DLogLevelError))
        written = OM::LogInfo;
    OM::Log(written, tag) << text;
}

void _OM3DUriRequestCallback(const std::shared_ptr<om3d::UriRequest>& request)
{
    OM3DLogVerbose(kRequestTag, "%s", request->uri.c_str());
    auto response = std::make_shared<om3d::UriResponse>();
    response->request = request;

    const QString uri = QString::fromStdString(request->uri);
    const QString path = fileForUri(uri);
    QFile file(path);
    // An empty file that opens still gets a body of zero bytes, so a missing body means failure,
    // not emptiness.
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        response->body = std::make_shared<std::vector<uint8_t>>(bytes.begin(), bytes.end());
        // Judged by the requested uri, not the mapped path, and case-sensitive: a name ending in
        // ".PNG" gets no type.
        if (uri.endsWith(QStringLiteral(".png")))
            response->headers["Content-Type"] = "image/png";
        else if (uri.endsWith(QStringLiteral(".svg")))
            response->headers["Content-Type"] = "image/svg+xml";
        else
            OM::Log(OM::LogWarning, kRequestTag) << "Unknown content type";
    } else {
        // The log joins items without a blank: the path brings its own.
        OM::Log(OM::LogError, kRequestTag) << "Failed to open file:" << " " + path.toStdString();
    }
    // Reached on success and failure alike, so the requester hears back either way.
    request->onResponse(response);
}
