#include "gui/support/VELUrlOpener.h"

#include "common/Log.h"
#include "platform/process/DetachedLaunch.h"

#include <QCoreApplication>
#include <QDesktopServices>

#include <cstring>

namespace {

const char* const kSchemes[] = {"http", "https", "file", "mailto"};

} // namespace

void VELUrlOpener::install()
{
    auto* opener = new VELUrlOpener(QCoreApplication::instance());
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), opener, "open");
}

void VELUrlOpener::open(const QUrl& url)
{
    // One argument, never parsed by a shell.
    const std::string argument = url.toString(QUrl::FullyEncoded).toStdString();
    const int error = OM::launchDetached("xdg-open", {argument});
    if (error != 0)
        OM::Log(OM::LogWarning, "openUrl") << "Cannot open " << argument << ": " << std::strerror(error);
}
