// The gateway namespace's servers for the end-to-end tests: Debian's openvpn
// as the VPN server on UDP 1194 and TCP 443 (one process each, with tunnel
// networks 10.8.0.0/24 and 10.8.1.0/24), the outer DNS that names the
// gateway, the tunnel's DNS and a small service on the tunnel side
// (10.8.255.1, reachable only through the tunnel), and the mock backend on
// the outer address. The PKI is made at start with the openssl CLI; openvpn
// may be restarted with another server identity, so that the client's checks
// of the server certificate meet a real refusal.
//
// A firewall table of the gateway's own drops what reaches the tunnel side
// from outside the tunnel and counts, per kind, what arrives on the outer
// link, so a test can tell whether anything left the client outside the
// tunnel.
#pragma once

#include "tests/netns/NetNamespace.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace e2e {

enum class ServerIdentity {
    Trusted,   // the gateway's name, from the CA the client trusts
    OtherCa,   // the gateway's name, from a CA the client does not know
    OtherName, // "other-<gateway's name>", from the trusted CA
};

enum class Transport { Udp, Tcp };

class E2eGateway {
public:
    static constexpr const char* kAddress = "198.18.0.1";
    static constexpr const char* kOtherOuterAddress = "198.18.0.3";
    static constexpr const char* kServiceAddress = "10.8.255.1";
    static constexpr const char* kTunnelDnsAddress = "10.8.255.1";
    static constexpr int kServicePort = 8080;
    static constexpr int kUdpPort = 1194;
    static constexpr int kTcpPort = 443;
    // The gateway's host name (the common name of its certificate), which
    // only the outer DNS knows.
    static constexpr const char* kName = "gw1.e2e.test";
    // A name only the tunnel's DNS knows (the service's address).
    static constexpr const char* kInsideName = "inside.e2e.test";
    static constexpr const char* kServiceLink = "svc0";

    // The first three parts of the addresses openvpn gives its clients.
    static std::string clientNetwork(Transport transport);

    E2eGateway(const testsupport::NetNamespace& ns, std::string folder, std::string gatewayLink);
    ~E2eGateway();
    E2eGateway(const E2eGateway&) = delete;
    E2eGateway& operator=(const E2eGateway&) = delete;

    // The CA the PKI issues from instead of a fresh one (see
    // E2eNetworkOptions); before start().
    void setBackendCa(std::string cert, std::string key)
    {
        m_backendCaCert = std::move(cert);
        m_backendCaKey = std::move(key);
    }
    // Makes the PKI, the addresses and the firewall table, and starts every
    // server; false with a reason in `error` when one did not come up.
    bool start(std::string& error);
    // Both openvpn servers again, with `identity`; true once they serve.
    bool restartOpenVpn(ServerIdentity identity, std::string& error);
    // The outer DNS (both of its servers, started again) answers the
    // gateway's name with `addresses`, in this order; true once they serve.
    bool answerGatewayName(const std::vector<std::string>& addresses, std::string& error);
    void stopOpenVpn();

    // A file of the PKI (e.g. "ca.pem", "client.pem", "client-ca.pem").
    std::string pkiFile(const std::string& name) const { return m_pki + "/" + name; }
    const std::string& pkiDir() const { return m_pki; }

    // The site the mock backend lists (its only one): the gateway's name
    // with an openvpn entry for UDP 1194 and TCP 443.
    static constexpr const char* kSiteId = "e2e-1";
    int backendPort() const { return m_backendPort; }
    std::string backendUrl() const;
    std::string backendStateDir() const { return m_folder + "/backend"; }

    std::string openVpnLog(Transport transport) const;
    // How many questions for `name` ("A"/"AAAA") reached each DNS server.
    // The outer DNS answers on both outer addresses (the gateway's and the
    // one that is no gateway, which a client may take as its own network's
    // resolver); its count is that of both.
    size_t tunnelDnsQueries(const std::string& name, const std::string& type = "A") const;
    size_t outerDnsQueries(const std::string& name, const std::string& type = "A") const;

    // Packets counted on the outer link: "guard" (to the tunnel side, dropped),
    // "openvpn" (to either openvpn port), "outside" (everything else). Of
    // the last, "other" counts again what went neither to the gateway's
    // address nor to a DNS port.
    long long packets(const std::string& kind) const;

private:
    bool addressesAndGuard(std::string& error);
    bool scriptBackend(std::string& error) const;
    bool startOpenVpn(Transport transport, ServerIdentity identity, std::string& error);
    void startOuterDns(const std::vector<std::string>& gatewayAddresses);
    std::string serverConfig(Transport transport, ServerIdentity identity) const;
    std::unique_ptr<testsupport::Child> startInside(const std::vector<std::string>& argv, const std::string& out) const;
    static size_t queries(const testsupport::Child* server, const std::string& name, const std::string& type);
    static size_t count(const std::string& text, const std::string& line);

    const testsupport::NetNamespace& m_ns;
    std::string m_folder;
    std::string m_pki;
    std::string m_backendCaCert;
    std::string m_backendCaKey;
    std::string m_link;
    std::unique_ptr<testsupport::Child> m_outerDns;
    std::unique_ptr<testsupport::Child> m_otherOuterDns;
    // What outer DNS servers that were replaced had printed.
    std::string m_earlierOuterDnsOutput;
    int m_outerDnsStarts = 0;
    std::unique_ptr<testsupport::Child> m_tunnelDns;
    std::unique_ptr<testsupport::Child> m_service;
    std::unique_ptr<testsupport::Child> m_backend;
    std::unique_ptr<testsupport::Child> m_udp;
    std::unique_ptr<testsupport::Child> m_tcp;
    int m_backendPort = 0;
};

} // namespace e2e
