/*
 * Opens links with the desktop's opener after checking each against the rules for its source.
 * open() asks refusal() for a reason against the link; an empty text lets it go to the launcher,
 * which is xdg-open unless a test has set another. Links opened through Qt arrive by openFromQt()
 * and those of labels by takeOverLinks(), both as Source::Other, which admits web links only.
 */
#include "gui/support/VELUrlOpener.h"

#include "common/Log.h"
#include "gui/support/VELQtStreams.h"
#include "platform/process/DetachedLaunch.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>

#include <cstring>
#include <mutex>

namespace {

// The schemes links usually have: whatever still asks Qt to open one (code
// of Qt's own) reaches open(). Any other scheme would reach Qt's opener; no
// code of the client hands Qt a link.
const char* const kSchemes[] = {"http", "https", "file", "mailto"};

// Guards the function that testLauncher() holds; take it before touching that function.
std::mutex launcherMutex;
VELUrlOpener::Launcher& testLauncher()
{
    static VELUrlOpener::Launcher launcher;
    return launcher;
}

// Gives the start of the sentence that refusal() completes, so each text must read on into "must
// be an http or https web link".
const char* describe(VELUrlOpener::Source source)
{
    switch (source) {
    case VELUrlOpener::Source::Client:
        return "the client's own link";
    case VELUrlOpener::Source::OperatorFile:
        return "a link of the operator's appearance file";
    case VELUrlOpener::Source::BackendMessage:
        return "the link of a backend message";
    case VELUrlOpener::Source::CaptivePortal:
        return "the captive portal's log-in page";
    case VELUrlOpener::Source::UpdateDownloadPage:
        return "the update's download page";
    case VELUrlOpener::Source::Other:
        break;
    }
    return "a link of a dialog's text or handed to Qt";
}

bool launchDesktopOpener(const QUrl& url)
{
    // One argument, never parsed by a shell; a checked link has a scheme, so
    // it never reads as an option.
    const std::string argument = url.toString(QUrl::FullyEncoded).toStdString();
    // A result other than 0 is an errno value, which strerror() turns into text. The warning shows
    // the link's decoded path only.
    const int error = OM::launchDetached("xdg-open", {argument});
    if (error != 0)
        OM::Log(OM::LogWarning, "openUrl") << "Cannot open " << url << ": " << std::strerror(error);
    return error == 0;
}

} // namespace

// Returns an empty text when the link may be opened, otherwise the reason for the log.
QString VELUrlOpener::refusal(const QUrl& url, Source source)
{
    const QString what = QString::fromLatin1(describe(source));
    // xdg-open takes a text without a scheme as a file name.
    if (!url.isValid() || url.isRelative())
        return what + QStringLiteral(" is not a valid link with a scheme");
    // QUrl gives the scheme in lower case, so a link written with HTTPS matches as well.
    const QString scheme = url.scheme();
    const bool https = scheme == QLatin1String("https");
    const bool web = https || scheme == QLatin1String("http");
    switch (source) {
    // The client's own links may have any scheme, but have still passed the validity test above.
    case Source::Client:
        return QString();
    case Source::OperatorFile:
    case Source::UpdateDownloadPage:
        // Stricter than the rule below: an http link from the operator's file is refused, while
        // the same link in a backend message passes.
        if (https && !url.host().isEmpty())
            return QString();
        return what + QStringLiteral(" must be an https web page, not a \"%1\" link").arg(scheme);
    case Source::BackendMessage:
    case Source::CaptivePortal:
    case Source::Other:
        break;
    }
    if (web && !url.host().isEmpty())
        return QString();
    return what + QStringLiteral(" must be an http or https web link, not a \"%1\" link").arg(scheme);
}

bool VELUrlOpener::open(const QUrl& url, Source source)
{
    const QString why = refusal(url, source);
    if (!why.isEmpty()) {
        OM::Log(OM::LogWarning, "openUrl") << "Not opened: " << why;
        return false;
    }
    // Copied under the lock and called after its release, so a launcher may itself call
    // setLauncherForTesting() without a deadlock.
    Launcher launcher;
    {
        std::lock_guard<std::mutex> lock(launcherMutex);
        launcher = testLauncher();
    }
    return launcher ? launcher(url) : launchDesktopOpener(url);
}

void VELUrlOpener::install()
{
    // Qt finds the handler's method by its name as text, so renaming openFromQt() means changing
    // the string below.
    auto* opener = new VELUrlOpener(QCoreApplication::instance());
    for (const char* scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), opener, "openFromQt");
}

void VELUrlOpener::takeOverLinks(QLabel& label)
{
    // Also makes a second call harmless: the first has switched the property off, so the handler
    // is connected once.
    if (!label.openExternalLinks())
        return;
    // While this is on, QLabel opens links itself and does not emit linkActivated.
    label.setOpenExternalLinks(false);
    QObject::connect(&label, &QLabel::linkActivated, &label,
                     [](const QString& link) { open(QUrl(link), Source::Other); });
}

// Returns the earlier launcher so that a test can put it back; an empty function brings xdg-open
// back.
VELUrlOpener::Launcher VELUrlOpener::setLauncherForTesting(Launcher launcher)
{
    std::lock_guard<std::mutex> lock(launcherMutex);
    Launcher before = std::move(testLauncher());
    testLauncher() = std::move(launcher);
    return before;
}

void VELUrlOpener::openFromQt(const QUrl& url)
{
    open(url, Source::Other);
}
