/*
 * Deciphers the embedded configuration blob, checks that the result is text, parses it into one
 * process-wide map and answers settings from it. loadCustomization drives that path through
 * readCustomizationBlob and decryptCustomizationBlob. The typed accessors look keys up in the map
 * and fall back to a default, and several derive their result from others: the configuration name
 * feeds the service user name, which in turn feeds the group, the folder and the socket paths. The
 * map pointer has no lock, so loading or replacing it must not overlap with a read.
 */
#include "common/VELCustomization.h"
#include "common/VELUpstreamServiceName.h"

#include "common/VELStringUtil.h"
#include "customization/OmVpnCustomization.h"
#include "customization/OmVpnCustomizationKeys.h"
#include "platform/paths/OmPaths.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace {

// Filled once on the start-up path, then only read.
std::unique_ptr<CustomizationMap> gCustomization;

// Gives readers a map even before loading. With no map installed they see an empty one, so
// accessors with a default return it and the required ones throw. The reference is valid only
// until the process-wide map is replaced or dropped, which is why the accessors return copies of
// the strings.
const CustomizationMap& customization()
{
    static const CustomizationMap empty;
    return gCustomization ? *gCustomization : empty;
}

// Lets unique_ptr free the context on each exit from the decipher. unique_ptr calls a deleter only
// for a non-null pointer, so a failed allocation never gets here.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const
    {
        EVP_CIPHER_CTX_reset(context);
        EVP_CIPHER_CTX_free(context);
    }
};

// Well-formed UTF-8 whose only control characters are tab, CR, LF and NUL.
// The parser stops at a NUL, but the bytes after it are checked too: a blob
// deciphered with a wrong key is random bytes that, now and then, begin with
// a few printable ones and a NUL.
bool looksLikeCustomizationText(const std::vector<uint8_t>& bytes)
{
    // The step is the length of the sequence just read, so continuation bytes are never tested as
    // characters of their own. For "é", bytes C3 A9, the index moves on by 2.
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t c = bytes[i];
        // Bytes from 0x80 up pass this test and are judged by the UTF-8 check below. NUL is let
        // through here, while 0x7f, the delete character, is refused although it lies above the
        // 0x20 limit.
        if (c != 0 && ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f))
            return false;
        // The remaining byte count bounds the read, so a sequence cut off at the end of the blob
        // cannot run past the buffer.
        const Utf8Sequence sequence = readUtf8Sequence(bytes.data() + i, bytes.size() - i);
        if (!sequence.valid)
            return false;
        i += sequence.length;
    }
    return true;
}

} // namespace

// Input and output must be different vectors, because output is emptied before input is read.
// Empty input fails in the final step, as does any length that is not a multiple of 16, since the
// padding always fills a last block.
bool decryptCustomizationBlob(const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                              const uint8_t* key, const uint8_t* iv)
{
    output.clear();
    // OpenSSL takes and reports lengths as int. Leaving room for 16 more keeps both the input
    // length and the enlarged buffer size within that range.
    if (input.size() > static_cast<size_t>(INT32_MAX - 16))
        return false;
    // One spare block, because OpenSSL may write up to a block more than the input length during
    // an update.
    output.assign(input.size() + 16, 0);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    int updated = 0;
    int finished = 0;
    // The && chain stops at the first failing step, so a null context is never used. The update
    // step holds back the last block until the final step has checked its padding, and the final
    // step writes directly behind what the update wrote.
    const bool ok = context && EVP_CIPHER_CTX_reset(context.get()) == 1
        && EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv) == 1
        && EVP_DecryptUpdate(context.get(), output.data(), &updated, input.data(), static_cast<int>(input.size())) == 1
        && EVP_DecryptFinal_ex(context.get(), output.data() + updated, &finished) == 1;
    if (!ok) {
        // Whatever the update step produced is not plaintext we can trust.
        output.clear();
        return false;
    }
    // Cuts off the padding and the spare block. A 20-byte plaintext arrives as 32 bytes of
    // ciphertext: the buffer starts at 48, the update yields 16, the final step 4, and 20 remain.
    output.resize(static_cast<size_t>(updated) + static_cast<size_t>(finished));
    return true;
}

bool readCustomizationBlob(const uint8_t* data, size_t size, const uint8_t* key, const uint8_t* iv,
                           CustomizationMap& map)
{
    // Emptied first, so that each early return below leaves no entries from an earlier use of the
    // map.
    map.clear();
    if (!data || size == 0)
        return false;
    std::vector<uint8_t> plain;
    if (!decryptCustomizationBlob(std::vector<uint8_t>(data, data + size), plain, key, iv))
        return false;
    if (!looksLikeCustomizationText(plain))
        return false;
    // The string is built from the full byte range, so its length does not depend on where a NUL
    // stands.
    parseCustomizationData(std::string(plain.begin(), plain.end()), map);
    return !map.empty();
}

