/*
 * Follows the tunnel from connect to disconnect: starting copies the protocol's addresses, opens
 * the route monitor and learns the interface name, and stopping ends the monitor. Route changes
 * arrive on the monitor's thread, pass through a chain of filters and end in at most one observer
 * call each. Separately, the routing check looks up two destinations and compares their routes
 * with the learned name. One process-wide lock guards the name, the addresses and the observer,
 * and slow questions to the helper or the protocol are asked without it.
 */
#include "engine/core/VELVpnStatusMonitor.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELSettingsKeys.h"
#include "engine/core/IVELVpnStatusMonitorObserver.h"
#include "engine/protocols/IVELServiceStateProvider.h"
#include "engine/protocols/IVELVpnProtocolBase.h"
#include "platform/route/RouteLookup.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <sstream>
#include <vector>

namespace {
// Linux's number for the main routing table; a route in another table is reported to the observer
// as scoped.
constexpr unsigned kMainRoutingTable = 254;

std::vector<std::string> splitDots(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, '.'))
        parts.push_back(part);
    // getline yields no empty last part, so "10.8.0." would give three parts; this adds the
    // fourth. An empty text gives no parts at all.
    if (!text.empty() && text.back() == '.')
        parts.emplace_back();
    return parts;
}

// The tunnel's own routes go through gateways in its private range.
bool sameSixteenBitPrefix(const std::string& a, const std::string& b)
{
    const auto left = splitDots(a);
    const auto right = splitDots(b);
    return left.size() == 4 && right.size() == 4 && left[0] == right[0] && left[1] == right[1];
}
} // namespace

std::recursive_mutex& VELVpnStatusMonitor::routingLock()
{
    // One lock shared by all monitors in the process. It is recursive because observers are called
    // with it held and may come back into interfaceName() or isVpnRoutingCorrect() on the same
    // thread.
    static std::recursive_mutex lock;
    return lock;
}

VELVpnStatusMonitor::VELVpnStatusMonitor(SettingsManager& settings, InterfaceNameSource interfaceName,
                                         RouteSource routeSource)
    : mSettings(settings), mInterfaceNameSource(std::move(interfaceName)), mRouteSource(routeSource)
{
}

VELVpnStatusMonitor::~VELVpnStatusMonitor()
{
    // The monitor's callbacks use this object, so its thread must end before the members go.
    stopMonitoring();
}

void VELVpnStatusMonitor::attach(IVELVpnStatusMonitorObserver* observer, IVELServiceStateProvider* stateProvider)
{
    std::lock_guard<std::recursive_mutex> lock(routingLock());
    mObserver = observer;
    mStateProvider = stateProvider;
}

std::string VELVpnStatusMonitor::interfaceName() const
{
    std::lock_guard<std::recursive_mutex> lock(routingLock());
    return mInterfaceName;
}

bool VELVpnStatusMonitor::isRouteToInterface(const std::string& destination, const std::string& interfaceName,
                                             bool ipv6)
{
    return RouteLookup::isRouteToInterface(destination, interfaceName, ipv6);
}

void VELVpnStatusMonitor::refreshTunnelAddresses()
{
    IVELServiceStateProvider* state = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(routingLock());
        // Only the pointer is read under the lock; the protocol is asked after its release, so a
        // slow answer does not hold up the monitor thread.
        state = mStateProvider;
    }
    std::string publicAddress;
    std::string privateAddress;
    if (state)
        state->currentVpnProtocol().getVpnAddressDetails(publicAddress, privateAddress);
    std::lock_guard<std::recursive_mutex> lock(routingLock());
    // Both are replaced under one lock, so a route change never sees an old address beside a new
    // one. Without a state provider both become empty, which switches off the two address filters.
    mPublicAddress = publicAddress;
    mPrivateAddress = privateAddress;
}

bool VELVpnStatusMonitor::learnInterfaceName()
{
    // Asked outside the routing lock: the helper's answer may take its
    // whole bounded wait, and the monitor thread takes that lock.
    const std::string name = mInterfaceNameSource ? mInterfaceNameSource() : std::string();
    std::lock_guard<std::recursive_mutex> lock(routingLock());
    // An empty answer also replaces a name known before, so a stale interface is not checked.
    mInterfaceName = name;
    if (name.empty()) {
        OMLOG(OM::LogWarning) << "Could not find interface name";
        return false;
    }
    OMLOG(OM::LogDebug) << "Current interface name:" << name;
    return true;
}

bool VELVpnStatusMonitor::isVpnRoutingCorrect()
{
    // Monitoring without a name: the helper may know it by now.
    if (mMonitoring && interfaceName().empty())
        learnInterfaceName();
    std::lock_guard<std::recursive_mutex> lock(routingLock());
    if (mInterfaceName.empty()) {
        OMLOG(OM::LogDebug) << "Cannot check routing without interface name";
        // An unknown name counts as correct, unlike a failed look-up below: there is nothing to
        // compare the route with.
        return true;
    }
    const std::string v4 = mSettings.getStringValue(VELSettingsKeys::kRouteCheckDestinationIPv4, kDefaultDestinationIPv4);
    if (!isRouteToInterface(v4, mInterfaceName, false)) {
        OMLOG(OM::LogInfo) << "IPv4 traffic not routed to tunnel";
        return false;
    }
    const std::string v6 = mSettings.getStringValue(VELSettingsKeys::kRouteCheckDestinationIPv6, kDefaultDestinationIPv6);
    // Both families must pass, so IPv4 in the tunnel does not make up for IPv6 going past it.
    if (!isRouteToInterface(v6, mInterfaceName, true)) {
        OMLOG(OM::LogInfo) << "IPv6 traffic not routed to tunnel";
        return false;
    }
    return true;
}

