/*
 * Answers JSON lookups about the host's network by key. DNS keys go to resolv.conf or a DHCP lease
 * and published records to their files; what remains is looked up in a snapshot built on first
 * use. Building it starts with the links, because default routes and addresses are attached only
 * to links already found. The links are then sorted, and their order decides both the service list
 * and the primary service. The one write path, for DNS servers, goes to resolv.conf and doesn't
 * touch the snapshot.
 */
#include "platform/sysconfig/DynamicStore.h"

#include "common/Log.h"
#include "platform/route/NetlinkSocket.h"
#include "platform/sysconfig/DhcpLease.h"
#include "platform/sysconfig/ResolvConf.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <vector>

const char* DynamicStore::kGlobalIPv4Key = "Setup:/Network/Global/IPv4";
const char* DynamicStore::kGlobalIPv4StateKey = "State:/Network/Global/IPv4";
const char* DynamicStore::kGlobalDnsKey = "State:/Network/Global/DNS";

namespace {

// What load gathers about one interface before it is turned into JSON. UINT32_MAX in a metric
// means no default route seen. metric4 and metric6 choose the router of each family, while metric
// is the lower of the two and serves to sort the links.
struct Link {
    unsigned index = 0;
    std::string name;
    std::string alias;
    bool loopback = false;
    std::vector<std::string> v4, v6;
    std::string router4, router6;
    uint32_t metric = UINT32_MAX;
    uint32_t metric4 = UINT32_MAX, metric6 = UINT32_MAX;
    bool hasDefault = false;
};

std::string text(int family, const void* data)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    return inet_ntop(family, data, buffer, sizeof buffer) ? buffer : "";
}

std::string macText(const unsigned char* bytes, size_t length)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        if (i)
            out += ':';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

void readLinks(std::map<unsigned, Link>& links)
{
    NetlinkSocket socket;
    if (!socket.open())
        return;
    ifinfomsg query{};
    socket.request(RTM_GETLINK, NLM_F_DUMP, &query, sizeof query, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWLINK || message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            return;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
        Link& link = links[static_cast<unsigned>(info->ifi_index)];
        link.index = static_cast<unsigned>(info->ifi_index);
        link.loopback = info->ifi_flags & IFF_LOOPBACK;
        int length = static_cast<int>(IFLA_PAYLOAD(&message));
        for (const rtattr* rta = IFLA_RTA(info); RTA_OK(rta, length); rta = RTA_NEXT(rta, length)) {
            const char* value = static_cast<const char*>(RTA_DATA(rta));
            // The payload may include the closing null byte; strnlen stops there, and doesn't read
            // past the attribute if there is none.
            size_t size = strnlen(value, RTA_PAYLOAD(rta));
            if (rta->rta_type == IFLA_IFNAME)
                link.name.assign(value, size);
            else if (rta->rta_type == IFLA_IFALIAS)
                link.alias.assign(value, size);
        }
    });
}

void readDefaultRoutes(std::map<unsigned, Link>& links, int family)
{
    NetlinkSocket socket;
    if (!socket.open())
        return;
    rtmsg query{};
    query.rtm_family = static_cast<unsigned char>(family);
    socket.request(RTM_GETROUTE, NLM_F_DUMP, &query, sizeof query, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWROUTE || message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
        // A zero prefix length marks a default route; unreachable, blackhole and similar types
        // lead to no router and are passed over.
        if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
            return;
        // rtm_table is one byte, so RTA_TABLE, when present, overrides it: table 1000 fits only in
        // the attribute.
        unsigned table = route->rtm_table, oif = 0;
        uint32_t metric = 0;
        std::string gateway;
        int length = static_cast<int>(RTM_PAYLOAD(&message));
        for (const rtattr* rta = RTM_RTA(route); RTA_OK(rta, length); rta = RTA_NEXT(rta, length)) {
            if (rta->rta_type == RTA_TABLE && RTA_PAYLOAD(rta) >= 4)
                std::memcpy(&table, RTA_DATA(rta), 4);
            else if (rta->rta_type == RTA_OIF && RTA_PAYLOAD(rta) >= 4)
                std::memcpy(&oif, RTA_DATA(rta), 4);
            else if (rta->rta_type == RTA_PRIORITY && RTA_PAYLOAD(rta) >= 4)
                std::memcpy(&metric, RTA_DATA(rta), 4);
            else if (rta->rta_type == RTA_GATEWAY)
                gateway = text(family, RTA_DATA(rta));
        }
        // Uses find, not [], so that a route can't create a link without a name. Without RTA_OIF,
        // oif stays 0, which is no interface's index.
        auto it = links.find(oif);
        if (table != RT_TABLE_MAIN || it == links.end())
            return;
        Link& link = it->second;
        std::string& router = family == AF_INET ? link.router4 : link.router6;
        uint32_t& best = family == AF_INET ? link.metric4 : link.metric6;
        // The lowest metric wins, as it does for the kernel's choice.
        if (metric < best || (metric == best && router.empty())) {
            // With metrics 600 and then 100, 600 beats UINT32_MAX and 100 beats 600. At equal
            // metrics the first gateway stays, but an empty one, from a route without a gateway,
            // is filled in.
            router = gateway;
            best = metric;
        }
        link.metric = std::min(link.metric, metric);
        link.hasDefault = true;
    });
}

