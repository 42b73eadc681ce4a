// A whole application update made at test time (make_update.py) and the
// update server that offers it: the transport's python3 update server on
// 127.0.0.1 over TLS, whose test CA the process trusts through
// SSL_CERT_FILE (the transport's system store), serving the update's
// updates list, header, options and archive, and each file by its digest.
#pragma once

#include "clib/lumo2/tests/UpdateServer.h"
#include "clib/tests/HttpPeers.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRoot.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace updatetest {

// One version folder as the server offers it.
struct MadeUpdate {
    std::string dir;                            // the case's output folder
    std::map<std::string, std::string> digests; // file name -> SHA-256 hex
    long archiveSize = 0;
    int version = 1;
    std::string cookie;
    std::string folder() const { return dir + "/version"; }
    std::string header() const;
    std::string archive() const { return dir + "/archive"; }
    // The test update CA that signed the package inside TaveloUpdate.zip.
    std::string packageCa() const { return dir + "/../pki/update-ca.pem"; }
};

// What a made update is for beyond the defaults: its channel, the
// identifier its package's signer carries (the script's own when empty) and
// how many small files it holds besides its own (in its folder "bulk").
struct UpdateTarget {
    std::string channel = "stable";
    std::string packageUid;
    int bulkFiles = 0;
};

// Runs make_update.py into `out` for cases ("valid", "untrusted",
// "expired", "future", "noinfo"), signed through `rootKey`; the cases share
// one package. Each case's update lies in out/<case>.
std::map<std::string, MadeUpdate> makeUpdates(const std::string& out, const std::string& rootKey,
                                              const std::vector<std::string>& caseNames, int version = 1,
                                              const std::string& appVersion = "7.2.1",
                                              const UpdateTarget& target = UpdateTarget());
MadeUpdate makeUpdate(const std::string& out, const std::string& rootKey, const std::string& caseName,
                      int version = 1, const std::string& appVersion = "7.2.1",
                      const UpdateTarget& target = UpdateTarget());

// The server's answers that offer `update` as the channel's latest version
// (with `previous` the version the client has, for the options request).
lumotest::Scenario offer(const MadeUpdate& update, const std::string& channel = "stable", int previous = 0,
                         const std::string& previousCookie = std::string());

// The update server over TLS with a test PKI; SSL_CERT_FILE names the PKI's
// CA while the object lives.
class UpdateService {
public:
    explicit UpdateService(const lumotest::Scenario& scenario = {});
    bool running() const { return m_pki.made() && m_server && m_server->running(); }
    // "https://127.0.0.1:<port>/upd/"
    std::string url() const { return m_server->base("127.0.0.1"); }
    lumotest::UpdateServer& server() { return *m_server; }
    std::string caFile() const { return m_pki.file("pki/ca.pem"); }
    // The request targets so far ("/upd/u;t=stable", ...), oldest first.
    std::vector<std::string> targets() const { return m_server->targets(); }

private:
    clibtest::TestPki m_pki;
    std::unique_ptr<testsupport::ScopedEnv> m_caEnv;
    std::unique_ptr<lumotest::UpdateServer> m_server;
};

} // namespace updatetest
