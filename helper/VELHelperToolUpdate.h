// VELHelperToolUpdate: an update package a client hands the helper, from
// its acceptance to its installation.
//
// Acceptance (accept) runs on the caller's connection queue: the client's
// path is opened once, with the rights of the user who named it (never
// root's: a user learns nothing of, and hands over nothing from, a place
// they could not read themselves), never through a link, a FIFO or a device
// and within the largest package accepted; only when its header and
// signature, read from that descriptor, show a package is it copied from
// that descriptor, as large as it was when opened and where the disk keeps
// its margin free after it, into a working folder of that call's own, made fresh inside the update
// folder and open to root alone; every check judges that copy, never the
// file the client can still change; no later call can replace the copy a
// queued installation will run. A package is accepted only when its
// signature is trusted by the update anchor, the install policy allows it,
// its signer's chain carries the expected developer identifier, with every
// certificate issued by the expected authority (the issuer OU, a setting of
// the build), and it installs a version no older than the installed
// application's. A refused package leaves no working folder behind; an
// installed one's folder goes with its copy. The log, which every user
// reads, names the path only where the user could see it.
//
// Installation (install) is one operation on the helper's task queue: the
// registered listeners are told, their processes are given a bounded time
// to exit, the agents are booted out, openvpn is stopped and the installer
// runs; the copy is deleted afterwards. Its waits, its look at the clients'
// processes and the platform calls are seams (Environment), so tests decide
// how long a wait lasts and what it finds.
#pragma once

#include "platform/installer/UpdatePackage.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcSendQueue.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VELHelperToolUpdate {
public:
    static constexpr const char* kPackageName = "TaveloUpdate.pkg";
    static constexpr int kClientChecks = 11;
    static constexpr std::chrono::milliseconds kCheckInterval{1000};
    static constexpr std::chrono::milliseconds kStragglerWait{2000};

    // The folder "update" in the "admin" folder of root's support folder,
    // which holds the working folder of each call.
    static std::string workingFolder();

    // The version a package may not go below: that of the application
    // installed at `applicationPath` (the "CFBundleVersion" of its
    // Info.plist, a file of root's), and where a package holds its own copy
    // of that file. False when the installed application states none.
    static bool versionFloor(const std::string& applicationPath, OM::VersionFloor& floor);

    // The update checks of acceptance; `expectedIdentifier` is the
    // developer identifier, `issuerOu` the authority every certificate must
    // be issued by, `applicationPath` the installed application whose
    // version the package may not go below (judged without a version when
    // the application states none, which is logged). True when the copy at
    // `copyPath` may be installed.
    static bool verifyPkg(const std::string& copyPath, const std::string& expectedIdentifier,
                          const std::string& issuerOu, const std::string& applicationPath);

    // The whole acceptance for the package at `packagePath`, opened with the
    // rights of the user `user` (by that account's uid and primary group):
    // true with the copy's path when it may be installed. Touches nothing
    // for a build that is not the in-house client.
    static bool accept(const std::string& packagePath, uid_t user, const std::string& applicationPath,
                       std::string& copyPath);

    struct Environment {
        std::function<void(std::chrono::milliseconds)> sleep;
        // Whether the client process `pid` still runs a program inside the
        // application at `applicationPath`, judged by whole path components
        // (a reused pid running anything else has exited).
        std::function<bool(pid_t pid, const std::string& applicationPath)> clientRunning;
        // "bootout" of a property list from a domain.
        std::function<bool(const std::string& plistPath, const std::string& domain)> unlaunch;
        // Runs the installer on the copy; its exit code and output.
        std::function<int(const std::string& copyPath, std::string& output)> runInstaller;
        // The console user's uid; false without one.
        std::function<bool(uid_t& uid)> consoleUid;
    };
    // The real sleep, process table, supervisor and installer.
    static Environment systemEnvironment();

    // Runs the installation of the accepted copy; call it on the task queue.
    static void install(const std::string& copyPath, const std::vector<std::shared_ptr<OM::Xpc::SendQueue>>& listeners,
                        const std::string& applicationPath, const std::function<void()>& stopVpn,
                        const Environment& environment);
};
