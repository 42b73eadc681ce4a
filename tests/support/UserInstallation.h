// UserInstallation: a tree of a plain user's own, laid out as an
// installation of the product, which that user hands to the product's
// programs through OMVPN_ROOT (and an anchor of theirs through
// OMVPN_SIGNING_ANCHOR). The user's own servers listen where the product's
// would (run/ombrix/<name>.sock) and record every connection they are
// given; what else the tree holds (the helper installed, a helper framework
// that marks its loading, settings) a test puts there with file() before
// start(). Everything in it is the user's; the object removes it.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/EngineProcessFixture.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class UserInstallation {
public:
    explicit UserInstallation(uid_t uid) : m_uid(uid)
    {
        ::chmod(m_dir.path().c_str(), 0755);
        std::filesystem::create_directories(root() + "/run/ombrix");
    }

    // The tree's top: the user's OMVPN_ROOT.
    std::string root() const { return m_dir.file("tree"); }
    // A path in the tree, its folders made.
    std::string file(const std::string& relative) const
    {
        const std::string path = root() + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        return path;
    }
    // The user's anchor, beside the tree (a certificate of no signer's).
    std::string anchor() const { return m_dir.file("anchor.pem"); }

    // Gives the tree to the user and starts their servers, as the user, on
    // the names given. False, with the reason, when they do not listen.
    bool start(const std::vector<std::string>& serviceNames, std::string& error)
    {
        const auto made = run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                               m_dir.file("anchor.key"), "-out", anchor(), "-days", "2", "-subj", "/CN=A user's anchor"});
        if (made.exitCode != 0) {
            error = "no anchor: " + made.err;
            return false;
        }
        const std::string owner = std::to_string(m_uid) + ":" + std::to_string(m_uid);
        const auto owned = run({"/bin/chown", "-R", owner, root(), anchor()});
        if (owned.exitCode != 0) {
            error = owned.err;
            return false;
        }
        std::vector<std::string> argv = asUser(m_uid, {"/usr/bin/python3", "-c", kServers});
        for (const std::string& name : serviceNames)
            argv.push_back(root() + "/run/ombrix/" + name + ".sock");
        m_servers = std::make_unique<Child>(argv, std::map<std::string, std::string>{}, m_dir.file("servers.out"));
        if (!m_servers->waitForLine("ready")) {
            error = "the user's servers do not listen: " + m_servers->output();
            return false;
        }
        return true;
    }

    // One line "connected <socket>" a connection the user's servers got.
    std::string connections() const { return m_servers ? m_servers->output() : std::string(); }

private:
    // Listens on every path given, then writes a line a connection and
    // closes it.
    static constexpr const char* kServers = R"(
import select, socket, sys
servers = []
for path in sys.argv[1:]:
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(64)
    servers.append(server)
print("ready", flush=True)
while True:
    for server in select.select(servers, [], [])[0]:
        connection, _ = server.accept()
        print("connected " + server.getsockname(), flush=True)
        connection.close()
)";

    uid_t m_uid;
    TempDir m_dir{"omvpn-user-installation"};
    std::unique_ptr<Child> m_servers;
};

} // namespace testsupport
