// A namespace's resolv.conf as the helper finds it before a tunnel: read for
// its name servers, replaced by the tunnel's (the original kept as the
// backup), and restored afterwards as the helper restores it, by setting the
// servers it read from the backup.
//
// The input is the original file. The servers read are those of its
// "nameserver" lines, in order; the tunnel's servers replace them and keep
// the original's "search", "domain" and "options" lines; the backup's
// servers are the original's; and setting those again gives back the
// original file byte for byte and removes the backup. An original that
// already names the tunnel's servers stays as it is, without a backup.
//
// Links: platform_sysconfig
#include "fuzz/support/FuzzInput.h"
#include "platform/sysconfig/ResolvConf.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string g_folder;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_folder = omfuzz::scratchFolder("resolv-conf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string original(reinterpret_cast<const char*>(data), size);
    const std::string path = g_folder + "/resolv.conf";
    const std::string backup = g_folder + "/backup/resolv.conf.backup";
    ::unlink(backup.c_str());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << original;
    }
    OM::ResolvConf conf(path, backup);
    std::vector<std::string> before;
    OMVPN_FUZZ_CHECK(conf.servers(before));
    OMVPN_FUZZ_CHECK(before == OM::ResolvConf::parseServers(original));

    const std::vector<std::string> tunnel = {"10.8.0.1", "fd00::53"};
    OMVPN_FUZZ_CHECK(conf.setServers(tunnel));
    std::vector<std::string> now;
    OMVPN_FUZZ_CHECK(conf.servers(now));
    OMVPN_FUZZ_CHECK(now == tunnel);
    std::vector<std::string> kept;
    if (before == tunnel) {
        // The original's own servers: the original stays, with no backup.
        OMVPN_FUZZ_CHECK(readFile(path) == original);
        OMVPN_FUZZ_CHECK(!conf.originalServers(kept));
        return 0;
    }
    {
        const std::string changed = readFile(path);
        std::istringstream lines(original);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string keyword;
            words >> keyword;
            if (keyword == "search" || keyword == "domain" || keyword == "options")
                OMVPN_FUZZ_CHECK(changed.find(line + "\n") != std::string::npos);
        }
    }
    OMVPN_FUZZ_CHECK(conf.originalServers(kept));
    OMVPN_FUZZ_CHECK(kept == before);

    if (kept.empty())
        return 0;
    OMVPN_FUZZ_CHECK(conf.setServers(kept));
    OMVPN_FUZZ_CHECK(readFile(path) == original);
    OMVPN_FUZZ_CHECK(::access(backup.c_str(), F_OK) != 0);
    return 0;
}
