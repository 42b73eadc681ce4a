// Time of the kill switch's enable command (rules made, written, parsed,
// loaded as our nftables table and enabled with a token, the token stored)
// against `nft -f` of the very table it loads, in the same run. The engine
// waits at most 10 s for the command. A measurement, not a test.
//
// Runs as root in a network namespace of its own (made with unshare, gone
// when the program ends), so the host's ruleset is never touched.
//
//   killswitch_enable_bench [iterations]
#include "bench/support/BenchRow.h"
#include "common/Log.h"
#include "helper/VELKillSwitchCommand.h"
#include "helper/VELKillSwitchConfiguration.h"
#include "helper/VELNetworkSetup.h"
#include "helper/tests/MemorySettings.h"
#include "platform/pf/PacketFilter.h"
#include "platform/process/ToolRun.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> samples, double q)
{
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))];
}

void report(const char* name, const std::vector<double>& ms)
{
    std::printf("%-44s p50 %8.2f ms  p99 %8.2f ms  (n=%zu)\n", name, percentile(ms, 0.5), percentile(ms, 0.99), ms.size());
}

} // namespace

int main(int argc, char** argv)
{
    const int iterations = argc > 1 ? std::max(2, std::atoi(argv[1])) : 40;
    if (::unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET) (needs root)");
        return 1;
    }
    char rootTemplate[] = "/tmp/ks-bench-XXXXXX";
    const std::string root = ::mkdtemp(rootTemplate);
    ::mkdir((root + "/etc").c_str(), 0755);
    std::ofstream(root + "/etc/passwd") << "root:x:0:0::/root:/bin/sh\n_omvpn_bench:x:54321:54321::/:/bin/false\n";
    ::setenv("OMVPN_ROOT", root.c_str(), 1);
    OM::Log::setLevel(OM::LogError);

    VELKillSwitchConfiguration::Environment environment;
    environment.serviceUserName = [] { return std::string("_omvpn_bench"); };
    environment.primaryInterface = [] { return std::string("eth0"); };
    environment.interfaces = [](std::vector<VELInterfaceEntry>&) { return true; };
    environment.rulesFile = [&] { return root + "/admin/pfctl.conf"; };
    VELKillSwitchConfiguration killSwitch(environment);
    MemorySettings settings;
    VELKillSwitchCommandContext context;
    context.killSwitch = &killSwitch;
    context.settings = &settings;
    context.vpnInterfaceInfo = [] {
        auto info = std::make_shared<VELNetworkInterfaceInfo>();
        info->interfaceName = "tun0";
        return info;
    };

    // Two address sets in turn, so every enable really loads new rules.
    const std::vector<std::vector<std::string>> sets = {{"192.0.2.1", "192.0.2.2"}, {"198.51.100.1", "2001:db8::1"}};
    std::vector<double> command, commandUnchanged, nft;
    for (int i = 0; i < iterations; ++i) {
        VELKillSwitchRequest request;
        request.enable = true;
        request.allowedAddresses = sets[static_cast<size_t>(i) % 2];
        auto start = Clock::now();
        if (!runEnableKillSwitch(context, request)) {
            std::fprintf(stderr, "enable failed\n");
            return 1;
        }
        command.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        runEnableKillSwitch(context, request);
        commandUnchanged.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

        // The same table, with the same reference, straight through nft -f.
        OM::PfRuleset ruleset;
        std::string error;
        OM::parsePfRules(killSwitch.generate(), ruleset, error);
        const std::string script = OM::PacketFilter().script(ruleset, {killSwitch.enableToken()}, error);
        start = Clock::now();
        const OM::ToolResult applied = OM::runTool("/usr/sbin/nft", {"-f", "-"}, script);
        nft.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!applied.ok()) {
            std::fprintf(stderr, "nft -f failed: %s\n", applied.output.c_str());
            return 1;
        }
    }
    std::printf("kill switch enable, %d iterations (the engine's limit: 10000 ms)\n", iterations);
    report("enable command, new rules", command);
    report("enable command, rules already loaded", commandUnchanged);
    report("nft -f of the same table", nft);
    ombench::reportRow("kill switch", "enable command, new rules / nft -f of the same table",
                       percentile(command, 0.5), percentile(nft, 0.5), "ms");
    VELKillSwitchRequest off;
    runEnableKillSwitch(context, off);
    for (const char* file : {"/admin/pfctl.conf", "/etc/passwd"})
        ::unlink((root + file).c_str());
    for (const char* folder : {"/admin", "/etc", ""})
        ::rmdir((root + folder).c_str());
    return 0;
}
