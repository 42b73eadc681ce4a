// The end-to-end network: a gateway network namespace and a client network
// namespace joined by a veth pair, made as root for one test and removed with
// the object (also when the test fails; leftovers of killed runs are swept
// when the next one starts).
//
//   client namespace                 gateway namespace
//   e2ec 198.18.0.2/24  <-- veth -->  e2eg 198.18.0.1/24  openvpn UDP 1194, TCP 443,
//   default via 198.18.0.1                                the outer DNS, the mock backend
//                                          198.18.0.3/24  an outer address that is no gateway
//                                     svc0 10.8.255.1     the service and the tunnel's DNS,
//                                                         reachable only through the tunnel
//
// The gateway (E2eGateway) serves as openvpn's server with a test PKI made at
// start (tests/backend/make_pki.sh), pushing a route for everything and its
// DNS. The client namespace has a mount namespace of its own, held by a
// process for the object's lifetime, in which /etc/resolv.conf is the file
// "etc/resolv.conf" of the temporary root prefix (OMVPN_ROOT of the programs
// under test), name lookups go to files and DNS only, and /opt is the
// prefix's "opt" folder (the application bundle's installed place, which
// the set-group-ID application's run path names). Programs of the
// test run there through clientWrapper(). Nothing is ever sent anywhere but
// inside these namespaces.
#pragma once

#include "tests/e2e/E2eGateway.h"
#include "tests/netns/NetNamespace.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct E2eNetworkOptions {
    // The root prefix whose etc/resolv.conf becomes the client's
    // /etc/resolv.conf ("": the network makes one of its own).
    std::string root;
};

class E2eNetwork {
public:
    static constexpr const char* kGatewayNamespacePrefix = "omvpn-e2eg";
    static constexpr const char* kClientNamespacePrefix = "omvpn-e2ec";
    // Temporary folders of the harness are "<this><pid>.<random>".
    static std::string folderPrefix();

    static constexpr const char* kClientAddress = "198.18.0.2";
    static constexpr const char* kClientLink = "e2ec";
    static constexpr const char* kGatewayLink = "e2eg";
    // The client's resolv.conf as the network leaves it: the outer DNS.
    static std::string initialResolvConf();

    explicit E2eNetwork(E2eNetworkOptions options = {});
    // Before start(): a CA (PEM certificate and key files) to issue the
    // backend's and the gateway's certificates from instead of a fresh one:
    // the build's CA, which the desktop client's own downloads trust.
    void setBackendCa(std::string cert, std::string key)
    {
        m_backendCaCert = std::move(cert);
        m_backendCaKey = std::move(key);
    }
    ~E2eNetwork();
    E2eNetwork(const E2eNetwork&) = delete;
    E2eNetwork& operator=(const E2eNetwork&) = delete;

    // Makes the namespaces, the link and the client's mount namespace, and
    // starts the gateway's servers; false with error() when a step failed.
    bool start();
    const std::string& error() const { return m_error; }

    E2eGateway& gateway() { return *m_gateway; }
    const testsupport::NetNamespace& gatewayNamespace() const { return m_gatewayNs; }
    const testsupport::NetNamespace& clientNamespace() const { return m_clientNs; }
    const std::string& root() const { return m_root; }
    std::string resolvConfPath() const { return m_root + "/etc/resolv.conf"; }
    const testsupport::TempDir& folder() const { return m_dir; }

    // The command prefix that runs a program in the client's network and
    // mount namespaces.
    std::vector<std::string> clientWrapper() const;
    // Runs `argv` there.
    testsupport::RunResult clientRun(const std::vector<std::string>& argv,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Starts `argv` there in the background, its output in `outFile`.
    std::unique_ptr<testsupport::Child> clientStart(const std::vector<std::string>& argv,
                                                    const std::string& outFile) const;

    // The programs below run as root, or under the command prefix `as`
    // (inside the namespaces, e.g. setpriv's for another user).
    //
    // The service's line as a program in the client gets it, "failed: ..."
    // when none came within `seconds`.
    std::string clientFetch(const std::string& address, int port = E2eGateway::kServicePort, int seconds = 5,
                            const std::vector<std::string>& as = {}) const;
    // The IPv4 addresses `name` resolves to in the client (the system's
    // resolver, through the client's resolv.conf), one per line; "" when none.
    std::string clientLookup(const std::string& name, const std::vector<std::string>& as = {}) const;
    // The IPv4 addresses the DNS server `server` answers for `name` when the
    // client asks it straight, one per line; "failed: ..." when no answer
    // came within `seconds`. A `sourcePort` other than 0 is the port the
    // question leaves from.
    std::string clientQuery(const std::string& server, const std::string& name, int seconds = 2,
                            const std::vector<std::string>& as = {}, int sourcePort = 0) const;

private:
    bool fail(const std::string& step, const std::string& detail = {});
    bool link();
    bool holdClientMounts();

    E2eNetworkOptions m_options;
    std::string m_backendCaCert;
    std::string m_backendCaKey;
    testsupport::TempDir m_dir;
    std::string m_root;
    testsupport::NetNamespace m_gatewayNs;
    testsupport::NetNamespace m_clientNs;
    std::unique_ptr<testsupport::Child> m_mountHolder;
    std::unique_ptr<E2eGateway> m_gateway;
    std::string m_error;
};

} // namespace e2e
