// A GUI process as far as its Lumo2 update mechanism goes, for tests that
// run several of them as real processes of different users.
//
//   gui_updater_probe [--lease-ms=N] [--check-bound-ms=N]
//                     <bundle id> <server url> once|until-done|repair [<shared log>]
//
// --lease-ms sets the lease of the machine-wide lock, --check-bound-ms the
// bound of a check (both shorter than the product's, so a test shows them
// in seconds).
// Reads the client's settings under OMVPN_ROOT with the update server and
// the channel "stable", provisioning host "localhost". "once" starts one
// check; "until-done" starts a check again every 100 ms while none runs and
// none has ended (as when another process holds the update lock). "repair"
// checks, then changes the downloaded package (printing "tampered") and
// checks again, which fails and repairs the download; it ends once the
// repair has. Prints every log line and "signal <name>" for each signal;
// with a shared log, also appends each line there as "<uid> <line>", so the
// file gives the order of the lines of several probes. Exits 0 after the
// first final signal (for "repair": after the repair), 3 after a minute
// without one.
#include "common/Log.h"
#include "gui/updater/Lumo2UpdateHandler.h"
#include "platform/sharedlock/SharedLock.h"
#include "gui/updater/tests/UpdaterTestKit.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int sharedLog = -1;

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (sharedLog >= 0) {
        // One write per line: appends of several processes never mix.
        const std::string entry = std::to_string(::getuid()) + " " + line + "\n";
        if (::write(sharedLog, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()))
            std::printf("shared log write failed\n");
    }
}

bool endsTheRepair(const std::string& line)
{
    return line.find("tryRepairBrokenUpdate: Repair succeeded:") != std::string::npos
        || line.find("tryRepairBrokenUpdate: LUMO2 repair failed") != std::string::npos
        || line.find("tryRepairBrokenUpdate: Nothing to repair") != std::string::npos;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    long long checkBoundMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--lease-ms=", 0) == 0)
            OM::SharedLock::setLeaseForTesting(std::chrono::milliseconds(std::stoll(arg.substr(11))));
        else if (arg.rfind("--check-bound-ms=", 0) == 0)
            checkBoundMs = std::stoll(arg.substr(17));
        else
            args.push_back(arg);
    }
    if (args.size() < 3)
        return 2;
    if (args.size() > 3) {
        sharedLog = ::open(args[3].c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (sharedLog < 0)
            return 2;
    }
    QCoreApplication app(argc, argv);
    const std::string mode = args[2];
    const bool repair = mode == "repair";
    OM::Log::setLevel(OM::LogTrace);
    OM::Log::setLineSink([&app, repair](OM::LogLevel level, const std::string& line) {
        say(std::to_string(static_cast<int>(level)) + " " + line);
        if (repair && endsTheRepair(line))
            QMetaObject::invokeMethod(&app, [&app] { app.exit(0); }, Qt::QueuedConnection);
    });
    SettingsManager* settings = updatertest::setUpClientSettings({{"BundleId", args[0]},
                                                                  {"Lumo2UpdateDownloadUrl", args[1]},
                                                                  {"Lumo2UpdateChannelName", "stable"},
                                                                  {"UserAgentPrefix", "Tavelo"},
                                                                  {"ProvisionHost", "localhost"}});
    const bool untilDone = mode == "until-done";

    Lumo2UpdateHandler handler(settings, false);
    if (checkBoundMs > 0)
        handler.setCheckBound(std::chrono::milliseconds(checkBoundMs));
    bool ended = false;
    bool tampered = false;
    const auto final = [&](const char* name) {
        say(std::string("signal ") + name);
        if (repair && !tampered && std::strcmp(name, "available") == 0) {
            tampered = testsupport::writeFile(handler.getFullUpdatePath().toStdString(), "not the package");
            say(tampered ? "tampered" : "tampering failed");
            handler.checkUpdates();
            return;
        }
        ended = true;
        if (!repair)
            QTimer::singleShot(0, &app, [&app] { app.exit(0); });
    };
    QObject::connect(&handler, &Lumo2UpdateHandler::updateAvailable, &app, [&] { final("available"); },
                     Qt::QueuedConnection);
    QObject::connect(&handler, &Lumo2UpdateHandler::updateCheckFailed, &app,
                     [&](bool fatal) { final(fatal ? "checkFailed:1" : "checkFailed:0"); }, Qt::QueuedConnection);
    QObject::connect(&handler, &Lumo2UpdateHandler::updateDownloadFailed, &app,
                     [&](bool fatal) { final(fatal ? "downloadFailed:1" : "downloadFailed:0"); },
                     Qt::QueuedConnection);

    QTimer again;
    QObject::connect(&again, &QTimer::timeout, &app, [&] {
        if (!ended && !handler.isActive())
            handler.checkUpdates();
    });
    QTimer::singleShot(0, &app, [&] {
        handler.checkUpdates();
        if (untilDone)
            again.start(100);
    });
    QTimer::singleShot(60000, &app, [&app] { app.exit(3); });
    const int code = app.exec();
    OM::Log::restoreConsoleSink();
    return code;
}
