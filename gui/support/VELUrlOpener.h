// Links and folders the client opens (its help, privacy and terms pages,
// support, log-in, articles, exported files): every one through open(),
// which checks the link by where it came from and starts xdg-open for the
// user by the platform (OM::launchDetached), whatever the scheme, so the
// desktop's browser or file manager never runs with the group a
// set-group-ID client holds.
//
// Qt's own way (QDesktopServices without a handler of ours, which is what
// QML's Qt.openUrlExternally and a label's links use) starts xdg-open with
// that group, and Qt offers a handler per scheme only, never one for every
// scheme. So nothing of the client hands a link to Qt: its C++ and its
// window call open(), the links of dialog texts come here (takeOverLinks),
// and the schemes links usually have are handled here too (install) for
// whatever else asks Qt.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QLabel;

class VELUrlOpener : public QObject {
    Q_OBJECT
public:
    // Where a link came from, which decides what it may be. A link a file
    // or a server names is a web page or a web link, never a scheme whose
    // handler is some other program of the desktop.
    enum class Source {
        // Named by the client itself: its maker's pages, the help article
        // its build names, the files it wrote or ships. Any scheme.
        Client,
        // The operator's appearance file (its support page): https only.
        OperatorFile,
        // The link of a backend message: http or https.
        BackendMessage,
        // The captive portal's log-in page (a setting; by default the
        // platform vendor's plain-HTTP probe page): http or https.
        CaptivePortal,
        // The page to download an update by hand (a setting, or the
        // customization's): https only.
        UpdateDownloadPage,
        // A link in a dialog's text, or one anything else hands to Qt: http
        // or https.
        Other,
    };

    // Opens `url` for the user when `source` may name it; otherwise logs
    // the refusal. True once the desktop's opener runs.
    static bool open(const QUrl& url, Source source);

    // Empty when `source` may name `url`; otherwise why not, for the log.
    static QString refusal(const QUrl& url, Source source);

    // The handler of QDesktopServices::openUrl for the schemes links usually
    // have, for as long as the application lives (as Source::Other). Needs
    // the application object.
    static void install();

    // A label that would open its links through Qt (openExternalLinks, as a
    // QMessageBox's texts do) opens them through open() instead, as
    // Source::Other.
    static void takeOverLinks(QLabel& label);

    // What starts the desktop's opener for a checked link; empty: xdg-open.
    // For test programs, in place of the desktop; returns the one before.
    using Launcher = std::function<bool(const QUrl&)>;
    static Launcher setLauncherForTesting(Launcher launcher);

public slots:
    void openFromQt(const QUrl& url);

private:
    using QObject::QObject;
};
