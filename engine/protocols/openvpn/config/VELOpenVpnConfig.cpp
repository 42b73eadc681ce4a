#include "engine/protocols/openvpn/config/VELOpenVpnConfig.h"

#include "common/Log.h"
#include "common/SettingsManager.h"
#include "common/VELSettingsKeys.h"
#include "common/VELSystemUtil.h"
#include "engine/protocols/VELAllowedAddresses.h"
#include "helper/protocol/VELOpenVpnConfigReader.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cctype>
#include <limits>
#include <memory>
#include <thread>

namespace {

// The key's pass phrase: 256 random bits as 64 hexadecimal digits, so it
// needs no quoting on the management line.
constexpr size_t kPassphraseBytes = 32;

// An older cached gateway answer may be used this long after the host woke,
// while the kill switch blocks (a fresh lookup may not get through yet).
constexpr int64_t kAllowOldAnswersAfterWakeMs = 59999;

constexpr std::chrono::milliseconds kPauseBeforeResolving{50};
constexpr std::chrono::milliseconds kResolveWaitStep{1000};

// Holds the pass phrase and wipes it when it goes.
class WipedText {
public:
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText()
    {
        if (!m_text.empty())
            OPENSSL_cleanse(&m_text[0], m_text.size());
    }
    std::string& text() { return m_text; }

private:
    std::string m_text;
};

bool makePassphrase(WipedText& passphrase)
{
    unsigned char bytes[kPassphraseBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    static const char kHex[] = "0123456789abcdef";
    passphrase.text().reserve(2 * sizeof bytes);
    for (const unsigned char byte : bytes) {
        passphrase.text().push_back(kHex[byte >> 4]);
        passphrase.text().push_back(kHex[byte & 0x0f]);
    }
    OPENSSL_cleanse(bytes, sizeof bytes);
    return true;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The certificates of a CA text as plain PEM, one after another; "" when it
// holds none. The helper takes only PEM lines inside <ca>, while a CA bundle
// may carry titles, comments or CRLF line ends around its certificates.
std::string plainPemCertificates(const std::string& text)
{
    if (text.empty() || text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return std::string();
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                       BIO_free);
    const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!in || !out)
        return std::string();
    bool any = false;
    while (X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        const int written = PEM_write_bio_X509(out.get(), certificate);
        X509_free(certificate);
        if (written != 1)
            return std::string();
        any = true;
    }
    // The reading ends with "no start line" at the end of the text.
    ERR_clear_error();
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return any && size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// Appends the non-empty lines of an additional-line setting. They come from
// the settings: a line the helper would not read as one plain directive line
// (a control byte, 255 bytes or more, a backslash, a block's tag ...) is left
// out with a warning, so that one such line does not cost the whole text.
void appendAdditionalLines(std::vector<std::string>& lines, const std::vector<std::string>& additional,
                           const char* adding)
{
    for (const std::string& line : additional) {
        if (line.empty())
            continue;
        std::vector<std::string> words;
        std::string why;
        if (!readOpenVpnConfigLine(line, words, why)) {
            OM::Log(OM::LogWarning, "createOpenVpnConfig") << "Skipping openvpn config line: " << why;
            continue;
        }
        OM::Log(OM::LogDebug, "createOpenVpnConfig") << adding << line;
        lines.push_back(line);
    }
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text += '\n';
        text += lines[i];
    }
    return text;
}

} // namespace

bool isPlainHostName(const std::string& name)
{
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-')
        return false;
    char previous = 0;
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            return false;
        if (c == '.' && previous == '.')
            return false;
        previous = c;
    }
    return true;
}

VELOpenVpnConfigSettings VELOpenVpnConfigSettings::fromSettingsManager()
{
    namespace Keys = VELSettingsKeys;
    namespace Defaults = VELSettingsDefaults;
    SettingsManager* settings = SettingsManager::initialize();
    VELOpenVpnConfigSettings values;
    values.verb = settings->getIntValue(Keys::kOpenVpnVerb, Defaults::kOpenVpnVerb);
    values.additionalConfigs = settings->getStringListValue(Keys::kAdditionalOpenVpnConfigs);
    values.additionalUdpConfigs = settings->getStringListValue(Keys::kAdditionalOpenVpnUdpConfigs);
    values.additionalTcpConfigs = settings->getStringListValue(Keys::kAdditionalOpenVpnTcpConfigs);
    values.routeUpSleepDisabled = settings->getBoolValue(Keys::kIsRouteUpSleepDisabled, Defaults::kIsRouteUpSleepDisabled);
    values.peerIdEnabled = settings->isOpenVpnPeerIdEnabled();
    values.logFolder = getSystemLogFolder();
    values.rundownFile = settings->getRundownFilePath();
    return values;
}

