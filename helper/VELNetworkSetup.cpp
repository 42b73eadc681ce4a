/*
 * Reads the tunnel record and the network services from the dynamic store and rewrites the DNS
 * setup of a service to match. setupNetwork is the entry that takes the lock; it runs
 * setDnsForService on the primary service and, without a tunnel, possibly again on the service
 * remembered in the settings. setDnsForService picks one server list from several sources in a
 * fixed order and writes only when it differs from the present setup. getVpnInterfaceInfo supplies
 * the tunnel description these two take, null meaning that there is none. Each method opens its
 * own store session, so what they share is the environment and the stored service id.
 */
#include "helper/VELNetworkSetup.h"

#include "common/Log.h"
#include "common/VELProcessInfo.h"
#include "common/VELSettingsDelegate.h"
#include "common/VELSystemUtil.h"
#include "platform/pf/PfRuleset.h"
#include "platform/sysconfig/ResolvConf.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

namespace {

constexpr const char* kStoreName = "OmVpn";
constexpr const char* kTunnelKey = "State:/Network/OmVpn";
constexpr const char* kServiceIdKey = "ServiceIdForDnsModification";

// The separator goes in only once the text holds something, so one item gives just itself and an
// empty list gives "".
std::string joined(const std::vector<std::string>& list, const char* separator)
{
    std::string text;
    for (const std::string& item : list)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

std::vector<std::string> stringList(const nlohmann::json& value)
{
    std::vector<std::string> list;
    if (value.is_array())
        for (const auto& item : value)
            if (item.is_string())
                list.push_back(item.get<std::string>());
    return list;
}

// A value that is no dictionary, a missing key and an entry of another type all give "", so the
// result of copyValue can be passed in unchecked.
std::string stringValue(const nlohmann::json& dictionary, const char* key)
{
    if (!dictionary.is_object())
        return {};
    const auto it = dictionary.find(key);
    return it != dictionary.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Null stands for "no list here", whether the dictionary or the key is missing. An empty array is
// returned as it is and is not null; getVpnInterfaceInfo relies on that difference.
nlohmann::json serverAddresses(const nlohmann::json& dictionary)
{
    if (!dictionary.is_object())
        return nullptr;
    const auto it = dictionary.find("ServerAddresses");
    return it == dictionary.end() ? nlohmann::json() : *it;
}

// The buffer is scratch space, sized for the 16 bytes of an IPv6 address. inet_pton takes numeric
// addresses only, so a host name or an address followed by a port is refused.
bool isAddress(const std::string& text)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

} // namespace

VELNetworkSetup::Environment VELNetworkSetup::hostEnvironment()
{
    Environment environment;
    environment.store.recordsFolder = getSystemSupportFolder() + "/admin";
    environment.settings = getSettingsDelegate();
    environment.flushDnsCache = [] { OM::ResolvConf::flushCache(); };
    return environment;
}

VELNetworkSetup::VELNetworkSetup(Environment environment) : m_environment(std::move(environment)) {}

// Being static, this opens the store without m_environment.store, so options given to an instance
// have no effect on it.
std::string VELNetworkSetup::getPrimaryInterface()
{
    DynamicStore store(kStoreName);
    const nlohmann::json global = store.copyValue(DynamicStore::kGlobalIPv4StateKey);
    const std::string name = stringValue(global, "PrimaryInterface");
    if (name.empty())
        OM::Log(OM::LogWarning, "getPrimaryInterface") << "Unable to resolve primary interface:" << global.dump();
    return name;
}

// Returns a description only when every check on the record passes; a caller cannot tell from the
// null which one failed, only the log says so. `name` stays empty, as the record's service is not
// looked up here.
std::shared_ptr<VELNetworkInterfaceInfo> VELNetworkSetup::getVpnInterfaceInfo() const
{
    DynamicStore store(kStoreName, m_environment.store);
    const nlohmann::json record = store.copyValue(kTunnelKey);
    if (!record.is_object()) {
        OM::Log(OM::LogDebug, "getVpnInterfaceInfo") << "no vpn interface";
        return nullptr;
    }
    const std::string device = stringValue(record, "TunnelDevice");
    const auto pidValue = record.find("PID");
    // A missing or non-integer PID becomes 0, which the test below treats like a process that has
    // ended.
    const int64_t pid = pidValue != record.end() && pidValue->is_number_integer() ? pidValue->get<int64_t>() : 0;
    VELProcessInfo process;
    // The record is removed by a script of openvpn's own, so a process that was killed can leave
    // it behind. Without this test such a leftover would keep the DNS on the servers of a dead
    // tunnel.
    if (pid <= 0 || !resolveProcessInfo(process, static_cast<pid_t>(pid))) {
        OM::Log(OM::LogWarning, "getVpnInterfaceInfo") << "process with pid " << pid << " is not active";
        return nullptr;
    }
    // The record's values go into the rules and into resolv.conf.
    if (!OM::isValidInterfaceName(device)) {
        OM::Log(OM::LogError, "getVpnInterfaceInfo") << "Invalid tunnel device in the tunnel record";
        return nullptr;
    }
    OM::Log(OM::LogInfo, "getVpnInterfaceInfo")
        << "network device:" << device << " openvpn pid:" << pid << " path:" << process.path;
    const auto service = record.find("Service");
    // A missing or non-text entry means a malformed record and is refused, unlike the empty text
    // handled below.
    if (service == record.end() || !service->is_string()) {
        OM::Log(OM::LogError, "getVpnInterfaceInfo") << "Missing service Id";
        return nullptr;
    }
    // An empty service is what the route-up hook records for a tunnel that
    // came up while no default route led out of it: the tunnel still runs,
    // and the engine's route watching and the kill switch need its device.
    // The DNS set-up takes its service from the primary service, never from
    // this record, so nothing goes by the missing value.
    if (service->get<std::string>().empty()) {
        OM::Log(OM::LogInfo, "getVpnInterfaceInfo") << "No service for the tunnel: none had the default route";
    } else if (!OM::isValidInterfaceName(service->get<std::string>())) {
        // Only the length is logged, which keeps the refused text itself out of the log.
        OM::Log(OM::LogError, "getVpnInterfaceInfo") << "Invalid id:" << service->get<std::string>().size() << " bytes";
        return nullptr;
    }
    const nlohmann::json servers = serverAddresses(record);
    // Only a missing list ends here. An empty one passes and gives a tunnel without servers, for
    // callers that need just the device; setDnsForService then fails on it.
    if (servers.is_null()) {
        OM::Log(OM::LogWarning, "getVpnInterfaceInfo") << "Missing DNS configuration";
        return nullptr;
    }
    auto info = std::make_shared<VELNetworkInterfaceInfo>();
    info->interfaceName = device;
    info->serviceId = service->get<std::string>();
    info->dnsServers = stringList(servers);
    // One text that is no address rejects the whole record instead of being left out, so the
    // tunnel's servers are never applied in part.
    for (const std::string& server : info->dnsServers)
        if (!isAddress(server)) {
            OM::Log(OM::LogError, "getVpnInterfaceInfo") << "Invalid DNS server in the tunnel record";
            return nullptr;
        }
    return info;
}

// The device comes from the service's setup and, when that names none, from its IPv4 or other
// state entry. Servers are read from the state side only, so they are not the ones
// setDnsForService writes to the setup key. An empty server list is no failure, an unknown device
// is.
std::shared_ptr<VELNetworkInterfaceInfo> VELNetworkSetup::getInterfaceInfo(const std::string& serviceId) const
{
    if (serviceId.empty()) {
        OM::Log(OM::LogWarning, "getInterfaceInfo") << "Empty service id";
        return nullptr;
    }
    DynamicStore store(kStoreName, m_environment.store);
    auto info = std::make_shared<VELNetworkInterfaceInfo>();
    const std::string setupKey = DynamicStore::serviceInterfaceKey(serviceId);
    const nlohmann::json setup = store.copyValue(setupKey);
    info->name = stringValue(setup, "UserDefinedName");
    info->interfaceName = stringValue(setup, "DeviceName");
    info->serviceId = serviceId;
    if (info->interfaceName.empty()) {
        OM::Log(OM::LogDebug, "getInterfaceInfo") << setupKey << " no interface setup. checking state";
        info->interfaceName = stringValue(store.copyValue(DynamicStore::serviceStateKey(serviceId, false)), "InterfaceName");
    }
    if (info->interfaceName.empty()) {
        OM::Log(OM::LogWarning, "getInterfaceInfo") << "Can't resolve interface for service" << serviceId;
        return nullptr;
    }
    // The servers the network handed out, from the interface's DHCP lease.
    info->dnsServers = stringList(serverAddresses(store.copyValue(DynamicStore::serviceDnsKey(serviceId, false))));
    OM::Log(OM::LogDebug, "getInterfaceInfo") << info->name << " " << info->interfaceName
                                              << " dns:" << joined(info->dnsServers, ",");
    return info;
}

// Null covers both a failed read and an empty list, so setDnsForService goes on to the network's
// servers in either case. A non-null result holds at least one server.
std::shared_ptr<std::vector<std::string>> VELNetworkSetup::readPersistentDNSInfoForService(const std::string& serviceId) const
{
    DynamicStore store(kStoreName, m_environment.store);
    std::vector<std::string> servers;
    if (!store.persistentDnsServers(serviceId, servers)) {
        OM::Log(OM::LogWarning, "readPersistentDNSInfoForService") << "Failed to read system settings at resolv.conf";
        return nullptr;
    }
    if (servers.empty()) {
        OM::Log(OM::LogInfo, "readPersistentDNSInfoForService") << "No DNS for service:" << serviceId;
        return nullptr;
    }
    return std::make_shared<std::vector<std::string>>(std::move(servers));
}

// True means the service now has the wanted servers, whether or not anything was written;
// `changed` tells the two apart and is true only after a successful write. The method does not
// take m_setupMutex: setupNetwork calls it with the lock held, and the mutex is not recursive, so
// locking here would deadlock.
bool VELNetworkSetup::setDnsForService(const std::string& serviceId, bool& changed,
                                       const std::shared_ptr<VELNetworkInterfaceInfo>& tunnel)
{
    // Set first, so that every early return leaves the caller a defined value.
    changed = false;
    if (serviceId.empty())
        return false;
    DynamicStore store(kStoreName, m_environment.store);
    const nlohmann::json global = store.copyValue(DynamicStore::kGlobalDnsKey);
    const auto info = getInterfaceInfo(serviceId);
    if (!info) {
        OM::Log(OM::LogWarning, "setDnsForService") << "Unable to resolve service information with id:" << serviceId;
        return false;
    }
    const std::string setupKey = DynamicStore::serviceDnsKey(serviceId, true);
    const std::string stateKey = DynamicStore::serviceDnsKey(serviceId, false);
    nlohmann::json setup = store.copyValue(setupKey);
    const nlohmann::json state = store.copyValue(stateKey);
    if (!setup.is_object()) {
        OM::Log(OM::LogInfo, "setDnsForService") << "No DNS config:" << setupKey << ". Expecting DHCP config.";
        setup = nlohmann::json::object();
    }
    const auto persistent = readPersistentDNSInfoForService(serviceId);
    // The new entry starts as a copy of the global DNS dictionary: its other keys are carried
    // along and only ServerAddresses is replaced.
    nlohmann::json updated = global.is_object() ? global : nlohmann::json::object();
    OM::Log(OM::LogDebug, "setDnsForService")
        << "Global DNS:" << serverAddresses(global).dump() << " Setup DNS:" << serverAddresses(setup).dump()
        << " State DNS:" << serverAddresses(state).dump()
        << " OpenVPN DNS:" << (tunnel ? joined(tunnel->dnsServers, ", ") : std::string());

    std::vector<std::string> chosen;
    if (tunnel) {
        // A tunnel takes precedence even with an empty list. It does not fall through to the
        // user's or the network's servers; the call fails at the empty check below.
        chosen = tunnel->dnsServers;
    } else if (persistent) {
        OM::Log(OM::LogInfo, "setDnsForService") << "Restoring DNS settings from system defaults" << joined(*persistent, ",");
        chosen = *persistent;
    } else if (!info->dnsServers.empty()) {
        OM::Log(OM::LogInfo, "setDnsForService") << "No DNS in system defaults. Using network DNS.";
        chosen = info->dnsServers;
    } else {
        OM::Log(OM::LogInfo, "setDnsForService")
            << "No network DNS for interface: " << info->interfaceName << ", using " << stateKey;
        chosen = stringList(serverAddresses(store.copyValue(stateKey)));
        if (chosen.empty()) {
            OM::Log(OM::LogWarning, "setDnsForService") << "No DNS state";
            return false;
        }
    }
    updated["ServerAddresses"] = chosen;
    if (chosen.empty()) {
        OM::Log(OM::LogWarning, "setDnsForService") << "Unable to resolve valid new DNS configuration. current:"
                                                    << serverAddresses(global).dump() << " new:" << joined(chosen, ",");
        return false;
    }
    const nlohmann::json current = serverAddresses(setup);
    if (current.is_array() && stringList(current) == chosen && current.size() == chosen.size()) {
        OM::Log(OM::LogDebug, "setDnsForService") << "no change" << info->interfaceName;
        return true;
    }
    OM::Log(OM::LogInfo, "setDnsForService")
        << "updating" << info->interfaceName << serverAddresses(global).dump() << updated.dump();
    changed = store.setValue(setupKey, updated);
    if (!changed)
        OM::Log(OM::LogWarning, "setDnsForService") << "Failed to update DNS settings";
    return changed;
}

// The result speaks for the primary service, unless a different stored service had to be restored;
// then it speaks for that one.
bool VELNetworkSetup::setupNetwork(const std::shared_ptr<VELNetworkInterfaceInfo>& tunnel)
{
    std::lock_guard<std::mutex> lock(m_setupMutex);
    const char* mode = tunnel ? "for VPN" : "without VPN";
    OM::Log(OM::LogDebug, "setupNetwork") << "setupNetwork " << mode;
    DynamicStore store(kStoreName, m_environment.store);
    // Without a primary service this is "", and setDnsForService fails on it without writing.
    const std::string primary = stringValue(store.copyValue(DynamicStore::kGlobalIPv4StateKey), "PrimaryService");
    bool changed = false;
    bool result = setDnsForService(primary, changed, tunnel);
    VELSettingsDelegate* settings = m_environment.settings.get();
    if (tunnel) {
        if (!result)
            return false;
        // Stored only after the DNS was set, so a failed attempt does not leave behind a service
        // to restore.
        OM::Log(OM::LogInfo, "setupNetwork") << "Store service id for dns modification:" << primary;
        if (settings)
            settings->setString(kServiceIdKey, primary);
        // A change for the tunnel is flushed like any other (below).
    } else {
        // Without settings this is "", so the branches below that use `settings` run only when it
        // is not null.
        const std::string stored = settings ? VELSettingsDelegate::getString(*settings, kServiceIdKey, "") : "";
        if (stored.empty()) {
        } else if (stored == primary) {
            OM::Log(OM::LogInfo, "setupNetwork") << "Clear service id for dns modification";
            settings->setString(kServiceIdKey, "");
        } else {
            // The primary service moved while the tunnel was up. If the tunnel was set on A and B
            // is primary now, the call above dealt with B and this one gives A its own servers
            // back.
            OM::Log(OM::LogInfo, "setupNetwork") << "Restore DNS for stored service id:" << stored;
            bool storedChanged = false;
            const bool restored = setDnsForService(stored, storedChanged, nullptr);
            // Either service's change must lead to the flush below.
            changed = changed || storedChanged;
            if (restored) {
                OM::Log(OM::LogInfo, "setupNetwork") << "Clear service id for dns modification";
                settings->setString(kServiceIdKey, "");
                result = true;
            } else {
                // The stored id is kept, so the next call without a tunnel tries the restore
                // again.
                result = false;
            }
        }
    }
    // Flushed once, after both services are done, because cached answers may stem from the servers
    // just replaced. It also runs when the stored service failed but the primary one was changed.
    if (changed) {
        OM::Log(OM::LogInfo, "setupNetwork") << "setupNetwork " << mode << " completed ok";
        if (m_environment.flushDnsCache)
            m_environment.flushDnsCache();
    }
    return result;
}