bool loadCustomization()
{
    // The pointer has three states: null means not tried yet, an empty map means a failed attempt,
    // and a filled map means success. Testing the pointer, not the content, is what prevents a
    // second attempt.
    if (gCustomization)
        return !gCustomization->empty();
    size_t size = 0;
    const uint8_t* data = OmVpnCustomization::instance(false)->getCustomizationData(size);
    auto map = std::make_unique<CustomizationMap>();
    // The result can be dropped because failure leaves the map empty, and the return below reports
    // exactly that.
    readCustomizationBlob(data, size, OmVpnCustomizationKeys::kCustomizationKey,
                          OmVpnCustomizationKeys::kCustomizationIv, *map);
    // Published only once parsing is complete. If an exception leaves the function earlier, the
    // pointer stays null and a later call starts over.
    gCustomization = std::move(map);
    return !gCustomization->empty();
}

void installCustomizationMapForTesting(const CustomizationMap& map)
{
    // Holds its own copy, so the caller may change or destroy its map afterwards. An empty map
    // counts as a failed load.
    gCustomization = std::make_unique<CustomizationMap>(map);
}

void clearCustomizationForTesting()
{
    // Null rather than an empty map, since loadCustomization would take an empty one for an
    // attempt already made.
    gCustomization.reset();
}

std::string getCustomizationValue(const std::string& key, const std::string& defaultValue)
{
    const CustomizationMap& map = customization();
    auto found = map.find(key);
    // A key that is present without a value is treated like a missing one, so the text cannot
    // blank out a non-empty default.
    if (found == map.end() || found->second.empty())
        return defaultValue;
    return found->second;
}

std::string getCustomizationValue(const std::string& key, const char* defaultValue)
{
    // A null default becomes an empty string. The explicit std::string selects the other overload;
    // handing the pointer on would call this function again without end.
    return getCustomizationValue(key, std::string(defaultValue ? defaultValue : ""));
}

bool getCustomizationBool(const std::string& key, bool defaultValue)
{
    // The empty default makes missing and empty keys look alike, and both give defaultValue. The
    // comparison is exact: "True" or "yes" gives false even when the default is true.
    const std::string value = getCustomizationValue(key, "");
    if (value.empty())
        return defaultValue;
    return value == "true" || value == "1";
}

namespace {

std::string requiredValue(const char* key)
{
    // Only presence is tested, so an entry with an empty value is returned as it is. Before
    // loading the map is empty and this throws.
    const CustomizationMap& map = customization();
    auto found = map.find(key);
    if (found == map.end())
        throw std::out_of_range("map::at:  key not found");
    return found->second;
}

} // namespace

std::string getConfigName() { return getCustomizationValue(CustomizationKey::Config, "unknown"); }
std::string getVersion() { return getCustomizationValue(CustomizationKey::Version, "9.9.9.9"); }
std::string getSupportFolder() { return getCustomizationValue(CustomizationKey::SupportFolder, ""); }

bool isInHouseClientAppName()
{
    // A case-sensitive search anywhere in the name. The default name "app" lacks the marker, so
    // the answer is false when the key is not set.
    return getUserAgentAppName().find("omvel") != std::string::npos;
}

std::string getUpstreamServiceName()
{
    // With configuration "demo" an in-house client gets "omvpn-upstream.demo"; others get an empty
    // string, which callers must take as no such service.
    return isInHouseClientAppName() ? "omvpn-upstream." + getConfigName() : std::string();
}

std::string getServiceUserName()
{
    // Setting this key also moves the client group, the service folder and both management
    // sockets, which are built from it. Without it, "demo" gives "_omvpn_demo" and the group
    // "_omvpn_demo_clients".
    return getCustomizationValue(CustomizationKey::ServiceUserName, "_omvpn_" + getConfigName());
}

std::string getClientGroupName()
{
    return getServiceUserName() + "_clients";
}

std::string getServiceUserFolder()
{
    return OmPaths::serviceUserFolder(getServiceUserName());
}

std::string getManagementSocketPath()
{
    return getServiceUserFolder() + "/omvpn-vpn-socket";
}

std::string getTcpManagementSocketPath()
{
    return getManagementSocketPath() + "_2";
}

std::string getBundleId() { return requiredValue(CustomizationKey::BundleId); }
std::string getDaemonPrefix() { return requiredValue(CustomizationKey::DaemonPrefix); }

