// A keychain file as Keychain reads it at every use: the file read and its
// header checked, the content decrypted with the unlocked keychain's key and
// decoded into its items and access lists. The first byte picks what the
// rest is: even, the decrypted content (sealed here with the keychain's key,
// as a writer holding it would); odd, the whole file as it lies on disk.
//
// Links: platform_keychain
#include "fuzz/support/FuzzInput.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainFile.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>

using namespace OM;

namespace {

const char kPassword[] = "fuzz keychain password";

struct Fixture {
    std::string folder;
    std::string path;
    std::shared_ptr<Keychain> keychain;
    KeychainFile::Header header;
    SecretBytes key;
};

Fixture& fixture()
{
    static Fixture* made = [] {
        auto* f = new Fixture;
        std::string folder = omfuzz::scratchFolder("keychain");
        f->folder = folder;
        f->path = f->folder + "/fuzz.keychain";
        OMVPN_FUZZ_CHECK(Keychain::create(f->path, kPassword, sizeof kPassword - 1, f->keychain) == errSecSuccess);
        std::vector<uint8_t> raw;
        OMVPN_FUZZ_CHECK(KeychainFile::read(f->path, raw, f->header) == errSecSuccess);
        OMVPN_FUZZ_CHECK(KeychainFile::deriveKey(kPassword, sizeof kPassword - 1, f->header, f->key) == errSecSuccess);
        std::atexit([] {
            ::unlink(fixture().path.c_str());
            ::unlink(KeychainFile::lockPath(fixture().path).c_str());
            ::rmdir(fixture().folder.c_str());
        });
        return f;
    }();
    return *made;
}

// Whether a member the reader converts to a number is present and is not an
// integer of its field's range: content the reader must refuse rather than
// convert (a real or an outsized number has no faithful value there).
bool badInteger(const nlohmann::json& object, const char* key, int64_t low, int64_t high)
{
    if (!object.is_object() || !object.contains(key))
        return false;
    const auto& value = object.at(key);
    if (!value.is_number_integer())
        return true;
    if (value.is_number_unsigned())
        return value.get<uint64_t>() > static_cast<uint64_t>(high);
    return value.get<int64_t>() < low || value.get<int64_t>() > high;
}

bool knownKind(const nlohmann::json& item)
{
    if (!item.is_object() || !item.contains("class") || !item.at("class").is_string())
        return false;
    const auto& kind = item.at("class").get_ref<const std::string&>();
    return kind == "genp" || kind == "cert" || kind == "keys";
}

bool badPrompts(const nlohmann::json& access)
{
    if (!access.is_object() || !access.contains("acls") || !access.at("acls").is_array())
        return false;
    for (const auto& acl : access.at("acls"))
        if (badInteger(acl, "prompt", 0, 65535))
            return true;
    return false;
}

// Content holding a number the reader cannot take faithfully.
bool holdsBadInteger(const std::string& plaintext)
{
    nlohmann::json content;
    try {
        // The library throws for some sizes even when asked not to.
        content = nlohmann::json::from_cbor(plaintext, true, false);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    if (!content.is_object())
        return false;
    const int64_t intLow = std::numeric_limits<int>::min();
    const int64_t intHigh = std::numeric_limits<int>::max();
    if (content.contains("items") && content.at("items").is_array()) {
        for (const auto& item : content.at("items")) {
            // The reader skips a kind it does not know without reading its
            // numbers.
            if (!knownKind(item))
                continue;
            if (badInteger(item, "keyClass", intLow, intHigh) || badInteger(item, "keyType", intLow, intHigh))
                return true;
            if (item.is_object() && item.contains("access") && badPrompts(item.at("access")))
                return true;
        }
    }
    return content.contains("keychainAccess") && badPrompts(content.at("keychainAccess"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& f = fixture();
    omfuzz::FuzzInput input(data, size);
    const bool whole = (input.byte() & 1) != 0;
    const std::string rest = input.rest();
    std::vector<uint8_t> raw;
    if (whole) {
        raw.assign(rest.begin(), rest.end());
    } else {
        const SecretBytes plaintext(rest.begin(), rest.end());
        OMVPN_FUZZ_CHECK(KeychainFile::encrypt(f.header, f.key, plaintext, raw) == errSecSuccess);
    }
    OMVPN_FUZZ_CHECK(KeychainFile::write(f.path, raw, false) == errSecSuccess);

    KeychainAccess access;
    const OSStatus status = f.keychain->copyKeychainAccess(access);
    SecretBytes secret;
    const OSStatus found = f.keychain->findGenericPassword("svc", "acct", secret);
    // Content that decodes for one use decodes for every use.
    if (status == errSecSuccess)
        OMVPN_FUZZ_CHECK(found != errSecDecode);
    if (!whole && holdsBadInteger(rest))
        OMVPN_FUZZ_CHECK(status == errSecDecode);
    return 0;
}
