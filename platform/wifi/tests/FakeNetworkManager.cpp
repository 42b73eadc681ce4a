// A stand-in for NetworkManager on a private test bus: owns its name and
// serves the few objects a reader of the current Wi-Fi network looks at
// (the manager's devices and active connections, each device's type and
// interface, each active connection's type, devices and access point, each
// access point's SSID). The host's state comes from the command line, in
// order:
//   --ethernet <iface>           a wired device on an active wired connection
//   --wifi <iface>               a Wi-Fi device on no network
//   --wifi <iface>=<ssid>        a Wi-Fi device on an active connection to an
//                                access point with that SSID
//   --wifi-hex <iface>=<hex>     the same, the SSID given as hexadecimal bytes
// Prints "ready" once it owns the name; ends when the bus goes away.
#include "tests/support/BusServiceLoop.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// The SSID is kept as bytes, since it may hold a NUL or be no valid text.
struct AccessPoint {
    std::string path;
    std::vector<uint8_t> ssid;
};
struct Device {
    std::string path;
    std::string interface;
    uint32_t type = 0;
};
// accessPoint starts as "/" because the property is sent as an object path, for which an empty
// string isn't valid; a wired connection keeps it.
struct ActiveConnection {
    std::string path;
    std::string type;
    std::string device;
    std::string accessPoint = "/";
};
// The addresses of the host and its elements are given to sd-bus as handler data, so the host has
// to outlive the serving and its elements must stay where they are. Adding at the end of a deque
// doesn't move those already in it.
struct Host {
    std::deque<Device> devices;
    std::deque<ActiveConnection> active;
    std::deque<AccessPoint> accessPoints;
};

// Writes one "ao" value. No paths give an empty array, still a valid answer; the first failing
// append ends the loop and its error is returned.
int appendPaths(sd_bus_message* reply, const std::vector<std::string>& paths)
{
    int r = sd_bus_message_open_container(reply, 'a', "o");
    for (size_t i = 0; r >= 0 && i < paths.size(); ++i)
        r = sd_bus_message_append(reply, "o", paths[i].c_str());
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

std::vector<std::string> devicePaths(const Host& host)
{
    std::vector<std::string> paths;
    for (const auto& d : host.devices)
        paths.push_back(d.path);
    return paths;
}

// `data` is the Host registered with the manager's table. The reply is released on success and
// failure alike, as sending takes a reference of its own; a negative result makes sd-bus answer
// the caller with an error.
int getDevices(sd_bus_message* call, void* data, sd_bus_error*)
{
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0)
        r = appendPaths(reply, devicePaths(*static_cast<Host*>(data)));
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// A property getter, like those below: sd-bus has already opened the reply's variant, so only the
// bare value is appended, and its type must match the signature in the table.
int activeConnections(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                      sd_bus_error*)
{
    std::vector<std::string> paths;
    for (const auto& c : static_cast<Host*>(data)->active)
        paths.push_back(c.path);
    return appendPaths(reply, paths);
}

int deviceInterface(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*)
{
    return sd_bus_message_append(reply, "s", static_cast<Device*>(data)->interface.c_str());
}

int deviceType(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*)
{
    return sd_bus_message_append(reply, "u", static_cast<Device*>(data)->type);
}

int connectionType(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*)
{
    return sd_bus_message_append(reply, "s", static_cast<ActiveConnection*>(data)->type.c_str());
}

// The property is a list although a connection here has exactly one device.
int connectionDevices(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                      sd_bus_error*)
{
    return appendPaths(reply, {static_cast<ActiveConnection*>(data)->device});
}

int connectionAccessPoint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data,
                          sd_bus_error*)
{
    return sd_bus_message_append(reply, "o", static_cast<ActiveConnection*>(data)->accessPoint.c_str());
}

// Sent by length, so NUL bytes survive and an empty SSID becomes an empty array.
int accessPointSsid(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* data, sd_bus_error*)
{
    const auto& ssid = static_cast<AccessPoint*>(data)->ssid;
    return sd_bus_message_append_array(reply, 'y', ssid.data(), ssid.size());
}

