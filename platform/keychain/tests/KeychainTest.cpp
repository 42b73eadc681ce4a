/*
 * Exercises keychains end to end on real files in a scratch folder, from creation and unlocking to
 * access lists, key pairs and PKCS#12. A typical test writes through the object create() returns
 * and, where the stored form matters, reads through a second object from openUnlocked(). Several
 * results are checked by outside programs, so the openssl command line and python3 with its
 * cryptography package must be installed. The identity fixture builds on the basic one and adds
 * key material made anew for each test.
 */
#include "platform/keychain/DerivedKeys.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainFile.h"
#include "common/tests/KeysTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using keystest::readFile;
using keystest::run;
using keystest::ScratchDir;

namespace {

// Follows a fixed formula so that failures repeat: index 0 gives 11, index 1 gives 48, and index 7
// gives 270, which wraps to 14. As 37 is odd, the 32 values are all different.
const std::vector<uint8_t> kPassword = [] {
    std::vector<uint8_t> bytes(32);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11); // includes 0x00-free binary bytes above 0x7f
    return bytes;
}();

std::string text(const OM::SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Names the running test binary, which access lists need in order to trust the caller. readlink
// adds no terminator, so the string is built from the returned length; a failure gives an empty
// string.
std::string selfExe()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// gtest builds a new fixture object for each test, so each one starts with its own scratch folder.
class KeychainTest : public ::testing::Test {
protected:
    // Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. On
    // failure the pointer may be null, so a test that depends on it has to check.
    std::shared_ptr<OM::Keychain> create(const std::string& name = "OmVpn.keychain")
    {
        std::shared_ptr<OM::Keychain> keychain;
        EXPECT_EQ(OM::Keychain::create(dir.file(name), kPassword.data(), kPassword.size(), keychain), 0);
        return keychain;
    }
    // Gives a second object on the same file, independent of the one that wrote it, so that a test
    // sees what was stored and not what the writer holds.
    std::shared_ptr<OM::Keychain> openUnlocked(const std::string& name = "OmVpn.keychain")
    {
        std::shared_ptr<OM::Keychain> keychain;
        EXPECT_EQ(OM::Keychain::open(dir.file(name), keychain), 0);
        if (keychain) {
            EXPECT_EQ(keychain->unlock(kPassword.data(), kPassword.size()), 0);
        }
        return keychain;
    }
    ScratchDir dir;
};

// Walks one keychain through create, open, a failed unlock, unlock, lock and remove. Create hands
// it back unlocked and open hands it back locked.
TEST_F(KeychainTest, LifecycleStatuses)
{
    auto created = create();
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->isUnlocked());
    std::shared_ptr<OM::Keychain> other;
    // The different password shows that the existing file alone decides the refusal.
    EXPECT_EQ(OM::Keychain::create(dir.file("OmVpn.keychain"), "x", 1, other), OM::errSecDuplicateKeychain);
    EXPECT_EQ(OM::Keychain::open(dir.file("missing.keychain"), other), OM::errSecNoSuchKeychain);
    // 200 bytes are well above the 56 that header and tag take, so the file is refused for its
    // content and not for being too short.
    keystest::writeFile(dir.path() / "plain.txt", std::string(200, 'a'));
    EXPECT_EQ(OM::Keychain::open(dir.file("plain.txt"), other), OM::errSecInvalidKeychain);

    std::shared_ptr<OM::Keychain> opened;
    ASSERT_EQ(OM::Keychain::open(dir.file("OmVpn.keychain"), opened), 0);
    EXPECT_FALSE(opened->isUnlocked());
    OM::SecretBytes data;
    EXPECT_EQ(opened->findGenericPassword("ipsec", "localId", data), OM::errSecInteractionNotAllowed);

    std::vector<uint8_t> wrong = kPassword;
    // Flips one bit in the last of the 32 bytes, so a comparison that stopped early would wrongly
    // let this password through.
    wrong[31] ^= 1;
    EXPECT_EQ(opened->unlock(wrong.data(), wrong.size()), OM::errSecAuthFailed);
    EXPECT_FALSE(opened->isUnlocked());
    EXPECT_EQ(opened->unlock(kPassword.data(), kPassword.size()), 0);
    // The same lookup was refused while locked. Now it reports a missing item, an answer that only
    // the unlocked state gives.
    EXPECT_EQ(opened->findGenericPassword("ipsec", "localId", data), OM::errSecItemNotFound);
    EXPECT_EQ(opened->lock(), 0);
    EXPECT_EQ(opened->findGenericPassword("ipsec", "localId", data), OM::errSecInteractionNotAllowed);

    EXPECT_EQ(opened->remove(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("OmVpn.keychain")));
    // Removing the keychain takes the writers' lock file away with it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("OmVpn.keychain.lock")));
    EXPECT_EQ(OM::Keychain::open(dir.file("OmVpn.keychain"), other), OM::errSecNoSuchKeychain);
}