std::string getUserAgentAppName() { return getCustomizationValue(CustomizationKey::UserAgentAppName, "app"); }
std::string getUserAgentPrefix() { return getCustomizationValue(CustomizationKey::UserAgentPrefix, ""); }
std::string getServiceMachName()
{
    // Derived from the configuration name and not from the service user, so overriding the user
    // name leaves this name unchanged.
    return getCustomizationValue(CustomizationKey::ServiceMachName, "omvpn-service." + getConfigName());
}
std::string getTaveloAppName() { return getCustomizationValue(CustomizationKey::TaveloAppName, ""); }
// Falls back in two steps: its own key, then the value of TaveloAppName, then an empty string.
std::string getAppInstallName() { return getCustomizationValue(CustomizationKey::AppInstallName, getTaveloAppName()); }
std::string getSdkProductName() { return getCustomizationValue(CustomizationKey::SdkProductName, "Tavelo"); }
std::string getSdkCompanyName() { return getCustomizationValue(CustomizationKey::SdkCompanyName, "Ombrix"); }
std::string getHelperToolName() { return getCustomizationValue(CustomizationKey::HelperToolName, ""); }
std::string getKeychainServiceName() { return getCustomizationValue(CustomizationKey::KeychainServiceName, ""); }
std::string getSignatureRequirement() { return getCustomizationValue(CustomizationKey::SignatureRequirement, ""); }
std::string getMinAllowedVersionInSignatureRequirement()
{
    return getCustomizationValue(CustomizationKey::MinAllowedVersionInSignatureRequirement, "");
}
std::string getUpdatePkgAppleId() { return getCustomizationValue(CustomizationKey::UpdatePkgAppleId, ""); }
std::string getConflictingProductBundleId()
{
    return getCustomizationValue(CustomizationKey::ConflictingProductBundleId, "");
}
std::string getProvisionHost() { return getCustomizationValue(CustomizationKey::ProvisionHost, ""); }
bool isProvisioningUrlOverrideAllowed()
{
    return getCustomizationBool(CustomizationKey::AllowProvisioningUrlOverride, false);
}
std::string getDPUrl() { return getCustomizationValue(CustomizationKey::DPUrl, ""); }
std::string getUpdateUrl() { return getCustomizationValue(CustomizationKey::UpdateUrl, ""); }
std::string getUpdateDownloadUrl() { return getCustomizationValue(CustomizationKey::UpdateDownloadUrl, ""); }
std::string getLumo2UpdateDownloadUrl() { return getCustomizationValue(CustomizationKey::Lumo2UpdateDownloadUrl, ""); }
std::string getLumo2UpdateChannelName() { return getCustomizationValue(CustomizationKey::Lumo2UpdateChannelName, ""); }
std::string getConfigDirectory() { return OmPaths::join(OmPaths::omvpnFolder(), getConfigName()); }
std::string getServiceBinaryPath()
{
    // A configured path is returned unchanged; it is not joined to the configuration folder.
    const std::string path = getCustomizationValue(CustomizationKey::ServiceBinaryPath, "");
    if (!path.empty())
        return path;
    // Where the installer puts the engine: inside the helper framework in
    // the configuration's folder.
    return getConfigDirectory() + "/Frameworks/OmVpnHelper.framework/Versions/A/Helpers/omvpn-service";
}
bool isBrowsingProtectionEnabledByDefault()
{
    // On unless the text says otherwise: a non-empty value other than "true" or "1" switches it
    // off.
    return getCustomizationBool(CustomizationKey::BrowsingProtectionEnabledByDefault, true);
}
bool isTrackingProtectionEnabledByDefault()
{
    return getCustomizationBool(CustomizationKey::TrackingProtectionEnabledByDefault, true);
}
std::string getBrowsingProtectionHTTPSModeDefault()
{
    return getCustomizationValue(CustomizationKey::BrowsingProtectionHTTPSModeDefault, "ServerDefault");
}
std::string getTrackingProtectionHTTPSModeDefault()
{
    return getCustomizationValue(CustomizationKey::TrackingProtectionHTTPSModeDefault, "ServerDefault");
}
// Returned as text; a caller that needs a number has to convert it.
std::string getDnsLeakPreventionMode() { return getCustomizationValue(CustomizationKey::DnsLeakPreventionMode, "0"); }
bool isOpenVpnPeerIdEnabled() { return getCustomizationBool(CustomizationKey::IsOpenVpnPeerIdEnabled, false); }
bool useKillSwitchByDefault() { return getCustomizationBool(CustomizationKey::UseKillSwitchByDefault, false); }
bool reportVpnConnectivityIssues() { return getCustomizationBool(CustomizationKey::ReportVpnConnectivityIssues, true); }
bool isIpSecSupported() { return getCustomizationBool(CustomizationKey::IpSecSupported, false); }
bool useIpSecByDefault() { return getCustomizationBool(CustomizationKey::UseIpSecByDefault, false); }