void VELVpnStatusMonitor::startMonitoring()
{
    OMLOG(OM::LogDebug) << "start vpn status monitoring";
    // Also on a re-entry into connected: the tunnel may have new addresses.
    refreshTunnelAddresses();
    // Monitoring without a name goes on, so that the helper is asked again; a route monitor that
    // still runs is kept.
    if (mMonitoring && !interfaceName().empty()) {
        OMLOG(OM::LogDebug) << "Already monitoring";
        return;
    }
    // The route monitor subscribes before the helper is asked for the name:
    // that answer may take the helper's whole bounded wait, and a route
    // change meanwhile (the client already heard "connected") would be lost.
    if (mRouteSource == RouteSource::None) {
        OMLOG(OM::LogDebug) << "Route changes come from the owner";
    } else if (mRouteMonitor && mRouteMonitor->isRunning()) {
        OMLOG(OM::LogDebug) << "Monitoring thread exists already, ignore";
    } else {
        // Started also without an interface name: a default route that
        // comes back must be seen, whatever the helper knows.
        mRouteMonitor = std::make_unique<RouteMonitor>();
        const bool started = mRouteMonitor->start([this](const RouteMonitor::Change& change) { handleRouteChange(change); },
                                                  [this] {
                                                      // Lost change messages: re-check everything.
                                                      std::lock_guard<std::recursive_mutex> lock(routingLock());
                                                      // The same conditions as for a single change,
                                                      // checked under the lock so that attach cannot swap
                                                      // the observer during the call.
                                                      if (mObserver && mStateProvider && mStateProvider->isVpnConnected())
                                                          mObserver->checkRoutesAsync();
                                                  });
        if (!started) {
            OM::Log(OM::LogWarning, "doRouteMonitoring") << "Could not open route monitoring socket, errno:" << errno;
            mRouteMonitor.reset();
        }
    }
    learnInterfaceName();
    // As with a monitor thread that ended on its own, a failed start stays
    // "monitoring" until stopMonitoring, so the route checks keep running.
    OMLOG(OM::LogInfo) << "Route monitor started succeeded:" << (mRouteMonitor ? "yes" : "no");
    // On a first start this is set last, so a routing check meanwhile does not put the same
    // question to the helper.
    mMonitoring = true;
}

void VELVpnStatusMonitor::stopMonitoring()
{
    OMLOG(OM::LogDebug) << "stop vpn status monitoring";
    mMonitoring = false;
    if (mRouteMonitor) {
        OMLOG(OM::LogDebug) << "Waiting monitoring thread";
        // Must be called without the routing lock: the thread takes that lock for each change, and
        // each side would wait for the other.
        mRouteMonitor->stop();
        OMLOG(OM::LogDebug) << "Thread wait completed";
        mRouteMonitor.reset();
    }
    OMLOG(OM::LogDebug) << "returned";
}

// The filters run from cheap to specific: own changes, missing observer, shutdown, no connection,
// then the route itself. A route that cannot be reported as an IPv4 gateway still triggers a full
// check instead of being lost.
void VELVpnStatusMonitor::handleRouteChange(const RouteMonitor::Change& change)
{
    if (change.ownProcess)
        return;
    std::lock_guard<std::recursive_mutex> lock(routingLock());
    const std::string& publicAddress = mPublicAddress;
    const std::string& privateAddress = mPrivateAddress;
    if (!mObserver || !mStateProvider)
        return;
    if (mStateProvider->isShuttingDown()) {
        OM::Log(OM::LogDebug, "handleRouteMonitorMessage") << "Shutting down, ignore";
        return;
    }
    if (!mStateProvider->isVpnConnected()) {
        OM::Log(OM::LogDebug, "handleRouteMonitorMessage") << "Not Connected, ignore";
        return;
    }
    OM::Log(OM::LogDebug, "getSockAddrDetails") << "flags:" << change.flags;
    if (change.gateway.empty()) {
        OM::Log(OM::LogDebug, "getSockAddrDetails") << "Not a gateway";
        mObserver->checkRoutesAsync();
        return;
    }
    if (change.family != AF_INET) {
        mObserver->checkRoutesAsync();
        return;
    }
    OM::Log(OM::LogDebug, "getSockAddrDetails")
        << "got address details, gw:" << change.gateway << ", dst:" << change.destination;
    if (!change.destination.empty() && !publicAddress.empty() && change.destination == publicAddress) {
        OM::Log(OM::LogDebug, "handleRouteMonitorMessage")
            << "Ignore, VPN public IP as destination, addr:" << change.destination;
        return;
    }
    if (!privateAddress.empty() && sameSixteenBitPrefix(change.gateway, privateAddress)) {
        OM::Log(OM::LogDebug, "handleRouteMonitorMessage") << "Ignore, VPN private address range, addr:" << change.gateway;
        return;
    }
    const bool scoped = change.table != kMainRoutingTable;
    // The observer gets the gateway itself: openvpn is told which gateway to
    // route its server through.
    in_addr gateway{};
    if (inet_pton(AF_INET, change.gateway.c_str(), &gateway) != 1) {
        mObserver->checkRoutesAsync();
        return;
    }
    const uint64_t gatewayAddress = ntohl(gateway.s_addr);
    if (change.added) {
        OM::Log(OM::LogDebug, "handleRouteMonitorMessage") << "gatewayAdded:" << change.gateway;
        mObserver->gatewayAdded(gatewayAddress, scoped);
    } else {
        OM::Log(OM::LogDebug, "handleRouteMonitorMessage") << "gatewayRemoved:" << change.gateway;
        mObserver->gatewayRemoved(gatewayAddress, scoped);
    }
}
