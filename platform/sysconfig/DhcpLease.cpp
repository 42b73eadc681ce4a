#include "platform/sysconfig/DhcpLease.h"
#include "platform/sysconfig/AddressText.h"

#include "platform/paths/OmPaths.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <fstream>
#include <sstream>

namespace OM {

namespace {

std::vector<std::string> addresses(const std::string& list, const char* separators)
{
    std::vector<std::string> found;
    std::string item;
    auto flush = [&] {
        if (isAddressText(item))
            found.push_back(item);
        item.clear();
    };
    for (char c : list) {
        if (std::string(separators).find(c) != std::string::npos)
            flush();
        else
            item += c;
    }
    flush();
    return found;
}

bool readFile(const std::string& path, std::string& text)
{
    std::ifstream file(path);
    if (!file)
        return false;
    std::ostringstream buffer;
    buffer << file.rdbuf();
    text = buffer.str();
    return true;
}

// dhclient: "lease { interface "eth0"; option routers 10.0.0.1; option
// domain-name-servers 10.0.0.53, 10.0.0.54; ... }", newest last.
bool readDhclient(const std::string& path, const std::string& interfaceName, DhcpLease& lease)
{
    std::string text;
    if (!readFile(path, text))
        return false;
    bool found = false;
    size_t at = 0;
    while ((at = text.find("lease {", at)) != std::string::npos) {
        const size_t end = text.find('}', at);
        const std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end;
        if (block.find("interface \"" + interfaceName + "\";") == std::string::npos)
            continue;
        DhcpLease candidate;
        std::istringstream lines(block);
        for (std::string line; std::getline(lines, line, ';');) {
            std::istringstream words(line);
            std::string option, name;
            words >> option >> name;
            if (option != "option")
                continue;
            std::string rest;
            std::getline(words, rest);
            if (name == "routers") {
                const auto routers = addresses(rest, " ,\t\n");
                candidate.router = routers.empty() ? "" : routers.front();
            } else if (name == "domain-name-servers") {
                candidate.dnsServers = addresses(rest, " ,\t\n");
            }
        }
        lease = candidate;
        found = true;
    }
    return found;
}

// systemd-networkd: KEY=value lines; ROUTER and DNS hold blank-separated lists.
bool readNetworkd(const std::string& path, DhcpLease& lease)
{
    std::string text;
    if (!readFile(path, text))
        return false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ROUTER=", 0) == 0) {
            const auto routers = addresses(line.substr(7), " ");
            lease.router = routers.empty() ? "" : routers.front();
        } else if (line.rfind("DNS=", 0) == 0) {
            lease.dnsServers = addresses(line.substr(4), " ");
        }
    }
    return true;
}

} // namespace

bool DhcpLease::read(const std::string& interfaceName, DhcpLease& lease)
{
    lease = DhcpLease();
    if (interfaceName.empty() || interfaceName.find('/') != std::string::npos || interfaceName.find('"') != std::string::npos)
        return false;
    if (readDhclient(OmPaths::underRoot("/var/lib/dhcp/dhclient." + interfaceName + ".leases"), interfaceName, lease)
        || readDhclient(OmPaths::underRoot("/var/lib/dhcp/dhclient.leases"), interfaceName, lease))
        return true;
    const unsigned index = if_nametoindex(interfaceName.c_str());
    return index != 0 && readNetworkd(OmPaths::underRoot("/run/systemd/netif/leases/" + std::to_string(index)), lease);
}

} // namespace OM
