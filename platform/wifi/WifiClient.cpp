/*
 * Asks NetworkManager over the system bus for the Wi-Fi interface and SSID in use, filling a
 * WifiStatus step by step. Requests go through callService; property wraps it for a property read
 * and leaves the reply at the value, from which the typed readers copy their result.
 * WifiClient::current reads the active connections, then the devices, then the chosen connection's
 * access point, and returns what it has at the first step that cannot go on. Nothing is kept
 * between reads.
 */
#include "platform/wifi/WifiClient.h"

#include "platform/systembus/SystemBus.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManager = "org.freedesktop.NetworkManager";
constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char* kActiveConnection = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
constexpr uint32_t kDeviceTypeWifi = 2;
constexpr const char* kWifiConnectionType = "802-11-wireless";

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// A call to NetworkManager that never starts it (a host without it is asked
// nothing more), with `append` adding the arguments.
template <typename Append>
Message callService(sd_bus* bus, const char* path, const char* interface, const char* member, Append append)
{
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, kService, path, interface, member);
    // Owned before r is looked at, so each return below releases the message; on a failed creation
    // the pointer is null and the deleter isn't run.
    Message owned(call);
    if (r >= 0)
        r = sd_bus_message_set_auto_start(call, 0);
    if (r >= 0)
        r = append(call);
    if (r < 0)
        return nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // A time-out of 0 means the connection's own method call limit. An error reply also comes back
    // as a negative result, so an absent service, object or property all end as a null Message.
    r = sd_bus_call(bus, call, 0, &error, &reply);
    sd_bus_error_free(&error);
    return r < 0 ? nullptr : Message(reply);
}

// A property's value, entered: the reply stands at the variant's contents.
Message property(sd_bus* bus, const char* path, const char* interface, const char* name, const char* signature)
{
    Message reply = callService(bus, path, "org.freedesktop.DBus.Properties", "Get", [&](sd_bus_message* call) {
        return sd_bus_message_append(call, "ss", interface, name);
    });
    // Entering fails when the variant holds another type than `signature`, so a property of an
    // unexpected type counts as missing.
    if (!reply || sd_bus_message_enter_container(reply.get(), 'v', signature) <= 0)
        return nullptr;
    return reply;
}

// Appends to `paths`. An empty array is a success that adds nothing; a read error returns false
// but leaves the paths read before it.
bool readPaths(sd_bus_message* message, std::vector<std::string>& paths)
{
    if (sd_bus_message_enter_container(message, 'a', "o") <= 0)
        return false;
    const char* path = nullptr;
    int r;
    // The string belongs to the message, so it is copied before the message goes.
    while ((r = sd_bus_message_read(message, "o", &path)) > 0)
        paths.emplace_back(path);
    return r == 0;
}

bool pathsProperty(sd_bus* bus, const char* path, const char* interface, const char* name,
                   std::vector<std::string>& paths)
{
    Message value = property(bus, path, interface, name, "ao");
    return value && readPaths(value.get(), paths);
}

// `signature` must be "s" or "o": its first character is the type read, and both store a char
// pointer. On failure `text` keeps its old value.
bool textProperty(sd_bus* bus, const char* path, const char* interface, const char* name, const char* signature,
                  std::string& text)
{
    Message value = property(bus, path, interface, name, signature);
    const char* read = nullptr;
    if (!value || sd_bus_message_read_basic(value.get(), signature[0], &read) <= 0 || !read)
        return false;
    text = read;
    return true;
}

bool isWifiDevice(sd_bus* bus, const std::string& device)
{
    Message value = property(bus, device.c_str(), kDevice, "DeviceType", "u");
    uint32_t type = 0;
    return value && sd_bus_message_read_basic(value.get(), 'u', &type) > 0 && type == kDeviceTypeWifi;
}

// "/" is the object path that stands for no object. The SSID is copied by length, so the bytes 41
// 00 42 give a string of size 3.
bool ssidOf(sd_bus* bus, const std::string& accessPoint, std::string& ssid)
{
    if (accessPoint.empty() || accessPoint == "/")
        return false;
    Message value = property(bus, accessPoint.c_str(), kAccessPoint, "Ssid", "ay");
    const void* data = nullptr;
    size_t size = 0;
    if (!value || sd_bus_message_read_array(value.get(), 'y', &data, &size) < 0 || size == 0)
        return false;
    ssid.assign(static_cast<const char*>(data), size);
    return true;
}

} // namespace

WifiStatus WifiClient::current()
{
    WifiStatus status;
    sd_bus* opened = nullptr;
    if (SystemBus::open(&opened, kCallTimeoutUsec) < 0)
        return status;
    Bus bus(opened);

    std::vector<std::string> active;
    // Doubles as the test for NetworkManager: with nothing active it still answers, with an empty
    // list, and haveClient becomes true.
    if (!pathsProperty(bus.get(), kManagerPath, kManager, "ActiveConnections", active))
        return status;
    status.haveClient = true;

    std::vector<std::string> devices;
    Message listed = callService(bus.get(), kManagerPath, kManager, "GetDevices", [](sd_bus_message*) { return 0; });
    if (!listed || !readPaths(listed.get(), devices))
        return status;
    std::vector<std::string> wifiDevices;
    for (const auto& device : devices)
        if (isWifiDevice(bus.get(), device))
            wifiDevices.push_back(device);
    if (wifiDevices.empty())
        return status;

    // The device and access point of the first active Wi-Fi connection.
    std::string chosen = wifiDevices.front();
    std::string accessPoint;
    for (const auto& connection : active) {
        std::string type;
        std::vector<std::string> connectionDevices;
        if (!textProperty(bus.get(), connection.c_str(), kActiveConnection, "Type", "s", type)
            || type != kWifiConnectionType
            || !pathsProperty(bus.get(), connection.c_str(), kActiveConnection, "Devices", connectionDevices))
            continue;
        // Picks the connection's first device that is also in wifiDevices, so `chosen` is a device
        // whose type was checked.
        const auto device = std::find_first_of(connectionDevices.begin(), connectionDevices.end(),
                                               wifiDevices.begin(), wifiDevices.end());
        if (device == connectionDevices.end())
            continue;
        chosen = *device;
        // The result may be ignored: on failure accessPoint stays empty, and ssidOf then reports
        // no SSID.
        textProperty(bus.get(), connection.c_str(), kActiveConnection, "SpecificObject", "o", accessPoint);
        break;
    }
    if (!textProperty(bus.get(), chosen.c_str(), kDevice, "Interface", "s", status.interfaceName)
        || status.interfaceName.empty())
        return status;
    status.haveInterface = true;
    status.haveSsid = ssidOf(bus.get(), accessPoint, status.ssid);
    return status;
}