// Offset 0 in these tables passes the pointer given at registration on to the handlers unchanged.
// Each table must therefore be registered with the type its handlers cast to: Host here, then
// Device, ActiveConnection and AccessPoint.
const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetDevices", "", "ao", getDevices, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("ActiveConnections", "ao", activeConnections, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kDevice[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Interface", "s", deviceInterface, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("DeviceType", "u", deviceType, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kActive[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Type", "s", connectionType, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Devices", "ao", connectionDevices, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("SpecificObject", "o", connectionAccessPoint, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kAccessPoint[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Ssid", "ay", accessPointSsid, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// Two digits make one byte: "fffe41" gives ff, fe, 41. An odd length is refused, as is a pair that
// strtol doesn't read to its end. An empty string succeeds with no bytes, which is how an access
// point with an empty SSID is made.
bool fromHex(const std::string& hex, std::vector<uint8_t>& bytes)
{
    if (hex.size() % 2)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (!end || *end)
            return false;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// A null `ssid` means no access point; a pointer to an empty one still makes an access point.
// Paths are numbered from the list sizes: after one wired connection, the first Wi-Fi one is
// ActiveConnection/2 but uses AccessPoint/1.
void addActive(Host& host, const Device& device, const char* type, const std::vector<uint8_t>* ssid)
{
    ActiveConnection connection;
    connection.path = "/org/freedesktop/NetworkManager/ActiveConnection/" + std::to_string(host.active.size() + 1);
    connection.type = type;
    connection.device = device.path;
    if (ssid) {
        AccessPoint ap;
        ap.path = "/org/freedesktop/NetworkManager/AccessPoint/" + std::to_string(host.accessPoints.size() + 1);
        ap.ssid = *ssid;
        host.accessPoints.push_back(ap);
        connection.accessPoint = ap.path;
    }
    host.active.push_back(connection);
}

bool parse(int argc, char** argv, Host& host)
{
    // Takes the arguments in pairs; an option left without its value ends the loop and is caught
    // by the return below.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        std::string value = argv[i + 1];
        Device device;
        device.path = "/org/freedesktop/NetworkManager/Devices/" + std::to_string(host.devices.size() + 1);
        // Only the first '=' splits, so "wlan0=a=b" names the SSID "a=b". Without one, substr
        // takes the whole value as the interface.
        const auto eq = value.find('=');
        device.interface = value.substr(0, eq);
        if (option == "--ethernet") {
            device.type = 1;
            host.devices.push_back(device);
            addActive(host, device, "802-3-ethernet", nullptr);
            continue;
        }
        if (option != "--wifi" && option != "--wifi-hex")
            return false;
        device.type = 2;
        host.devices.push_back(device);
        // No '=' leaves the device without a connection, whereas "wlan0=" goes on and gets one
        // with an empty SSID.
        if (eq == std::string::npos)
            continue;
        std::vector<uint8_t> ssid;
        const std::string name = value.substr(eq + 1);
        if (option == "--wifi")
            ssid.assign(name.begin(), name.end());
        else if (!fromHex(name, ssid))
            return false;
        addActive(host, device, "802-11-wireless", &ssid);
    }
    // The program's name plus whole pairs is an odd count: with argc 4 the last option has no
    // value, and the parse fails.
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char** argv)
{
    Host host;
    if (!parse(argc, argv, host)) {
        std::fprintf(stderr, "usage: see the comment at the top of the source\n");
        return 2;
    }
    sd_bus* bus = nullptr;
    // sd-bus takes the address from DBUS_SYSTEM_BUS_ADDRESS when that is set, which is how a test
    // points this process at its private bus.
    int r = sd_bus_open_system(&bus);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
                                     kManager, &host);
    // By reference, since the element's own address is registered. Once r is negative the
    // remaining registrations are skipped, and the error reaches serveBusName.
    for (auto& device : host.devices)
        if (r >= 0)
            r = sd_bus_add_object_vtable(bus, nullptr, device.path.c_str(), "org.freedesktop.NetworkManager.Device",
                                         kDevice, &device);
    for (auto& connection : host.active)
        if (r >= 0)
            r = sd_bus_add_object_vtable(bus, nullptr, connection.path.c_str(),
                                         "org.freedesktop.NetworkManager.Connection.Active", kActive, &connection);
    for (auto& ap : host.accessPoints)
        if (r >= 0)
            r = sd_bus_add_object_vtable(bus, nullptr, ap.path.c_str(), "org.freedesktop.NetworkManager.AccessPoint",
                                         kAccessPoint, &ap);
    return testsupport::serveBusName(bus, r, "org.freedesktop.NetworkManager", "fake NetworkManager");
}
