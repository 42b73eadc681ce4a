// Network list, trusted-network blob and address list, with the dynamic
// store and Wi-Fi client as fakes and the blobs written by python3.
#include "engine/uiipc/network/VELNetworkInfoHelperEngine.h"
#include "engine/uiipc/network/VELNetworkInfoProvider.h"
#include "tests/support/Subprocess.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using json = nlohmann::json;
using NetInfoList = VELNetworkInfoHelper::NetInfoList;

namespace {

// Writes a blob with python's struct module: {"magic", "version", "count",
// "entries": [[signature, adapter, name, extra, trusted, type]], "tail": hex}.
std::vector<uint8_t> pythonBlob(const json& spec)
{
    // Texts go out as UTF-16BE behind a four-byte big-endian length that counts bytes, not
    // characters: "eth0" becomes 00000008 and eight bytes. "count" may differ from the number of
    // entries, and "tail" appends raw bytes, so damaged blobs can be made as easily as good ones.
    static const char* script = R"(
import json, struct, sys
s = json.load(sys.stdin)
def text(t):
    b = t.encode('utf-16-be')
    return struct.pack('>I', len(b)) + b
out = struct.pack('>IIi', s['magic'], s['version'], s.get('count', len(s['entries'])))
for sig, adapter, name, extra, trusted, kind in s['entries']:
    out += text(sig) + text(adapter) + text(name) + text(extra) + struct.pack('>Bi', trusted, kind)
out += bytes.fromhex(s.get('tail', ''))
sys.stdout.write(out.hex())
)";
    auto r = testsupport::run({"/usr/bin/python3", "-c", script}, spec.dump());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> bytes;
    // Takes two hex digits per byte; the bound i + 1 keeps substr from reading half a pair.
    for (size_t i = 0; i + 1 < r.out.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(r.out.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A host with an Ethernet service, a Wi-Fi service, a service without a
// network signature and one without IPv4 state.
json fakeHost()
{
    // S1 and S2 are complete and are the two networks the list tests expect. S3 has an address but
    // no signature, S4 a device but no state, and S5 a state but no device, so each of them lacks
    // something different.
    return {
        {"Setup:/Network/Global/IPv4", {{"ServiceOrder", {"S1", "S2", "S3", "S4", "S5"}}}},
        {"Setup:/Network/Service/S1/Interface", {{"DeviceName", "eth0"}, {"UserDefinedName", "Ethernet"}}},
        {"State:/Network/Service/S1/IPv4", {{"Addresses", {"10.0.0.5"}}, {"Router", "10.0.0.1"},
                                            {"ARPResolvedHardwareAddress", "02:00:00:00:00:01"},
                                            {"NetworkSignature", "IPv4.Router=10.0.0.1"}}},
        {"State:/Network/Service/S1/IPv6", {{"Addresses", {"FE80::1", "fd00::5"}}}},
        {"Setup:/Network/Service/S2/Interface", {{"DeviceName", "wlan0"}, {"UserDefinedName", "Wi-Fi"}}},
        {"State:/Network/Service/S2/IPv4", {{"Addresses", {"192.168.1.9"}}, {"Router", "192.168.1.1"},
                                            {"NetworkSignature", "IPv4.Router=192.168.1.1"}}},
        {"Setup:/Network/Service/S3/Interface", {{"DeviceName", "eth1"}, {"UserDefinedName", "Lab"}}},
        {"State:/Network/Service/S3/IPv4", {{"Addresses", {"169.254.3.3"}}}},
        {"Setup:/Network/Service/S4/Interface", {{"DeviceName", "eth2"}}},
        {"State:/Network/Service/S5/IPv4", {{"Addresses", {"10.9.9.9"}}, {"NetworkSignature", "x"}}},
    };
}

// Builds a provider on fakes that capture their data by value, so it does not depend on the
// arguments staying alive. With wifi false the three flags are cleared while the interface name
// and SSID stay filled in, which means the flags alone have to keep the name out of the list.
VELNetworkInfoProvider provider(const json& host, std::vector<uint8_t> blob, bool wifi = true,
                                const std::string& ssid = "Home")
{
    VELNetworkInfoProvider::Seams seams;
    seams.openStore = [host](const std::string&) {
        // An absent key gives a null json, as the StoreReader contract asks.
        return [host](const std::string& key) { return host.contains(key) ? host[key] : json(); };
    };
    seams.wifi = [wifi, ssid] {
        VELNetworkInfoProvider::WifiState state;
        state.haveClient = state.haveInterface = state.haveSsid = wifi;
        state.interfaceName = "wlan0";
        state.ssid = ssid;
        return state;
    };
    seams.trustedBlob = [blob] { return blob; };
    return VELNetworkInfoProvider(seams);
}

// The fields of one list entry that the tests compare. In the expected data type 0 goes with the
// Wi-Fi network and type 1 with the others.
struct Expect {
    std::string id;
    bool trusted;
    bool connected;
    int type;
    std::string displayName;
    std::string extraInfo;
};

void expectList(const NetInfoList& list, const std::vector<Expect>& expected)
{
    // A fatal failure leaves only this helper, so the loop cannot index past the shorter list, and
    // the caller carries on with its next row.
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i]->getId(), expected[i].id);
        EXPECT_EQ(list[i]->trusted, expected[i].trusted);
        EXPECT_EQ(list[i]->connected, expected[i].connected);
        EXPECT_EQ(list[i]->networkType, expected[i].type);
        EXPECT_EQ(list[i]->displayName, expected[i].displayName);
        EXPECT_EQ(list[i]->extraInfo, expected[i].extraInfo);
    }
}

