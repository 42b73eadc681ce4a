// Links and folders the client opens (its help, privacy and terms pages,
// support, log-in, articles, exported files): through xdg-open, started for
// the user by the platform (OM::launchDetached), so the desktop's browser or
// file manager never runs with the group a set-group-ID client holds. Qt's
// own way (QDesktopServices without a handler) would start them with it,
// and the desktop's GTK programs refuse to run so at all.
#pragma once

#include <QObject>
#include <QUrl>

class VELUrlOpener : public QObject {
    Q_OBJECT
public:
    // Makes this the handler of QDesktopServices::openUrl for the schemes
    // the client opens ("http", "https", "file", "mailto") for as long as
    // the application lives. Needs the application object.
    static void install();

public slots:
    void open(const QUrl& url);

private:
    using QObject::QObject;
};
