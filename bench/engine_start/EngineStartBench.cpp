// The engine's start-up as a client meets it: from the exec of the engine
// (as its service user, beside the real helper as root, in a temporary
// OMVPN_ROOT) to its socket, to the first answered plain request and to the
// first answered "init" (what an SDK client sends first). Each start is a
// new engine process; "prepared" runs in a product folder the engine has
// initialised before (its keychain made), "first start" in a new one each
// time, where the helper makes the keychain. The reference is the first
// plain answer of the same run.
//   engine_start_bench [rounds]
#include "bench/support/BenchRow.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CustomizationText.h"
#include "tests/support/PreferencesSeed.h"
#include "tests/support/RealHelper.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testsupport;
using Ms = std::chrono::duration<double, std::milli>;

std::string customization(const std::string& key) { return customizationValueIn(OMTEST_CUSTOMIZATION_TEXT, key); }

// A product folder with the real helper serving in it.
struct Product {
    TempDir root{"omvpn-enginebench"};
    std::map<std::string, std::string> env;
    std::unique_ptr<RealHelper> helper;

    bool prepare()
    {
        env = {{"OMVPN_ROOT", root.path()},
               {"XDG_CONFIG_HOME", root.file("config")},
               {"OMVPN_SIGNING_ANCHOR", OMTEST_ANCHOR}};
        if (!prepareHelperRoot(root.path(), customization("config"), OMTEST_APP_PATH, OMTEST_CLIENT)
            || !installHelperFiles(root.path(), OMTEST_HELPER_NAME, OMTEST_HELPER))
            return false;
        helper = std::make_unique<RealHelper>(OMTEST_HELPER, OMTEST_HELPER_NAME, root.path(), env);
        if (!helper->start())
            return false;
        const std::string id = std::to_string(kHelperTestServiceUid);
        return seedLoopbackGateway(root.path(), customization("BundleId"))
            && seedNoCaptivePortalChecks(root.path(), customization("BundleId"))
            && run({"/bin/chown", "-R", id + ":" + id, root.path()}).exitCode == 0;
    }
};

struct Start {
    bool ok = false;
    double toSocket = 0;
    double toAnswer = 0;
};

// One engine process: exec, its socket, one client's call (init or a plain
// request), then the engine is ended.
Start startOnce(Product& product, bool init)
{
    const std::string id = std::to_string(kHelperTestServiceUid);
    const std::vector<std::string> engineArgv{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                              "--inh-caps=+sys_ptrace,+dac_read_search",
                                              "--ambient-caps=+sys_ptrace,+dac_read_search", "--", OMTEST_SERVICE};
    const std::string socket = product.root.file("run/ombrix/" OMTEST_SERVICE_NAME ".sock");
    ::unlink(socket.c_str());
    Start start;
    const auto began = Clock::now();
    Child engine(engineArgv, product.env, product.root.file("engine.out"));
    // Polled finely: the start-up is tens of milliseconds.
    if (!waitUntil([&] { struct stat s; return ::stat(socket.c_str(), &s) == 0; }, std::chrono::seconds(20),
                   std::chrono::milliseconds(1))) {
        std::fprintf(stderr, "no engine socket: %s\n", engine.output().c_str());
        return start;
    }
    start.toSocket = Ms(Clock::now() - began).count();
    std::vector<std::string> clientArgv{OMTEST_CLIENT, "--service", OMTEST_SERVICE_NAME, "--time-limit", "30"};
    if (!init)
        clientArgv.insert(clientArgv.end(), {"--no-init", "--request", R"({"get_site_list":{}})"});
    Child client(clientArgv, product.env, product.root.file("client.out"));
    const int code = client.waitExit(std::chrono::seconds(40));
    start.toAnswer = Ms(Clock::now() - began).count();
    start.ok = code == 0;
    if (!start.ok)
        std::fprintf(stderr, "client failed (%d): %s\n%s\n", code, client.output().c_str(), engine.output().c_str());
    engine.signal(SIGTERM);
    if (engine.waitExit(std::chrono::seconds(10)) == -1)
        engine.signal(SIGKILL);
    engine.waitExit(std::chrono::seconds(5));
    return start;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root: the helper runs as root and the engine as its service user\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Product prepared;
    if (!prepared.prepare() || !startOnce(prepared, true).ok) {
        std::fprintf(stderr, "cannot prepare the product folder\n");
        return 1;
    }
    std::vector<double> socket, plain, init, firstInit;
    for (int round = 0; round < rounds; ++round) {
        // Interleaved, so the load of the machine weighs on all alike.
        const Start p = startOnce(prepared, false);
        const Start i = startOnce(prepared, true);
        Product fresh;
        const Start f = fresh.prepare() ? startOnce(fresh, true) : Start{};
        if (!p.ok || !i.ok || !f.ok)
            return 1;
        socket.push_back(p.toSocket);
        plain.push_back(p.toAnswer);
        init.push_back(i.toAnswer);
        firstInit.push_back(f.toAnswer);
        std::printf("round %d: socket %.1f ms, plain %.1f ms, init %.1f ms, first-start init %.1f ms\n", round + 1,
                    p.toSocket, p.toAnswer, i.toAnswer, f.toAnswer);
    }
    const double reference = median(plain);
    ombench::reportRow("engine start", "exec to socket, vs first plain answer", median(socket), reference, "ms");
    ombench::reportRow("engine start", "exec to first init (prepared), vs first plain answer", median(init), reference,
                       "ms");
    ombench::reportRow("engine start", "exec to first init (first start), vs first plain answer", median(firstInit),
                       reference, "ms");
    return 0;
}