const Expect kEth{"IPv4.Router=10.0.0.1eth0", false, true, 1, "Ethernet", "02:00:00:00:00:01 (10.0.0.1)"};
// For Wi-Fi the SSID stands between signature and device in the id and replaces the service's own
// name "Wi-Fi" for display. S2 has no resolved hardware address, so only the router is shown.
const Expect kWifi{"IPv4.Router=192.168.1.1Homewlan0", false, true, 0, "Home", "(192.168.1.1)"};

TEST(NetworkInfoTest, FillNetworksMergesTrustedNetworks)
{
    // The value the reader accepts; the "wrong magic" row adds one and expects the whole blob to
    // be ignored.
    const uint32_t magic = 46226799;
    struct Row { const char* name; json blob; std::vector<Expect> expected; };
    // Takes its argument by value, so the shared constants stay unchanged. Only the flag differs:
    // a present network keeps the host's display name even though the blob calls it "old".
    auto trusted = [](Expect e) { e.trusted = true; return e; };
    const Row rows[] = {
        {"no setting", nullptr, {kEth, kWifi}},
        {"trusted and present",
         {{"magic", magic}, {"version", 100}, {"entries", {{"IPv4.Router=10.0.0.1", "eth0", "old", "", 1, 1}}}},
         {trusted(kEth), kWifi}},
        {"trusted and absent, plus the Wi-Fi network seen on another device",
         {{"magic", magic}, {"version", 100}, {"entries", {
             {"IPv4.Router=172.16.0.1", "eth7", "Office", "aa (172.16.0.1)", 1, 1},
             {"IPv4.Router=192.168.1.1Home", "wlan9", "Home", "", 1, 0}}}},
         {kEth, kWifi,
          {"IPv4.Router=172.16.0.1eth7", true, false, 1, "Office", "aa (172.16.0.1)"},
          {"IPv4.Router=192.168.1.1Homewlan9", true, false, 0, "Home", ""}}},
        {"version 0 is read normally",
         {{"magic", magic}, {"version", 0}, {"entries", {{"IPv4.Router=192.168.1.1Home", "wlan0", "", "", 1, 0}}}},
         {kEth, trusted(kWifi)}},
        {"wrong magic",
         {{"magic", magic + 1}, {"version", 100}, {"entries", {{"IPv4.Router=10.0.0.1", "eth0", "", "", 1, 1}}}},
         {kEth, kWifi}},
        {"count beyond the data stops at its end",
         {{"magic", magic}, {"version", 100}, {"count", 5}, {"entries", {{"sig", "tun0", "T", "", 1, 1}}}},
         {kEth, kWifi, {"sigtun0", true, false, 1, "T", ""}}},
        {"odd string length empties that text only",
         {{"magic", magic}, {"version", 100}, {"count", 1}, {"entries", json::array()},
          // signature with L=3 (3 bytes skipped), then adapter "e", two empty texts, flag, type 1
          {"tail", "00000003616263" "000000020065" "00000000" "00000000" "01" "00000001"}},
         {kEth, kWifi, {"e", true, false, 1, "", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A null spec stands for a missing setting and yields zero bytes, not a blob with zero
        // entries.
        std::vector<uint8_t> blob = row.blob.is_null() ? std::vector<uint8_t>() : pythonBlob(row.blob);
        expectList(provider(fakeHost(), blob).fillNetworks(), row.expected);
    }
}

// Without a Wi-Fi name that is text, the Wi-Fi service is listed as any
// other: a name of bytes that are not UTF-8, or with a NUL inside, is no
// name a user could recognise and would corrupt the texts it is put into.
TEST(NetworkInfoTest, WithoutWifiEveryServiceKeepsItsOwnData)
{
    struct Row {
        const char* name;
        bool wifi;
        std::string ssid;
    };
    // The last three rows report a Wi-Fi network with all flags set, so only the content of the
    // name can disqualify it. The NUL row passes the length 3 explicitly, because a plain literal
    // would end at the NUL and leave the valid name "A".
    const Row rows[] = {
        {"no Wi-Fi network", false, "Home"},
        {"name that is not UTF-8", true, "\xff\xfe" "A"},
        {"name cut short inside a character", true, "Caf\xc3"},
        {"name with a NUL", true, std::string("A\0B", 3)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NetInfoList list = provider(fakeHost(), {}, row.wifi, row.ssid).fillNetworks();
        // The fallback shows in three places: no SSID in the id, type 1 instead of 0, and the
        // service's own name for display.
        expectList(list, {kEth, {"IPv4.Router=192.168.1.1wlan0", false, true, 1, "Wi-Fi", "(192.168.1.1)"}});
    }
}

TEST(NetworkInfoTest, BlobEntryWithEmptyTextsIs33Bytes)
{
    // The size is 12 bytes of header, four empty texts of 4 bytes each, 1 byte for the flag and 4
    // for the type: 12 + 16 + 1 + 4 = 33.
    auto blob = pythonBlob({{"magic", 46226799}, {"version", 100}, {"entries", {{"", "", "", "", 0, 7}}}});
    ASSERT_EQ(blob.size(), 33u);
    NetInfoList list = VELNetworkInfoHelper::deserializeTrustedNetworks(blob.data(), blob.data() + blob.size());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->getId(), "");
    EXPECT_FALSE(list[0]->trusted);
    // A type outside the 0 and 1 used elsewhere is passed through unchanged.
    EXPECT_EQ(list[0]->networkType, 7);
    EXPECT_TRUE(VELNetworkInfoHelper::deserializeTrustedNetworks(blob.data(), blob.data()).empty());
    // Truncated inside the header: the count reads as 0.
    EXPECT_TRUE(VELNetworkInfoHelper::deserializeTrustedNetworks(blob.data(), blob.data() + 10).empty());
}

TEST(NetworkInfoTest, CurrentAddressesInServiceOrderWithoutTheTunnel)
{
    // Flattens each address to "interface/family/address", with 0 for IPv4 and 1 for IPv6, so a
    // mismatch prints readably.
    auto addresses = [](const VELNetworkInfoHelper::AddressList& list) {
        std::vector<std::string> out;
        for (const auto& a : list)
            out.push_back(a.interfaceName + "/" + std::to_string(a.family) + "/" + a.address);
        return out;
    };
    json host = fakeHost();
    host["Setup:/Network/Service/S5/Interface"] = {{"DeviceName", "TUN0"}};
    auto all = provider(host, {}).getCurrentIpAddresses("");
    // Both "FE80::1" and "TUN0" come back in lower case. S3 appears here although the network list
    // leaves it out: an address needs no network signature.
    EXPECT_EQ(addresses(all), (std::vector<std::string>{"eth0/0/10.0.0.5", "eth0/1/fe80::1", "eth0/1/fd00::5",
                                                        "wlan0/0/192.168.1.9", "eth1/0/169.254.3.3", "tun0/0/10.9.9.9"}));
    // The name is given in capitals and still matches the listed "tun0"; one entry of six goes,
    // leaving eth1 last.
    auto withoutTunnel = provider(host, {}).getCurrentIpAddresses("TUN0");
    EXPECT_EQ(withoutTunnel.size(), all.size() - 1);
    EXPECT_EQ(withoutTunnel.back().interfaceName, "eth1");
}

TEST(NetworkInfoTest, LinkLocalAddresses)
{
    struct Row { const char* address; bool linkLocal; };
    const Row rows[] = {{"169.254.10.1", true}, {"fe80::1", true}, {"10.169.254.1", false},
                        {"fe80:1::1", false}, {"192.168.1.1", false}, {"", false}};
    for (const Row& row : rows)
        EXPECT_EQ(isLinkLocalAddress({row.address, "en0", 0}), row.linkLocal) << row.address;
    // One address that is not link-local is enough; a list of link-local addresses counts the same
    // as an empty one.
    EXPECT_FALSE(hasUsableAddress({{"169.254.1.1", "en0", 0}, {"fe80::2", "en0", 1}}));
    EXPECT_FALSE(hasUsableAddress({}));
    EXPECT_TRUE(hasUsableAddress({{"169.254.1.1", "en0", 0}, {"10.0.0.2", "en0", 0}}));
}

} // namespace