void VELOpenVpnConfigEnvironment::withSettingsManager()
{
    settings = [] { return VELOpenVpnConfigSettings::fromSettingsManager(); };
    cas = [] { return SettingsManager::initialize()->getCas(); };
    encryptedPrivateKey = [](const std::string& passphrase) {
        return SettingsManager::initialize()->getPrivateKeyAsEncryptedPem(passphrase);
    };
    clientCertificate = [] { return SettingsManager::initialize()->getClientCertificatePem(); };
    storeDefaultSite = [](const std::string& siteId) {
        SettingsManager::initialize()->setStringValue(VELSettingsKeys::kDefaultSite, siteId);
    };
    pause = [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
}

VELOpenVpnConfig::VELOpenVpnConfig(bool udpAllowed, bool tcpAllowed, VELOpenVpnConfigEnvironment environment,
                                   std::shared_ptr<VELAllowedAddresses> allowedAddresses,
                                   OmHostLookup::Factory lookups)
    : m_udpAllowed(udpAllowed),
      m_tcpAllowed(tcpAllowed),
      m_environment(std::move(environment)),
      m_allowedAddresses(std::move(allowedAddresses)),
      m_dnsCache(std::move(lookups))
{
}

bool VELOpenVpnConfig::resolveGateway(const VELSiteConfigPriv& site, std::vector<std::string>& addresses)
{
    bool allowOld = false;
    if (m_environment.killSwitchEnabled()) {
        const int64_t sinceWake = m_environment.msecsSinceWakeUp();
        if (sinceWake >= 0 && sinceWake <= kAllowOldAnswersAfterWakeMs) {
            allowOld = true;
            OM::Log(OM::LogInfo, "createOpenVpnConfig") << "Killswitch block enabled after returned from sleep "
                                                        << sinceWake << " msecs ago, allow cached DNS results";
        }
    }
    m_environment.pause(kPauseBeforeResolving);
    m_environment.runDueTasks();

    const int64_t request = m_dnsCache.resolve(site.dns, VELDnsCache::Callback(), allowOld);
    VELDnsCache::EntryPtr entry;
    while (!(entry = m_dnsCache.waitForResult(request, kResolveWaitStep))) {
        if (!m_environment.vpnWanted()) {
            OM::Log(OM::LogWarning, "createOpenVpnConfig") << "VPN no longer active. aborting.";
            m_dnsCache.cancel(request);
            return false;
        }
    }
    for (const VELDnsAddress& address : entry->addresses)
        addresses.push_back(address.address);
    OM::Log(OM::LogDebug, "createOpenVpnConfig") << "resolved " << addresses.size() << " addresses for site:" << site.dns;
    return true;
}

bool VELOpenVpnConfig::createOpenVpnConfig(const VELSiteConfigPriv& site)
{
    if (!m_environment.operationsAllowed()) {
        OM::Log(OM::LogInfo, "createOpenVpnConfig") << "Operations not allowed for this protocol";
        return false;
    }
    if (m_launching && !m_configText.empty()) {
        OM::Log(OM::LogInfo, "createOpenVpnConfig") << "Already starting VPN, use current config";
        return true;
    }
    OM::Log(OM::LogInfo, "createOpenVpnConfig") << "createOpenVpnConfig";
    // The gateway name comes from the backend and goes onto a configuration
    // line: anything but a plain host name could add directives of its own.
    if (!isPlainHostName(site.dns)) {
        OM::Log(OM::LogError, "createOpenVpnConfig") << "Invalid gateway host name for site:" << site.id;
        return false;
    }
    const VELOpenVpnConfigSettings settings = m_environment.settings();

    WipedText passphrase;
    if (!makePassphrase(passphrase)) {
        OM::Log(OM::LogError, "createOpenVpnConfig") << "Failed to make a pass phrase for the private key";
        return false;
    }
    // Encrypted: without the pass phrase the text opens nothing.
    const std::string key = m_environment.encryptedPrivateKey(passphrase.text());
    if (key.empty()) {
        OM::Log(OM::LogError, "createOpenVpnConfig") << "Private key not available";
        return false;
    }

    const std::string cas = plainPemCertificates(m_environment.cas());
    if (cas.empty()) {
        OM::Log(OM::LogError, "createOpenVpnConfig") << "No CA certificate for openvpn";
        return false;
    }

    std::vector<std::string> lines = {"<ca>",   cas, "</ca>", "<key>", key, "</key>",
                                      "<cert>", m_environment.clientCertificate(), "</cert>"};
    lines.push_back("verb " + std::to_string(settings.verb <= 0 ? 4 : settings.verb));
    lines.push_back("client");
    lines.push_back("dev tun");
    lines.push_back("push-peer-info");
    if (settings.peerIdEnabled) {
        OM::Log(OM::LogInfo, "createOpenVpnConfig") << "PeerId feature enabled";
        lines.push_back("setenv UV_VEL peerid:2");
    }
    lines.push_back("setenv UV_VEL_ext " +
                    quoted("sessionid:" + m_environment.deviceId() + " random:" + m_environment.hardwareValue()));
    lines.push_back("replay-window 512 15");
    lines.push_back("route-delay 0");
    lines.push_back("log-append " + quoted(settings.logFolder + "/openvpn.log"));
    std::string routeUp = "../Resources/client.up.sh '" + settings.rundownFile + "'";
    if (settings.routeUpSleepDisabled) {
        OM::Log(OM::LogDebug, "createOpenVpnConfig") << "Using route-up DISABLE_SLEEP option";
        routeUp += " 'DISABLE_SLEEP'";
    }
    lines.push_back("route-up " + quoted(routeUp));
    lines.push_back("route-pre-down " + quoted("../Resources/client.down.sh '" + settings.rundownFile + "'"));
    lines.push_back("script-security 2");
    lines.push_back("management " + quoted(m_environment.managementSocketPath()) + " unix");
    for (const char* line : {"management-client", "management-hold", "management-query-remote",
                             "management-query-passwords", "management-log-cache 50000", "nobind", "float",
                             "resolv-retry 20", "server-poll-timeout 10", "persist-key", "mute-replay-warnings",
                             "remote-cert-tls server", "comp-lzo no"})
        lines.push_back(line);
    lines.push_back(site.openVpnExtraConfig);
    lines.push_back("auth-nocache");
    // openvpn 2.6 knows no "subjectAltNameDNS" type and would refuse the
    // whole text; "name" checks the server certificate's common name.
    OM::Log(OM::LogDebug, "createOpenVpnConfig") << "validating openvpn server hostname with:" << site.dns;
    lines.push_back("verify-x509-name " + site.dns + " name");
    appendAdditionalLines(lines, settings.additionalConfigs, "Adding openvpn config:");
    // The helper refuses a text it cannot read exactly as openvpn reads it.
    // A name or path from the backend or the installation could make one (a
    // gateway name so long that its verify-x509-name line reaches 255
    // bytes); the connection blocks below add only resolved addresses,
    // numbers and additional lines already read.
    std::vector<VELOpenVpnConfigEntry> entries;
    std::string refused;
    if (!readOpenVpnConfig(joinLines(lines), entries, refused)) {
        OM::Log(OM::LogError, "createOpenVpnConfig") << "Refusing an openvpn configuration the helper cannot judge: "
                                                     << refused;
        return false;
    }

    // Resolving runs the scheduler's due tasks, among them a connect to
    // another site that makes a text of its own: that text, its pass phrase,
    // its gateway's addresses and its "DefaultSite" stand, and this one,
    // made for a site no longer wanted, is dropped.
    const uint64_t generation = ++m_generation;
    std::vector<std::string> addresses;
    if (!resolveGateway(site, addresses))
        return false;
    if (generation != m_generation) {
        OM::Log(OM::LogInfo, "createOpenVpnConfig") << "Dropping the text for site:" << site.id
                                                    << ", another site's text was made meanwhile";
        return false;
    }
    m_allowedAddresses->replace(addresses);
    if (addresses.empty()) {
        OM::Log(OM::LogWarning, "createOpenVpnConfig") << "Unable to resolve addresses for site:" << site.id;
        return false;
    }

    // One block per address: openvpn keeps only the last "remote" of a
    // block, so a block holding every address would never fail over. Each
    // entry's blocks come in the resolver's order, the entries in the
    // site's; openvpn asks for each block's remote over the management
    // interface, which accepts or skips it within its limits per protocol.
    // The protocol's additional lines are read once, so that a line left
    // out is reported once however many blocks there are.
    std::vector<std::string> udpLines, tcpLines;
    appendAdditionalLines(udpLines, settings.additionalUdpConfigs, "Adding openvpn udp config:");
    appendAdditionalLines(tcpLines, settings.additionalTcpConfigs, "Adding openvpn tcp config:");
    bool anyBlock = false;
    for (const VELSiteOpenVpnPort& entry : site.openVpnPorts) {
        const bool udp = entry.udpPort != 0;
        if (udp ? !m_udpAllowed : !m_tcpAllowed) {
            OM::Log(OM::LogDebug, "createOpenVpnConfig") << (udp ? "VPN over UDP skipped" : "VPN over TCP skipped");
            continue;
        }
        for (const std::string& address : addresses) {
            lines.push_back("<connection>");
            if (udp) {
                if (entry.fragmentSize != 0)
                    lines.push_back("fragment " + std::to_string(entry.fragmentSize));
                lines.push_back("remote " + address + " " + std::to_string(entry.udpPort) + " udp");
                lines.push_back("proto udp");
                lines.push_back("explicit-exit-notify 1");
                lines.insert(lines.end(), udpLines.begin(), udpLines.end());
            } else {
                lines.push_back("remote " + address + " " + std::to_string(entry.tcpPort) + " tcp");
                lines.push_back("proto tcp-client");
                lines.insert(lines.end(), tcpLines.begin(), tcpLines.end());
            }
            lines.push_back("</connection>");
        }
        anyBlock = true;
    }
    lines.push_back(std::string());
    if (!anyBlock) {
        OM::Log(OM::LogWarning, "createOpenVpnConfig") << "No connections available";
        return false;
    }

    m_configText = joinLines(lines);
    m_environment.storeDefaultSite(site.id);
    // The text and its pass phrase go together: the management server
    // answers this openvpn's ">PASSWORD:" with it.
    m_environment.setKeyPassphrase(passphrase.text());
    return true;
}