// The process keeps the keys it derived, so opening a keychain again costs
// no second derivation; a kept key serves only its own password and file
// header, and only keys that opened their file are kept.
TEST_F(KeychainTest, DerivedKeysServeOnlyTheirPasswordAndHeader)
{
    // The returned object is dropped, as only its effects matter: the file on disk and the derived
    // key that creation leaves in the process-wide store. No unlock takes place before the first
    // lookup below.
    create();
    std::vector<uint8_t> raw;
    OM::KeychainFile::Header header;
    ASSERT_EQ(OM::KeychainFile::read(dir.file("OmVpn.keychain"), raw, header), 0);
    OM::SecretBytes derived;
    // Derives the key directly from password and header, as the reference that the kept one must
    // equal.
    ASSERT_EQ(OM::KeychainFile::deriveKey(kPassword.data(), kPassword.size(), header, derived), 0);

    OM::SecretBytes kept;
    ASSERT_TRUE(OM::DerivedKeys::find(kPassword.data(), kPassword.size(), header, kept));
    EXPECT_EQ(kept, derived);
    std::vector<uint8_t> wrong = kPassword;
    wrong[0] ^= 1;
    EXPECT_FALSE(OM::DerivedKeys::find(wrong.data(), wrong.size(), header, kept));
    OM::KeychainFile::Header weaker = header;
    // The file was made with 100000 iterations, so this asks for 99999 with the salt unchanged.
    // The count by itself must be enough to miss.
    weaker.iterations -= 1;
    EXPECT_FALSE(OM::DerivedKeys::find(kPassword.data(), kPassword.size(), weaker, kept));
    OM::KeychainFile::Header otherSalt = header;
    // Now the count is right and a single salt bit differs, which must miss as well.
    otherSalt.salt[5] ^= 1;
    EXPECT_FALSE(OM::DerivedKeys::find(kPassword.data(), kPassword.size(), otherSalt, kept));

    // A wrong password tried on a file is not kept for it.
    std::shared_ptr<OM::Keychain> opened;
    ASSERT_EQ(OM::Keychain::open(dir.file("OmVpn.keychain"), opened), 0);
    EXPECT_EQ(opened->unlock(wrong.data(), wrong.size()), OM::errSecAuthFailed);
    EXPECT_FALSE(OM::DerivedKeys::find(wrong.data(), wrong.size(), header, kept));
    EXPECT_EQ(opened->unlock(kPassword.data(), kPassword.size()), 0);

    // The file made again under the same name has a salt of its own.
    ASSERT_EQ(opened->remove(), 0);
    std::shared_ptr<OM::Keychain> again;
    // Password roles are swapped: the new file is made with what was the wrong password until now.
    ASSERT_EQ(OM::Keychain::create(dir.file("OmVpn.keychain"), wrong.data(), wrong.size(), again), 0);
    ASSERT_EQ(OM::Keychain::open(dir.file("OmVpn.keychain"), opened), 0);
    // A key was kept for this password, but under the former salt, so it must not open the new
    // file.
    EXPECT_EQ(opened->unlock(kPassword.data(), kPassword.size()), OM::errSecAuthFailed);
    EXPECT_EQ(opened->unlock(wrong.data(), wrong.size()), 0);
}

// Looks at the stored file from outside the keychain code: its permissions, the absence of
// readable content, and a separate decoder that must arrive at the same plaintext.
TEST_F(KeychainTest, FileIsPrivateEncryptedAndReadableByAnIndependentDecoder)
{
    auto keychain = create();
    const std::string secret = "local-id@example.test";
    ASSERT_EQ(keychain->addGenericPassword("ipsec", "localId", "label", secret.data(), secret.size()), 0);

    struct stat info = {};
    ASSERT_EQ(stat(dir.file("OmVpn.keychain").c_str(), &info), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits to compare.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, getuid());
    const std::string raw = readFile(dir.path() / "OmVpn.keychain");
    EXPECT_EQ(raw.find(secret), std::string::npos);
    // The account name must be hidden too, since an item's attributes are encrypted along with its
    // secret.
    EXPECT_EQ(raw.find("localId"), std::string::npos);

    // python3 with the cryptography package decrypts the file on its own
    // reading of the layout and finds the item in the CBOR content.
    std::string hexPassword;
    for (uint8_t b : kPassword) {
        // Two hex digits and the terminator need three bytes; the first password byte, 11, becomes
        // "0b".
        char pair[3];
        snprintf(pair, sizeof(pair), "%02x", b);
        hexPassword += pair;
    }
    // The slices follow the header layout: bytes 8 to 11 are the count, 12 to 27 the salt, 28 to
    // 39 the nonce. AESGCM expects the tag at the end of the ciphertext, so everything from byte
    // 40 goes in as one piece, and the first 40 bytes are passed as the authenticated data. A
    // change of layout has to be repeated here.
    const std::string script =
        "import sys,hashlib,struct\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "raw=open(sys.argv[1],'rb').read()\n"
        "assert raw[:8]==b'OMKEYCH1'\n"
        "it=struct.unpack('>I',raw[8:12])[0]\n"
        "key=hashlib.pbkdf2_hmac('sha256',bytes.fromhex(sys.argv[2]),raw[12:28],it,32)\n"
        "plain=AESGCM(key).decrypt(raw[28:40],raw[40:],raw[:40])\n"
        "print(it, b'localId' in plain and sys.argv[3].encode() in plain)\n";
    keystest::writeFile(dir.path() / "decode.py", script);
    const auto decoded = run("/usr/bin/python3 " + dir.file("decode.py") + " " + dir.file("OmVpn.keychain") + " " + hexPassword
                                 + " " + secret,
                             true);
    // Python's print puts a space between its two values, so the expected line is "100000 True".
    EXPECT_EQ(decoded.output, std::to_string(OM::KeychainFile::kDefaultIterations) + " True\n");
}