// Dumps the neighbour table to find the hardware address of an IPv4 router. The result is empty
// when the router isn't an IPv4 address, the socket doesn't open or no entry matches.
std::string neighbourAddress(unsigned index, const std::string& router)
{
    in_addr wanted{};
    if (router.empty() || inet_pton(AF_INET, router.c_str(), &wanted) != 1)
        return {};
    NetlinkSocket socket;
    if (!socket.open())
        return {};
    std::string found;
    ndmsg query{};
    query.ndm_family = AF_INET;
    socket.request(RTM_GETNEIGH, NLM_F_DUMP, &query, sizeof query, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWNEIGH || message.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
            return;
        const auto* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(&message));
        // The same address can occur on several interfaces, so the index must match too.
        if (static_cast<unsigned>(neighbour->ndm_ifindex) != index
            || (neighbour->ndm_state & (NUD_FAILED | NUD_INCOMPLETE | NUD_NONE)))
            return;
        bool matches = false;
        std::string mac;
        // RTM_PAYLOAD subtracts the size of rtmsg; ndmsg has the same 12 bytes, so the length fits
        // here as well.
        int length = static_cast<int>(RTM_PAYLOAD(&message));
        for (const rtattr* rta = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(neighbour) + NLMSG_ALIGN(sizeof(ndmsg)));
             RTA_OK(rta, length); rta = RTA_NEXT(rta, length)) {
            if (rta->rta_type == NDA_DST && RTA_PAYLOAD(rta) == sizeof wanted)
                matches = std::memcmp(RTA_DATA(rta), &wanted, sizeof wanted) == 0;
            else if (rta->rta_type == NDA_LLADDR && RTA_PAYLOAD(rta) > 0)
                mac = macText(static_cast<const unsigned char*>(RTA_DATA(rta)), RTA_PAYLOAD(rta));
        }
        // Decided after the loop, so the two attributes may come in either order.
        if (matches && !mac.empty())
            found = mac;
    });
    return found;
}

} // namespace

DynamicStore::DynamicStore(std::string name) : m_name(std::move(name)) {}
DynamicStore::DynamicStore(std::string name, Options options) : m_name(std::move(name)), m_options(std::move(options)) {}
DynamicStore::~DynamicStore() = default;

std::string DynamicStore::serviceInterfaceKey(const std::string& serviceId)
{
    return "Setup:/Network/Service/" + serviceId + "/Interface";
}

std::string DynamicStore::serviceDnsKey(const std::string& serviceId, bool setup)
{
    return (setup ? "Setup:/Network/Service/" : "State:/Network/Service/") + serviceId + "/DNS";
}

std::string DynamicStore::serviceStateKey(const std::string& serviceId, bool ipv6)
{
    return "State:/Network/Service/" + serviceId + (ipv6 ? "/IPv6" : "/IPv4");
}

