// A GUI process as far as its Lumo2 update mechanism goes, for tests that
// run several of them as real processes of different users.
//
//   gui_updater_probe <bundle id> <server url> once|until-done
//
// Reads the client's settings under OMVPN_ROOT with the update server and
// the channel "stable", provisioning host "localhost". "once" starts one
// check; "until-done" starts a check again every 100 ms while none runs and
// none has ended (as when another process holds the update lock). Prints
// every log line and "signal <name>" for each signal; exits 0 after the
// first final signal, 3 after a minute without one.
#include "common/Log.h"
#include "gui/updater/Lumo2UpdateHandler.h"
#include "gui/updater/tests/UpdaterTestKit.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    QCoreApplication app(argc, argv);
    OM::Log::setLevel(OM::LogTrace);
    OM::Log::setLineSink([](OM::LogLevel level, const std::string& line) {
        say(std::to_string(static_cast<int>(level)) + " " + line);
    });
    SettingsManager* settings = updatertest::setUpClientSettings({{"BundleId", argv[1]},
                                                                  {"Lumo2UpdateDownloadUrl", argv[2]},
                                                                  {"Lumo2UpdateChannelName", "stable"},
                                                                  {"UserAgentPrefix", "Tavelo"},
                                                                  {"ProvisionHost", "localhost"}});
    const bool untilDone = std::strcmp(argv[3], "until-done") == 0;

    Lumo2UpdateHandler handler(settings, false);
    bool ended = false;
    const auto final = [&](const char* name) {
        say(std::string("signal ") + name);
        ended = true;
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
    return app.exec();
}
