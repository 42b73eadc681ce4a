// A GUI start as far as its single-instance locks go, for tests that run
// several of them as real processes (also as other users).
//
//   instance_lock_probe user|all <bundle id> [--attach|--ask]
//   instance_lock_probe squat <key text>
//
// user/all: takes the per-user or the all-users lock with the customization's
// BundleId set to <bundle id> (and the configuration "locktest", whose
// product group is "_omvpn_locktest_clients") and prints "holding" or
// "another"; "another"
// without --attach exits with 3 at once, after asking the holder to come
// forward with --ask (printing "asked" or "not asked"). A holder of the
// per-user lock prints "come forward" for each ask it sees. squat: creates a segment named by Qt
// from <key text> in the temporary folder (where any local user can) and
// prints "squatting". Every holder keeps its lock until SIGTERM (exit 0) or
// for at most a minute.
#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELCustomization.h"
#include "common/VELMachineGuid.h"
#include "gui/shell/SingleInstanceChecker.h"

#include <QSharedMemory>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

void say(const char* word);

// Until SIGTERM or a minute; a per-user holder looks for asks meanwhile, as
// the GUI does.
void holdUntilTerminated(SingleInstanceCheckerBase* holder = nullptr)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    const timespec slice{0, 50 * 1000 * 1000};
    for (int i = 0; i < 60 * 20; ++i) {
        if (sigtimedwait(&set, nullptr, &slice) == SIGTERM)
            return;
        if (holder && holder->comeForwardAsked())
            say("come forward");
    }
}

void say(const char* word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    // SIGTERM is taken by sigtimedwait, so the checker is destroyed normally.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    OM::Log::setLevel(OM::LogTrace);

    const std::string mode = argv[1];
    if (mode == "squat") {
        QSharedMemory memory;
        memory.setKey(QString::fromUtf8(argv[2]));
        if (!memory.create(1)) {
            std::printf("squat failed: %s\n", memory.errorString().toUtf8().constData());
            return 1;
        }
        say("squatting");
        holdUntilTerminated();
        return 0;
    }

    // The configuration names the product's group: "_omvpn_locktest_clients".
    installCustomizationMapForTesting({{"BundleId", argv[2]}, {"config", "locktest"}});
    SettingsManager::setReadOnlyProcess();
    SettingsManager::setMachineGuidProvider(&getMachineGUID);
    const bool attach = argc > 3 && std::strcmp(argv[3], "--attach") == 0;
    const bool ask = argc > 3 && std::strcmp(argv[3], "--ask") == 0;

    std::unique_ptr<SingleRunningInstanceChecker> user;
    std::unique_ptr<SingleAccessForAllUsersChecker> all;
    bool another = false;
    if (mode == "user") {
        user = std::make_unique<SingleRunningInstanceChecker>();
        another = user->anotherInstanceExistsAlready(attach);
    } else if (mode == "all") {
        all = std::make_unique<SingleAccessForAllUsersChecker>();
        another = all->anotherUserHasAccess();
    } else {
        return 2;
    }
    say(another ? "another" : "holding");
    if (another && ask)
        say(user && user->askHolderToComeForward() ? "asked" : "not asked");
    if (another && !attach)
        return 3;
    holdUntilTerminated(another ? nullptr : user.get());
    return 0;
}
