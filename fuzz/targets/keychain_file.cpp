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

#include <cstdlib>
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
        char folder[] = "/tmp/omvpn-fuzz-keychain-XXXXXX";
        OMVPN_FUZZ_CHECK(::mkdtemp(folder) != nullptr);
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
    return 0;
}
