// DynamicStore: the host's network state read as the keys of a dynamic
// store, built from rtnetlink (links, default routes, neighbours) and
// getifaddrs in the caller's network namespace.
//
// Keys and values (values are JSON objects; a key that does not exist reads
// as null):
//   "Setup:/Network/Global/IPv4"            {"ServiceOrder": [service ids]}
//   "Setup:/Network/Service/<id>/Interface" {"DeviceName", "UserDefinedName"}
//   "State:/Network/Service/<id>/IPv4"      {"Addresses": [...], "Router",
//                                            "ARPResolvedHardwareAddress",
//                                            "NetworkSignature"}
//   "State:/Network/Service/<id>/IPv6"      {"Addresses": [...], "Router"}
//   "State:/Network/Global/IPv4"            {"PrimaryInterface", "PrimaryService",
//                                            "Router"}: the first service with
//                                            an IPv4 default route
//   "State:/Network/Global/DNS"             {"ServerAddresses": [...]}
//   "Setup:/Network/Service/<id>/DNS"       {"ServerAddresses": [...]}: the
//                                            namespace's resolv.conf, which
//                                            every service shares
//   "State:/Network/Service/<id>/DNS"       {"ServerAddresses": [...]} of the
//                                            interface's DHCP lease, when known
//   "State:/Network/<Name>"                 a record published by a program
//                                            as the file <records>/<Name>.state
//                                            (see below), when one exists
// A service is one non-loopback interface; its id is the interface name.
// Services that carry a default route come first (lowest metric first), the
// rest follow in interface index order. The IPv4 state exists when the
// interface has an IPv4 address; "Router" and the signature exist when a
// default route leaves through it, the router's hardware address when the
// neighbour table has resolved it. The signature names the router and its
// hardware address, so the same network is recognised when joined again.
//
// The state is read once, at the first copyValue, and kept for the life of
// the object, so the keys read through one handle agree with each other;
// the DNS keys and records are read at each copyValue.
//
// A published record is lines of "Key=value": "PID" reads as an integer,
// "ServerAddresses" as the blank-separated list, every other key as text.
// Its name is letters and digits only, so a key never leads out of the
// records folder.
//
// setValue writes "Setup:/Network/Service/<id>/DNS" (its "ServerAddresses")
// to resolv.conf (ResolvConf: in place, with a backup); no other key is
// writable. persistentDnsServers gives the servers the user configured: those
// of resolv.conf as it was before our first change, or as it is.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

class DynamicStore {
public:
    struct Options {
        std::string recordsFolder;              // "" : no published records
        std::string resolvConf, resolvBackup;   // "" : ResolvConf's defaults
    };
    explicit DynamicStore(std::string name);
    DynamicStore(std::string name, Options options);
    ~DynamicStore();
    DynamicStore(const DynamicStore&) = delete;
    DynamicStore& operator=(const DynamicStore&) = delete;

    const std::string& name() const { return m_name; }
    nlohmann::json copyValue(const std::string& key) const;
    bool setValue(const std::string& key, const nlohmann::json& value);
    bool persistentDnsServers(const std::string& serviceId, std::vector<std::string>& servers) const;

    static std::string serviceInterfaceKey(const std::string& serviceId);
    static std::string serviceStateKey(const std::string& serviceId, bool ipv6);
    static std::string serviceDnsKey(const std::string& serviceId, bool setup);
    static const char* kGlobalIPv4Key;
    static const char* kGlobalIPv4StateKey;
    static const char* kGlobalDnsKey;

private:
    void load() const;
    std::string recordPath(const std::string& key) const;
    nlohmann::json readRecord(const std::string& path) const;

    std::string m_name;
    Options m_options;
    mutable std::unique_ptr<nlohmann::json> m_snapshot;
};