// Reads the whole state in one go. A source that fails just leaves its part out; the snapshot is
// still set and isn't read again.
void DynamicStore::load() const
{
    std::map<unsigned, Link> links;
    readLinks(links);
    readDefaultRoutes(links, AF_INET);
    readDefaultRoutes(links, AF_INET6);

    std::map<std::string, unsigned> byName;
    for (const auto& entry : links)
        byName[entry.second.name] = entry.first;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* item = list; item; item = item->ifa_next) {
            // ifa_addr is null for an entry that has no address.
            if (!item->ifa_addr || !item->ifa_name)
                continue;
            auto it = byName.find(item->ifa_name);
            if (it == byName.end())
                continue;
            Link& link = links[it->second];
            if (item->ifa_addr->sa_family == AF_INET)
                link.v4.push_back(text(AF_INET, &reinterpret_cast<sockaddr_in*>(item->ifa_addr)->sin_addr));
            else if (item->ifa_addr->sa_family == AF_INET6)
                link.v6.push_back(text(AF_INET6, &reinterpret_cast<sockaddr_in6*>(item->ifa_addr)->sin6_addr));
        }
        freeifaddrs(list);
    } else {
        OMLOG(OM::LogWarning) << "getifaddrs failed, errno:" << errno;
    }

    std::vector<const Link*> order;
    // These point into the map and stay valid because links is not changed from here on.
    for (const auto& entry : links)
        if (!entry.second.loopback && !entry.second.name.empty())
            order.push_back(&entry.second);
    // Two links without a default route compare as equal, and the stable sort leaves them in index
    // order. Say eth0 (index 2) has none, wlan0 (3) has metric 600 and eth1 (4) has 100: the order
    // is eth1, wlan0, eth0.
    std::stable_sort(order.begin(), order.end(), [](const Link* a, const Link* b) {
        if (a->hasDefault != b->hasDefault)
            return a->hasDefault;
        return a->hasDefault && a->metric < b->metric;
    });

    // Filled aside and moved to m_snapshot at the end, so an exception on the way leaves no
    // half-built snapshot.
    auto snapshot = std::make_unique<nlohmann::json>(nlohmann::json::object());
    nlohmann::json serviceOrder = nlohmann::json::array();
    for (const Link* link : order) {
        serviceOrder.push_back(link->name);
        (*snapshot)[serviceInterfaceKey(link->name)] = {
            {"DeviceName", link->name},
            {"UserDefinedName", link->alias.empty() ? link->name : link->alias}};
        if (!link->v4.empty()) {
            nlohmann::json state = {{"Addresses", link->v4}};
            if (!link->router4.empty()) {
                std::string mac = neighbourAddress(link->index, link->router4);
                state["Router"] = link->router4;
                if (!mac.empty())
                    state["ARPResolvedHardwareAddress"] = mac;
                state["NetworkSignature"] = "IPv4.Router=" + link->router4 + ";IPv4.RouterHardwareAddress=" + mac;
            }
            (*snapshot)[serviceStateKey(link->name, false)] = std::move(state);
        }
        if (!link->v6.empty()) {
            nlohmann::json state = {{"Addresses", link->v6}};
            if (!link->router6.empty())
                state["Router"] = link->router6;
            (*snapshot)[serviceStateKey(link->name, true)] = std::move(state);
        }
    }
    (*snapshot)[kGlobalIPv4Key] = {{"ServiceOrder", serviceOrder}};
    // A default route without a gateway leaves router4 empty but sets metric4, so its link can
    // still be primary, with "Router" as "". If no link qualifies, the key stays absent.
    for (const Link* link : order) {
        if (link->router4.empty() && link->metric4 == UINT32_MAX)
            continue;
        // Links with a default route come first, lowest metric first; the
        // first with an IPv4 one is where IPv4 traffic leaves.
        (*snapshot)[kGlobalIPv4StateKey] = {
            {"PrimaryInterface", link->name}, {"PrimaryService", link->name}, {"Router", link->router4}};
        break;
    }
    m_snapshot = std::move(snapshot);
}

