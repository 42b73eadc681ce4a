// IUpdateHandler: one update mechanism as the automatic updater drives it.
// It checks the server for a new version, makes the update package
// available locally, tells whether the downloaded update suits this system
// and reports through five signals. Implementations derive from QObject
// first and from this interface second and declare the five as Qt signals;
// a receiver reaches the QObject by a dynamic cast to connect them, queued,
// since an implementation may emit from its worker threads.
//
// All operations are called on the GUI thread.
#pragma once

#include <QString>

class IUpdateHandler {
public:
    virtual ~IUpdateHandler() = default;

    // True: a check runs and ends with updateAvailable or updateCheckFailed;
    // or an operation already runs; or (Lumo2) another process holds the
    // machine-wide update lock: no signal follows now, the mechanism tries
    // again within minutes and that check's signals follow. False: nothing
    // was started and no signal follows.
    virtual bool checkUpdates() = 0;
    // Always true; ends with updateDownloaded or updateDownloadFailed unless
    // an operation runs already or another process holds the update lock
    // (then as for checkUpdates).
    virtual bool downloadUpdate() = 0;
    // The package file "TaveloUpdate.zip" in the mechanism's update folder.
    virtual QString getFullUpdatePath() = 0;
    // The update's version from its info file ("1.2.3" or "1.2.3.4"); empty
    // without usable info.
    virtual QString getUpdateVersionFromDownloadedInfoFile() = 0;
    virtual bool isActive() = 0;
    virtual QString getUpdateAttemptsKey(const QString& version) = 0;
    virtual QString getUpdateAttemptTimeKey(const QString& version) = 0;
    // Deletes a downloaded file that failed, where the mechanism allows it.
    virtual bool clearProblematicUpdate(const QString& filePath) = 0;
    // False when the last info read excludes the running system.
    virtual bool isOsSupported() = 0;
    virtual bool hasUpdateCheckFailed() = 0;
    virtual int getLastError() = 0;

    // Signals (Qt signals in each implementation).
    virtual void updateAvailable() = 0;
    virtual void updateDownloaded() = 0;
    // isFatalError false: attributed to a missing network (or, for the
    // legacy info, nothing received); true: counts against the version.
    virtual void updateCheckFailed(bool isFatalError) = 0;
    virtual void updateDownloadFailed(bool isFatalError) = 0;
    virtual void isActiveChanged(bool isActive) = 0;
};
