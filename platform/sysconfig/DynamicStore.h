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
// A service is one non-loopback interface; its id is the interface name.
// Services that carry a default route come first (lowest metric first), the
// rest follow in interface index order. The IPv4 state exists when the
// interface has an IPv4 address; "Router" and the signature exist when a
// default route leaves through it, the router's hardware address when the
// neighbour table has resolved it. The signature names the router and its
// hardware address, so the same network is recognised when joined again.
//
// The state is read once, at the first copyValue, and kept for the life of
// the object, so the keys read through one handle agree with each other.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

class DynamicStore {
public:
    explicit DynamicStore(std::string name);
    ~DynamicStore();
    DynamicStore(const DynamicStore&) = delete;
    DynamicStore& operator=(const DynamicStore&) = delete;

    const std::string& name() const { return m_name; }
    nlohmann::json copyValue(const std::string& key) const;

    static std::string serviceInterfaceKey(const std::string& serviceId);
    static std::string serviceStateKey(const std::string& serviceId, bool ipv6);
    static const char* kGlobalIPv4Key;

private:
    void load() const;

    std::string m_name;
    mutable std::unique_ptr<nlohmann::json> m_snapshot;
};