namespace {

// Puts what lies between prefix and suffix in middle: "eth0" for
// "State:/Network/Service/eth0/DNS". That part must have at least one character and no "/"; use
// middle only when the result is true.
bool hasPrefixAndSuffix(const std::string& key, const std::string& prefix, const std::string& suffix, std::string& middle)
{
    if (key.size() <= prefix.size() + suffix.size() || key.compare(0, prefix.size(), prefix) != 0
        || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    middle = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
    return middle.find('/') == std::string::npos;
}

// resolvBackup counts only when resolvConf is set as well.
OM::ResolvConf resolvConf(const DynamicStore::Options& options)
{
    if (options.resolvConf.empty())
        return OM::ResolvConf();
    return OM::ResolvConf(options.resolvConf, options.resolvBackup);
}

} // namespace

// Maps a key such as "State:/Network/Foo1" to Foo1.state in the records folder. Other keys give
// "", which sends copyValue on to the snapshot; service keys do so because of their further "/".
std::string DynamicStore::recordPath(const std::string& key) const
{
    const std::string prefix = "State:/Network/";
    if (m_options.recordsFolder.empty() || key.compare(0, prefix.size(), prefix) != 0 || key.size() == prefix.size())
        return {};
    const std::string name = key.substr(prefix.size());
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return {};
    return m_options.recordsFolder + "/" + name + ".state";
}

// Null means the file can't be opened; a file without usable lines gives an empty object. When a
// name occurs twice, the later usable line wins.
nlohmann::json DynamicStore::readRecord(const std::string& path) const
{
    std::ifstream file(path);
    if (!file)
        return nullptr;
    nlohmann::json record = nlohmann::json::object();
    for (std::string line; std::getline(file, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
        if (name == "PID") {
            // A number of at most nine digits fits a long long, so stoll can't throw; any other
            // value leaves the line out.
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
                continue;
            record[name] = std::stoll(value);
        } else if (name == "ServerAddresses") {
            nlohmann::json list = nlohmann::json::array();
            std::istringstream words(value);
            for (std::string word; words >> word;)
                list.push_back(word);
            record[name] = list;
        } else {
            record[name] = value;
        }
    }
    return record;
}

// The current servers are asked for only if originalServers reports false.
bool DynamicStore::persistentDnsServers(const std::string&, std::vector<std::string>& servers) const
{
    const OM::ResolvConf conf = resolvConf(m_options);
    return conf.originalServers(servers) || conf.servers(servers);
}

// Checks the whole list before resolv.conf is touched, so one entry that isn't text rejects the
// call with nothing written. The id in the key selects nothing: the change applies to every
// service.
bool DynamicStore::setValue(const std::string& key, const nlohmann::json& value)
{
    std::string service;
    if (!hasPrefixAndSuffix(key, "Setup:/Network/Service/", "/DNS", service) || !value.is_object())
        return false;
    const auto list = value.find("ServerAddresses");
    if (list == value.end() || !list->is_array())
        return false;
    std::vector<std::string> servers;
    for (const auto& item : *list) {
        if (!item.is_string())
            return false;
        servers.push_back(item.get<std::string>());
    }
    OM::ResolvConf conf = resolvConf(m_options);
    return conf.setServers(servers);
}

nlohmann::json DynamicStore::copyValue(const std::string& key) const
{
    std::string service;
    // The id isn't checked against the existing interfaces, so a Setup DNS key gives the same
    // servers whatever its id.
    if (key == kGlobalDnsKey || hasPrefixAndSuffix(key, "Setup:/Network/Service/", "/DNS", service)) {
        std::vector<std::string> servers;
        if (!resolvConf(m_options).servers(servers))
            return nullptr;
        return {{"ServerAddresses", servers}};
    }
    if (hasPrefixAndSuffix(key, "State:/Network/Service/", "/DNS", service)) {
        OM::DhcpLease lease;
        if (!OM::DhcpLease::read(service, lease) || lease.dnsServers.empty())
            return nullptr;
        return {{"ServerAddresses", lease.dnsServers}};
    }
    const std::string record = recordPath(key);
    // With a records folder set, such a key ends here: a missing file gives null without a look at
    // the snapshot.
    if (!record.empty())
        return readRecord(record);
    if (!m_snapshot)
        load();
    auto it = m_snapshot->find(key);
    return it == m_snapshot->end() ? nlohmann::json() : *it;
}
