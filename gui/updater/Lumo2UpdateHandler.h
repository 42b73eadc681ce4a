// Lumo2UpdateHandler: the update mechanism over the update transport and the
// signed-manifest check. One check does everything up to a verified local
// update: refresh, download of the channel's latest version, removal of
// older versions, the manifest check and the info file's version; only then
// comes updateAvailable. downloadUpdate() merely confirms the package.
//
// A machine-wide lock keeps two processes (of different users) from running
// the update client at once; it is held from the start of a check until its
// outcome is known, the manifest check and the info read included. A check
// has a bound (kCheckBound): past it, or once another process took the lock
// over from this one (which it does when this one's lease ran out: the
// lease is renewed only when the check's work moves on, a transfer that
// moved or a step done, so a check that stopped or gets nowhere passes the
// lock on), the transport's running request ends and the check fails, so
// the lock goes whatever holds the check up. A check or download that finds
// the lock held tries again after kLockRetryMs, on the updater's clock. A
// failed check or download first asks whether the provisioning host
// resolves: the failure is fatal only then. A failed manifest check queues a
// repair of the download, which runs on a task thread and fetches from the
// server like a download: the check hands its lock to the repair, which
// holds it until it ended (within a bound of its own), so a check meanwhile
// (of this process or another) is turned away. Older downloads are removed
// only once a new one passed its checks, so a refused version leaves the
// older one.
//
// The operations and slots run on the GUI thread; the observer operations
// run on the facade's task threads and emit from there, so receivers
// connect the signals queued. Destruction closes the facade before any
// member goes: a task still inside an observer call finishes with every
// member alive, and reports nothing once destruction began.
#pragma once

#include "gui/updater/IUpdateHandler.h"
#include "gui/updater/IVELUpdateObserver.h"
#include "gui/updater/UpdateRepair.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class SettingsManager;
class SingleAccessForAllUsersChecker;
class UpdaterClock;
class VELNetworkAvailabilityCheck;
class VELUpdateHandler;

class Lumo2UpdateHandler : public QObject, public IUpdateHandler, public IVELUpdateObserver {
    Q_OBJECT
public:
    static constexpr const char* kAuthTag = "omc services publisher software tavelo";
    static constexpr const char* kManifestFileName = "tavelo-mac.mf";
    static constexpr const char* kPackageFileName = "TaveloUpdate.zip";
    static constexpr const char* kInfoFileName = "TaveloUpdate.json";
    static constexpr const char* kMechanism = "lumo2";
    // The longest a check (or a repair) holds the machine-wide lock: the
    // documents and an update of about 100 MB at the transport's floor rate
    // fit in it; what a slower transfer leaves is resumed by the next check.
    static constexpr std::chrono::milliseconds kCheckBound = std::chrono::hours(2);
    // How soon a check that found the lock held tries again.
    static constexpr qint64 kLockRetryMs = 3 * 60 * 1000;

    // `settings` is kept, not owned; `httpsDisabled` is the back-end
    // configuration's flag that reaches the update server without TLS;
    // `clock` times the tries after a held lock (the system's when null).
    Lumo2UpdateHandler(SettingsManager* settings, bool httpsDisabled,
                       std::shared_ptr<UpdaterClock> clock = nullptr);
    ~Lumo2UpdateHandler() override;

    // The bound of the checks started afterwards (tests shorten it).
    void setCheckBound(std::chrono::milliseconds bound) { m_checkBound = bound; }

    bool checkUpdates() override;
    bool downloadUpdate() override;
    QString getFullUpdatePath() override;
    QString getUpdateVersionFromDownloadedInfoFile() override;
    bool isActive() override;
    QString getUpdateAttemptsKey(const QString& version) override;
    QString getUpdateAttemptTimeKey(const QString& version) override;
    bool clearProblematicUpdate(const QString& filePath) override;
    bool isOsSupported() override;
    bool hasUpdateCheckFailed() override;
    int getLastError() override;

    void onUpdateAvailable(int32_t version) override;
    void onUpdateDownloaded() override;
    void onUpdateCheckFailed() override;
    void onUpdateDownloadFailed() override;

signals:
    void updateAvailable() override;
    void updateDownloaded() override;
    void updateCheckFailed(bool isFatalError) override;
    void updateDownloadFailed(bool isFatalError) override;
    void isActiveChanged(bool isActive) override;

public slots:
    void doNetworkAvailabilityCheck();
    void onNetworkCheckCompleted(bool netAvailable);
    void tryRepairBrokenUpdate();

private:
    // False when the lock is not taken; `held` then tells another holder
    // (worth a later try) from a lock there is none of.
    bool tryAcquireGlobalAccessLock(bool* held = nullptr);
    void releaseGlobalAccessLock();
    // Starts the bound of a check or repair that now holds the lock.
    void startBound();
    // Asked by the transport's operations: the check ran past its bound, or
    // the lock it holds was taken over.
    bool mustStop();
    // The running check's or repair's work moved on: the lock's lease runs
    // on.
    void progressed();
    // A check (or download) again after kLockRetryMs, unless one began
    // meanwhile.
    void retryWhenLockFree(bool check);
    // The lock of a repair: the one the failed check handed over, else a
    // new one; false when another holder has it.
    bool acquireRepairLock();
    void releaseRepairLock();
    // Runs `step` (a signal, a queued call) unless destruction began; the
    // destructor waits for a step that runs.
    template <class Step>
    void report(Step step);
    void onRepairEnded(UpdateRepair outcome);
    void setCurrentState(int state);
    bool checkNetworkAvailability();
    // The final notification of a failed check or download.
    void notifyCheckFailed(bool isFatalError);
    void notifyDownloadFailed(bool isFatalError);

    SettingsManager* const m_settings;
    const std::shared_ptr<UpdaterClock> m_clock;
    std::unique_ptr<VELUpdateHandler> m_updateHandler;
    std::shared_ptr<VELNetworkAvailabilityCheck> m_networkCheck;
    std::atomic<int> m_state{0}; // 0 idle, 1 checking, 2 downloading
    std::recursive_mutex m_reportMutex;
    std::atomic<bool> m_closing{false};
    std::mutex m_globalLockMutex;
    std::unique_ptr<SingleAccessForAllUsersChecker> m_globalLock;
    // The machine-wide lock while a repair runs (or is queued).
    std::unique_ptr<SingleAccessForAllUsersChecker> m_repairLock;
    std::atomic<bool> m_osSupported{true};
    bool m_httpsDisabled;
    std::atomic<bool> m_updateCheckFailed{false};
    std::chrono::milliseconds m_checkBound{kCheckBound};
    // The steady clock's time the running check or repair must end by.
    std::atomic<std::chrono::steady_clock::rep> m_deadline{0};
    std::atomic<bool> m_stopLogged{false};
    // GUI thread: a try after a held lock is due; the locks taken so far.
    bool m_lockRetryPending = false;
    int m_lockRounds = 0;
};