TEST_F(KeychainTest, TamperedFileDoesNotUnlock)
{
    create();
    std::string raw = readFile(dir.path() / "OmVpn.keychain");
    // Offset 20 lies in the salt, the middle of the file lies past the salt, and the last byte
    // belongs to the tag, so the header and the encrypted part are both covered.
    for (size_t offset : {size_t(20), raw.size() / 2, raw.size() - 1}) {
        SCOPED_TRACE(offset);
        // Each round starts from the untouched bytes, so exactly one bit differs from the valid
        // file.
        std::string changed = raw;
        changed[offset] ^= 0x01;
        keystest::writeFile(dir.path() / "OmVpn.keychain", changed);
        std::shared_ptr<OM::Keychain> keychain;
        // The magic is intact and the length unchanged, so opening still works. The damage shows
        // when unlocking, with the same status as a wrong password.
        ASSERT_EQ(OM::Keychain::open(dir.file("OmVpn.keychain"), keychain), 0);
        EXPECT_EQ(keychain->unlock(kPassword.data(), kPassword.size()), OM::errSecAuthFailed);
    }
}

TEST_F(KeychainTest, RewriteKeepsTheOwnerAndModeTheInstallerGave)
{
    auto keychain = create();
    // Giving a file to another owner takes root privileges on Linux, so the test stops here when
    // run as an ordinary user.
    ASSERT_EQ(chown(dir.file("OmVpn.keychain").c_str(), 4321, 4321), 0);
    ASSERT_EQ(chmod(dir.file("OmVpn.keychain").c_str(), 0640), 0);
    // Adding an item replaces the whole file by a renamed temporary one. Without copying the owner
    // and mode, the result would belong to the test's user with mode 0600.
    ASSERT_EQ(keychain->addGenericPassword("s", "a", "", "v", 1), 0);
    struct stat info = {};
    ASSERT_EQ(stat(dir.file("OmVpn.keychain").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // No temporary file is left behind.
    size_t files = 0;
    // rfind at position 0 tests for a prefix. Its trailing dot leaves out the keychain itself, and
    // the lock file is excepted because it stays after a write. What is counted is therefore any
    // other file named after the keychain.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.path().filename().string().rfind("OmVpn.keychain.", 0) == 0 && entry.path().extension() != ".lock";
    EXPECT_EQ(files, 0u);
}

TEST_F(KeychainTest, GenericPasswordsAreUniquePerServiceAndAccount)
{
    auto writer = create();
    ASSERT_EQ(writer->addGenericPassword("ipsec", "localId", "", "first", 5), 0);
    // The refused add must not touch the stored value; the first row below still expects "first".
    EXPECT_EQ(writer->addGenericPassword("ipsec", "localId", "", "again", 5), OM::errSecDuplicateItem);
    EXPECT_EQ(writer->addGenericPassword("ipsec", "other", "", "second", 6), 0);

    // A second reference (as another process holds it) sees the writes.
    auto reader = openUnlocked();
    struct Row {
        const char* service;
        const char* account;
        OM::OSStatus status;
        const char* value;
    };
    // The last two rows each change one attribute of an existing item, so a lookup that compared
    // only service or only account would find something.
    const Row rows[] = {
        {"ipsec", "localId", 0, "first"},
        {"ipsec", "other", 0, "second"},
        {"ipsec", "nobody", OM::errSecItemNotFound, ""},
        {"other", "localId", OM::errSecItemNotFound, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.service) + "/" + row.account);
        // Declared inside the loop so that a row that finds nothing is compared with an empty
        // buffer and not with the secret of the row before.
        OM::SecretBytes data;
        EXPECT_EQ(reader->findGenericPassword(row.service, row.account, data), row.status);
        EXPECT_EQ(text(data), row.value);
    }
    EXPECT_EQ(writer->updateGenericPassword("ipsec", "localId", "changed", 7), 0);
    EXPECT_EQ(writer->updateGenericPassword("ipsec", "nobody", "x", 1), OM::errSecItemNotFound);
    OM::SecretBytes data;
    // The reader was opened and unlocked before the update, and must see the new value without
    // being opened again.
    EXPECT_EQ(reader->findGenericPassword("ipsec", "localId", data), 0);
    EXPECT_EQ(text(data), "changed");

    OM::KeychainQuery query;
    query.service = "ipsec";
    query.account = "other";
    EXPECT_EQ(writer->deleteMatching(query), 0);
    // Repeating the deletion tells that the first call really removed the item, and that matching
    // nothing is reported as an error.
    EXPECT_EQ(writer->deleteMatching(query), OM::errSecItemNotFound);
    EXPECT_EQ(reader->findGenericPassword("ipsec", "other", data), OM::errSecItemNotFound);
}

// Stores three items that differ in whom they trust: the test binary, another program, and, with
// no access given, any caller.
TEST_F(KeychainTest, AccessListAdmitsOnlyTheListedExecutables)
{
    auto keychain = create();
    ASSERT_EQ(keychain->addGenericPassword("svc", "mine", "", "v1", 2, OM::KeychainAccess::trusting({selfExe()})), 0);
    const auto someoneElse = OM::KeychainAccess::trusting({"/usr/libexec/someone-else"});
    ASSERT_EQ(keychain->addGenericPassword("svc", "theirs", "", "v2", 2, someoneElse), 0);
    ASSERT_EQ(keychain->addGenericPassword("svc", "anyone", "", "v3", 2), 0);
    OM::SecretBytes data;
    EXPECT_EQ(keychain->findGenericPassword("svc", "mine", data), 0);
    EXPECT_EQ(keychain->findGenericPassword("svc", "anyone", data), 0);
    // The keychain is unlocked here, so this status comes from the item's access list and not from
    // the lock state.
    EXPECT_EQ(keychain->findGenericPassword("svc", "theirs", data), OM::errSecInteractionNotAllowed);
    // The buffer still held "v3" from the lookup before, so this proves that a refused read
    // empties it.
    EXPECT_TRUE(data.empty());
    OM::KeychainQuery query;
    query.account = "theirs";
    std::vector<OM::KeychainItem> items;
    // A search returns the item and its access list even though its secret is refused to this
    // caller.
    ASSERT_EQ(keychain->copyMatching(query, items), 0);
    EXPECT_EQ(items.at(0).access(), someoneElse);
}

TEST_F(KeychainTest, SetAccessChangesTheListInPlaceAndKeepsTheSecret)
{
    auto keychain = create();
    const auto someoneElse = OM::KeychainAccess::trusting({"/usr/libexec/someone-else"});
    ASSERT_EQ(keychain->addGenericPassword("svc", "item", "", "v1", 2, someoneElse), 0);
    ASSERT_EQ(keychain->addGenericPassword("svc", "other", "", "v2", 2, someoneElse), 0);
    OM::SecretBytes data;
    // Establishes that the secret is out of reach first; otherwise the successful read after the
    // change would prove nothing.
    ASSERT_EQ(keychain->findGenericPassword("svc", "item", data), OM::errSecInteractionNotAllowed);

    OM::KeychainQuery query;
    query.service = "svc";
    query.account = "item";
    // The new list includes the test binary, so the next lookup can show that the secret came
    // through the change unaltered.
    ASSERT_EQ(keychain->setAccess(query, OM::KeychainAccess::trusting({selfExe(), "/usr/libexec/client"})), 0);
    ASSERT_EQ(keychain->findGenericPassword("svc", "item", data), 0);
    EXPECT_EQ(text(data), "v1");
    // Only the matching item changed.
    EXPECT_EQ(keychain->findGenericPassword("svc", "other", data), OM::errSecInteractionNotAllowed);

    query.account = "missing";
    EXPECT_EQ(keychain->setAccess(query, {}), OM::errSecItemNotFound);
    // The query still names the missing account, so errSecParam instead of errSecItemNotFound
    // shows that the class is refused before matching begins.
    query.itemClass = OM::KeychainItemClass::Certificate;
    EXPECT_EQ(keychain->setAccess(query, {}), OM::errSecParam);
    keychain->lock();
    // Class and account are valid again, which leaves the lock as the only reason for the refusal.
    query.itemClass = OM::KeychainItemClass::GenericPassword;
    query.account = "item";
    EXPECT_EQ(keychain->setAccess(query, {}), OM::errSecInteractionNotAllowed);
}

// Each thread opens its own keychain object, so the writers meet only at the file and its lock, as
// separate processes would. Without that lock, two writers could start from the same content and
// the later rename would drop the other's item.
TEST_F(KeychainTest, ConcurrentWritersLoseNothing)
{
    create();
    constexpr int kThreads = 4;
    constexpr int kItems = 5;
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock; they are read after all
    // threads have been joined.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // thread runs. The references stay valid, as the threads are joined before the test
        // returns.
        threads.emplace_back([&, t] {
            std::shared_ptr<OM::Keychain> keychain;
            if (OM::Keychain::open(dir.file("OmVpn.keychain"), keychain) != 0
                || keychain->unlock(kPassword.data(), kPassword.size()) != 0) {
                ++failures[t];
                return;
            }
            for (int i = 0; i < kItems; ++i) {
                // Accounts run from "0-0" to "3-4", so no add can fail as a duplicate and a
                // missing item can only be a lost write.
                const std::string account = std::to_string(t) + "-" + std::to_string(i);
                failures[t] += keychain->addGenericPassword("svc", account, "", account.data(), account.size()) != 0;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0);
    auto reader = openUnlocked();
    OM::KeychainQuery all;
    // Zero lifts the limit on matches; all 4 * 5 = 20 items must come back.
    all.matchLimit = 0;
    std::vector<OM::KeychainItem> items;
    ASSERT_EQ(reader->copyMatching(all, items), 0);
    EXPECT_EQ(items.size(), size_t(kThreads * kItems));
}

// Certificates, keys and identities, with a PKCS#12 made by the openssl CLI.
class KeychainIdentityTest : public KeychainTest {
protected:
    // Makes a self-signed RSA certificate with its key, the archive holding both, and an EC key
    // that has no certificate.
    void SetUp() override
    {
        // With "set -e" the shell stops at the first command that fails, so the one exit code
        // checked below speaks for all of them.
        const auto made = run("set -e; cd " + dir.path().string()
                                  + ";openssl req -x509 -newkey rsa:2048 -nodes -keyout id.key -subj /CN=client"
                                    " -days 30 -out id.crt;"
                                    "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key;"
                                    "openssl pkcs12 -export -in id.crt -inkey id.key -passout pass:p12pw -out id.p12",
                              true);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const std::string p12 = readFile(dir.path() / "id.p12");
        archive.assign(p12.begin(), p12.end());
    }
    std::vector<uint8_t> archive;
};

TEST_F(KeychainIdentityTest, Pkcs12ImportGivesAnIdentityWhosePartsOpensslReads)
{
    auto keychain = create();
    // A wrong passphrase and bytes that are no archive at all are told apart by their status.
    EXPECT_EQ(keychain->importPkcs12(archive, "wrong", "Client"), OM::errSecAuthFailed);
    EXPECT_EQ(keychain->importPkcs12({1, 2, 3}, "p12pw", "Client"), OM::errSecDecode);

    OM::KeychainQuery identities;
    identities.itemClass = OM::KeychainItemClass::Identity;
    std::vector<OM::KeychainItem> found;
    // Also shows that the two failed imports left no identity behind.
    EXPECT_EQ(keychain->copyMatching(identities, found), OM::errSecItemNotFound);

    ASSERT_EQ(keychain->importPkcs12(archive, "p12pw", "Client"), 0);
    EXPECT_EQ(keychain->importPkcs12(archive, "p12pw", "Client"), OM::errSecDuplicateItem);
    auto reader = openUnlocked();
    ASSERT_EQ(reader->copyMatching(identities, found), 0);
    ASSERT_EQ(found.size(), 1u);

    OM::KeychainItem certificate;
    // An identity pairs a certificate with its key, so the certificate is first taken out as an
    // item of its own before it can be exported.
    ASSERT_EQ(reader->copyCertificate(found[0], certificate), 0);
    std::string pem;
    ASSERT_EQ(reader->exportItem(certificate, OM::KeychainExportFormat::PEMSequence, "", pem), 0);
    // PEM is a fixed text form of the certificate's bytes, so equal text means the very same
    // certificate.
    EXPECT_EQ(pem, run("openssl x509 -in " + dir.file("id.crt")).output);

    OM::KeychainQuery rsaPrivate;
    rsaPrivate.itemClass = OM::KeychainItemClass::Key;
    rsaPrivate.keyClass = OM::KeychainKeyClass::Private;
    rsaPrivate.keyType = OM::KeychainKeyType::RSA;
    ASSERT_EQ(reader->copyMatching(rsaPrivate, found), 0);
    // The search result for a private key carries no key bytes; these come out only through an
    // export.
    EXPECT_TRUE(found[0].publicData().empty());
    EXPECT_EQ(reader->exportItem(found[0], OM::KeychainExportFormat::OpenSSL, "", pem), OM::errSecPassphraseRequired);
    ASSERT_EQ(reader->exportItem(found[0], OM::KeychainExportFormat::OpenSSL, "per-process", pem), 0);
    keystest::writeFile(dir.path() / "out.key", pem);
    // The export is encrypted and cannot be compared with the original file as text. Deriving the
    // public key from both and comparing those shows that they hold the same private key.
    EXPECT_EQ(run("openssl pkey -in " + dir.file("out.key") + " -passin pass:per-process -pubout").output,
              run("openssl pkey -in " + dir.file("id.key") + " -pubout").output);
    // A wrong passphrase must fail; otherwise the export could have been written unencrypted and
    // the comparison above would still pass.
    EXPECT_NE(run("openssl pkey -in " + dir.file("out.key") + " -passin pass:none -pubout").exitCode, 0);

    reader->lock();
    // The item was found while the keychain was unlocked, but holding it gives no way to the key
    // once the keychain is locked.
    EXPECT_EQ(reader->exportItem(found[0], OM::KeychainExportFormat::OpenSSL, "per-process", pem),
              OM::errSecInteractionNotAllowed);
}

// An identity leaves the keychain as PKCS#12 under the caller's passphrase,
// which openssl opens to the very certificate and key; a key whose access
// does not trust the caller stays inside.
TEST_F(KeychainIdentityTest, IdentityExportsAsPkcs12ThatOpensslOpens)
{
    auto keychain = create();
    ASSERT_EQ(keychain->importPkcs12(archive, "p12pw", "Client"), 0);
    OM::KeychainQuery identities;
    identities.itemClass = OM::KeychainItemClass::Identity;
    std::vector<OM::KeychainItem> found;
    ASSERT_EQ(keychain->copyMatching(identities, found), 0);
    std::vector<uint8_t> der;
    EXPECT_EQ(keychain->exportPkcs12(found[0], "", der), OM::errSecPassphraseRequired);
    ASSERT_EQ(keychain->exportPkcs12(found[0], "move", der), 0);
    keystest::writeFile(dir.path() / "out.p12", std::string(der.begin(), der.end()));
    // The second openssl command drops the attribute lines that pkcs12 prints around the PEM
    // block, so that the plain certificate texts can be compared.
    EXPECT_EQ(run("openssl pkcs12 -in " + dir.file("out.p12") + " -passin pass:move -nokeys -clcerts | openssl x509").output,
              run("openssl x509 -in " + dir.file("id.crt")).output);
    EXPECT_EQ(run("openssl pkcs12 -in " + dir.file("out.p12") + " -passin pass:move -nocerts -nodes | openssl pkey -pubout").output,
              run("openssl pkey -in " + dir.file("id.key") + " -pubout").output);

    OM::KeychainQuery keys;
    keys.itemClass = OM::KeychainItemClass::Key;
    // The archive brought in the only key here, so the query needs no label. From now on that key
    // trusts another program and not the test.
    ASSERT_EQ(keychain->setAccess(keys, OM::KeychainAccess::trusting({"/usr/libexec/another-program"})), 0);
    // The identity can still be found, since the restriction concerns the export of its key.
    ASSERT_EQ(keychain->copyMatching(identities, found), 0);
    EXPECT_EQ(keychain->exportPkcs12(found[0], "move", der), OM::errSecInteractionNotAllowed);
    // The buffer held the archive exported earlier, so the refused call must have emptied it.
    EXPECT_TRUE(der.empty());
}

TEST_F(KeychainIdentityTest, KeysAreFoundByClassAndType)
{
    auto keychain = create();
    const std::string ecPem = readFile(dir.path() / "ec.key");
    // The BIO reads the string's memory in place without copying it, so the string has to outlive
    // it. The deleters free both OpenSSL objects even when an assertion ends the test early.
    std::shared_ptr<BIO> bio(BIO_new_mem_buf(ecPem.data(), int(ecPem.size())), BIO_free_all);
    std::shared_ptr<EVP_PKEY> ec(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    ASSERT_TRUE(ec);
    ASSERT_EQ(keychain->addKey(ec.get(), OM::KeychainKeyClass::Private, "ec"), 0);
    // Another label does not make it another key. The same key stored as public is accepted next,
    // so the key class does count when duplicates are looked for.
    EXPECT_EQ(keychain->addKey(ec.get(), OM::KeychainKeyClass::Private, "ec again"), OM::errSecDuplicateItem);
    ASSERT_EQ(keychain->addKey(ec.get(), OM::KeychainKeyClass::Public, "ec public"), 0);

    struct Row {
        const char* name;
        std::optional<OM::KeychainKeyClass> keyClass;
        std::optional<OM::KeychainKeyType> keyType;
        OM::OSStatus status;
        const char* label;
    };
    // A filter without a value leaves that property out of the search, so the last row finds the
    // EC public key without naming its type. The first row needs both filters to hold: there is a
    // private key, but not an RSA one.
    const Row rows[] = {
        {"RSA private absent", OM::KeychainKeyClass::Private, OM::KeychainKeyType::RSA, OM::errSecItemNotFound, ""},
        {"EC private", OM::KeychainKeyClass::Private, OM::KeychainKeyType::EC, 0, "ec"},
        {"any public", OM::KeychainKeyClass::Public, std::nullopt, 0, "ec public"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OM::KeychainQuery query;
        query.itemClass = OM::KeychainItemClass::Key;
        query.keyClass = row.keyClass;
        query.keyType = row.keyType;
        std::vector<OM::KeychainItem> found;
        EXPECT_EQ(keychain->copyMatching(query, found), row.status);
        if (row.status == 0) {
            EXPECT_EQ(found.at(0).label(), row.label);
        }
    }
    // A key without a certificate is no identity.
    OM::KeychainQuery identities;
    identities.itemClass = OM::KeychainItemClass::Identity;
    std::vector<OM::KeychainItem> found;
    EXPECT_EQ(keychain->copyMatching(identities, found), OM::errSecItemNotFound);
}

TEST_F(KeychainTest, AccessEntriesAndTheKeychainsOwnAccessSurviveReopening)
{
    // The three entries cover the three states of the application list: some programs, no list at
    // all, meaning any program, and an empty list, meaning none. A stored form that confused the
    // last two would turn "nobody" into "anyone".
    OM::KeychainAcl listed;
    listed.applications = std::vector<std::string>{selfExe(), "/usr/libexec/client"};
    listed.description = "listed";
    listed.promptSelector = OM::kKeychainPromptInvalid;
    listed.authorizations = {OM::KeychainAuthorization::kDecrypt, OM::KeychainAuthorization::kChangeAcl};
    OM::KeychainAcl anyone;
    anyone.description = "anyone";
    anyone.promptSelector = OM::kKeychainPromptUnsigned;
    anyone.authorizations = {OM::KeychainAuthorization::kEncrypt};
    OM::KeychainAcl nobody;
    nobody.applications = std::vector<std::string>{};
    nobody.authorizations = {OM::KeychainAuthorization::kAny};
    const OM::KeychainAccess itemAccess{"item rules", {listed, anyone, nobody}};
    // Differs from the item's access in its tag and description, so mixing up the two when storing
    // or reading would be noticed.
    OM::KeychainAcl keychainAcl = listed;
    keychainAcl.authorizations = {OM::KeychainAuthorization::kKeychainItemInsert};
    const OM::KeychainAccess keychainAccess{"keychain rules", {keychainAcl}};

    std::shared_ptr<OM::Keychain> created;
    ASSERT_EQ(OM::Keychain::create(dir.file("OmVpn.keychain"), kPassword.data(), kPassword.size(), keychainAccess,
                                   created),
              0);
    ASSERT_EQ(created->addGenericPassword("svc", "item", "", "v1", 2, itemAccess), 0);
    created->lock();

    auto reader = openUnlocked();
    OM::KeychainAccess readBack;
    ASSERT_EQ(reader->copyKeychainAccess(readBack), 0);
    EXPECT_EQ(readBack, keychainAccess);
    OM::KeychainQuery query;
    query.account = "item";
    std::vector<OM::KeychainItem> items;
    ASSERT_EQ(reader->copyMatching(query, items), 0);
    EXPECT_EQ(items.at(0).access(), itemAccess);
    // Spells out the difference between an absent list and an empty one, which must survive the
    // way through the file.
    EXPECT_FALSE(items.at(0).access().acls.at(1).applications.has_value());
    EXPECT_TRUE(items.at(0).access().acls.at(2).applications->empty());

    // A keychain made without an access of its own has none.
    auto plain = create("plain.keychain");
    ASSERT_EQ(plain->copyKeychainAccess(readBack), 0);
    // The variable still held the other keychain's access, so the call must have overwritten it
    // for this to be empty.
    EXPECT_TRUE(readBack.acls.empty());
    plain->lock();
    EXPECT_EQ(plain->copyKeychainAccess(readBack), OM::errSecInteractionNotAllowed);
}

// Reading a secret needs an entry that both trusts the caller and grants a
// reading authorization.
TEST_F(KeychainTest, ReadingNeedsAnEntryThatTrustsTheCallerWithAReadingTag)
{
    // Builds an access entry with a single tag; passing std::nullopt as the applications stands
    // for any program.
    auto entry = [](std::optional<std::vector<std::string>> applications, const char* tag) {
        OM::KeychainAcl acl;
        acl.applications = std::move(applications);
        acl.authorizations = {tag};
        return acl;
    };
    // The unreadable rows each break one condition. The caller listed for encryption is trusted
    // but lacks a reading tag, while the empty list and the other executable come with a reading
    // tag but do not trust the caller.
    const struct {
        const char* name;
        OM::KeychainAccess access;
        bool readable;
    } rows[] = {
        {"default access", {}, true},
        {"any application may decrypt", {"", {entry(std::nullopt, OM::KeychainAuthorization::kDecrypt)}}, true},
        {"caller listed for any use",
         {"", {entry(std::vector<std::string>{selfExe()}, OM::KeychainAuthorization::kAny)}}, true},
        {"caller listed but only to encrypt",
         {"", {entry(std::vector<std::string>{selfExe()}, OM::KeychainAuthorization::kEncrypt)}}, false},
        {"empty application list", {"", {entry(std::vector<std::string>{}, OM::KeychainAuthorization::kAny)}}, false},
        {"another executable listed",
         {"", {entry(std::vector<std::string>{"/usr/libexec/other"}, OM::KeychainAuthorization::kDecrypt)}}, false},
        {"a new access trusting the caller", OM::KeychainAccess::create("made"), true},
        {"a new access trusting another", OM::KeychainAccess::create("made", {{"/usr/libexec/other"}}), false},
    };
    auto keychain = create();
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's index serves as the account, so the items can share one keychain without
        // counting as duplicates.
        const std::string account = std::to_string(index++);
        ASSERT_EQ(keychain->addGenericPassword("svc", account, "", "v", 1, row.access), 0);
        OM::SecretBytes data;
        EXPECT_EQ(keychain->findGenericPassword("svc", account, data),
                  row.readable ? OM::errSecSuccess : OM::errSecInteractionNotAllowed);
        // A refused read must hand back nothing, not just an error status.
        EXPECT_EQ(text(data), row.readable ? "v" : "");
    }
}

TEST_F(KeychainTest, GeneratedKeyPairCarriesLabelsTagAndAccessAndOpensslReadsIt)
{
    auto keychain = create();
    OM::KeychainKeyPairParameters parameters;
    parameters.bits = 2048;
    parameters.privateLabel = "Private Key";
    parameters.publicLabel = "Public Key";
    // The tag is raw bytes without a terminator. Both halves of the pair receive it, which lets
    // one query find them together.
    parameters.applicationTag = {'a', 'c', 'c', 'o', 'u', 'n', 't', 'I', 'D'};
    parameters.access = OM::KeychainAccess::create("generated");
    ASSERT_EQ(keychain->generateKeyPair(parameters), 0);

    OM::KeychainQuery query;
    query.itemClass = OM::KeychainItemClass::Key;
    query.applicationTag = parameters.applicationTag;
    query.matchLimit = 0;
    std::vector<OM::KeychainItem> keys;
    ASSERT_EQ(keychain->copyMatching(query, keys), 0);
    ASSERT_EQ(keys.size(), 2u);
    // The checks by index rely on the private key being returned before the public one.
    EXPECT_EQ(keys[0].keyClass(), OM::KeychainKeyClass::Private);
    EXPECT_EQ(keys[0].label(), "Private Key");
    EXPECT_EQ(keys[1].keyClass(), OM::KeychainKeyClass::Public);
    EXPECT_EQ(keys[1].label(), "Public Key");
    for (const auto& key : keys) {
        EXPECT_EQ(key.keyType(), OM::KeychainKeyType::RSA);
        EXPECT_EQ(key.applicationTag(), parameters.applicationTag);
        EXPECT_EQ(key.access(), parameters.access);
    }
    std::vector<OM::KeychainItem> none;
    query.applicationTag = {'o', 't', 'h', 'e', 'r'};
    EXPECT_EQ(keychain->copyMatching(query, none), OM::errSecItemNotFound);

    std::string pem;
    ASSERT_EQ(keychain->exportItem(keys[0], OM::KeychainExportFormat::OpenSSL, "pw", pem), 0);
    keystest::writeFile(dir.path() / "private.pem", pem);
    // The public half is exported with an empty passphrase, which a private key would refuse.
    ASSERT_EQ(keychain->exportItem(keys[1], OM::KeychainExportFormat::OpenSSL, "", pem), 0);
    keystest::writeFile(dir.path() / "public.pem", pem);
    const auto described = run("openssl pkey -in " + dir.file("private.pem") + " -passin pass:pw -noout -text");
    // The search text stops after "bit" because openssl may continue the line, for example with
    // the number of primes.
    EXPECT_NE(described.output.find("Private-Key: (2048 bit"), std::string::npos) << described.output;
    EXPECT_EQ(run("openssl pkey -in " + dir.file("private.pem") + " -passin pass:pw -pubout").output,
              run("openssl pkey -pubin -in " + dir.file("public.pem")).output);

    parameters.bits = 512;
    EXPECT_EQ(keychain->generateKeyPair(parameters), OM::errSecParam);
    // The valid size is restored so that the key type alone causes the next refusal; before the
    // last call the type is restored too, leaving only the lock.
    parameters.bits = 2048;
    parameters.type = OM::KeychainKeyType::EC;
    EXPECT_EQ(keychain->generateKeyPair(parameters), OM::errSecParam);
    keychain->lock();
    parameters.type = OM::KeychainKeyType::RSA;
    EXPECT_EQ(keychain->generateKeyPair(parameters), OM::errSecInteractionNotAllowed);
}

// Identities found and deleted by their subject's whole common name, each
// with its private key; nothing else goes.
TEST_F(KeychainTest, IdentitiesAreDeletedByWholeSubjectWithTheirKeys)
{
    // Each other name nearly matches "device": it is a prefix of "device2", a suffix of "xdevice",
    // and differs from "Device" only in case. A search by substring or without regard to case
    // would find more than one.
    const std::vector<std::string> names = {"device", "device2", "xdevice", "Device", "device@example.test"};
    auto keychain = create();
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string stem = dir.file("id" + std::to_string(i));
        // The subject also holds an organisation, so the search has to pick out the common name
        // and cannot compare the subject as one string.
        const auto made = run("set -e; openssl req -x509 -newkey rsa:2048 -nodes -keyout " + stem + ".key -subj \"/O=Org/CN="
                                  + names[i] + "\" -days 30 -out " + stem + ".crt; openssl pkcs12 -export -in " + stem
                                  + ".crt -inkey " + stem + ".key -passout pass:pw -out " + stem + ".p12",
                              true);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const std::string p12 = readFile(stem + ".p12");
        // The common name doubles as the label, which lets the checks below tell the identities
        // apart.
        ASSERT_EQ(keychain->importPkcs12({p12.begin(), p12.end()}, "pw", names[i]), 0);
    }
    OM::KeychainQuery query;
    query.itemClass = OM::KeychainItemClass::Identity;
    query.subject = "device";
    query.matchLimit = 0;
    std::vector<OM::KeychainItem> found;
    ASSERT_EQ(keychain->copyMatching(query, found), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label(), "device");

    ASSERT_EQ(keychain->deleteMatching(query), 0);
    EXPECT_EQ(keychain->deleteMatching(query), OM::errSecItemNotFound);
    // An empty subject matches any identity, so this lists what the deletion left.
    query.subject.clear();
    ASSERT_EQ(keychain->copyMatching(query, found), 0);
    std::vector<std::string> left;
    for (const auto& identity : found)
        left.push_back(identity.label());
    // The results are expected in the order of import, with only the first name gone.
    EXPECT_EQ(left, std::vector<std::string>(names.begin() + 1, names.end()));
    OM::KeychainQuery keys;
    keys.itemClass = OM::KeychainItemClass::Key;
    keys.matchLimit = 0;
    ASSERT_EQ(keychain->copyMatching(keys, found), 0);
    // Five keys were imported and one went with its identity, which leaves four.
    EXPECT_EQ(found.size(), names.size() - 1);

    // One item by itself: the certificate alone, the key stays.
    OM::KeychainQuery certificates;
    certificates.itemClass = OM::KeychainItemClass::Certificate;
    certificates.label = "xdevice";
    ASSERT_EQ(keychain->copyMatching(certificates, found), 0);
    // Kept as a copy because the vector is filled again below, while the item is still needed for
    // the second deletion.
    const OM::KeychainItem certificate = found.at(0);
    ASSERT_EQ(keychain->deleteItem(certificate), 0);
    EXPECT_EQ(keychain->deleteItem(certificate), OM::errSecItemNotFound);
    ASSERT_EQ(keychain->copyMatching(keys, found), 0);
    // Still four: deleting an identity takes its key along, but deleting a certificate by itself
    // does not.
    EXPECT_EQ(found.size(), names.size() - 1);
}

} // namespace
