// The helper's product keychains in a temporary root prefix: creation with a
// secret kept in the system keychain, opening, migration, key generation,
// access repair and clearing; the engine's side, as the service user, opens
// what the helper made.
#include "helper/VELKeyChainAccess.h"
#include "helper/tests/KeyChainHelperFixture.h"

#include <openssl/evp.h>

#include <regex>

using keychaintest::kPaths;
using keychaintest::kService;
using keychaintest::kServiceGroup;
using keychaintest::kServiceUser;
using keystest::LogCapture;
using keystest::readFile;

namespace {

// Adds the expected trust list to the shared fixture. The tests need root, because they create
// files owned by root and start child processes under other user ids; otherwise the fixture skips
// them.
class KeyChainHelperToolTest : public keychaintest::KeyChainHelperFixture {
protected:
    // Builds the expected list with the product's own function, so the tests compare against
    // whatever form it gives the paths. A failure is reported and yields an empty list, so the
    // optional is not dereferenced without a value.
    std::vector<std::string> trusted(const std::vector<std::string>& paths) const
    {
        auto list = keychainhelper::createAccessListForApplications(paths);
        EXPECT_TRUE(list);
        return list.value_or(std::vector<std::string>{});
    }
};

TEST_F(KeyChainHelperToolTest, CreatedKeychainOpensInTheEngineRunAsTheServiceUserWithTheSecretHandedOut)
{
    auto helper = make(false);
    // Starts with the opposite of the expected answer, so the check below passes only if the call
    // really sets it.
    bool reinstall = true;
    LogCapture log;
    ASSERT_TRUE(helper->initializeForHelperTool(kPaths, nullptr, reinstall)) << log.all();
    EXPECT_FALSE(reinstall);
    EXPECT_TRUE(helper->initialized());
    const std::string secret = helper->secret();
    // The secret has the form of an upper-case version 4 UUID: the third group starts with 4 and
    // the fourth with 8, 9, A or B. On a mismatch only the length is printed, which keeps the
    // secret out of the test output.
    EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << secret.size();
    EXPECT_EQ(storedSecret(), secret);
    for (const auto& line : log.lines)
        EXPECT_EQ(line.second.find(secret), std::string::npos) << line.second;
    EXPECT_TRUE(log.contains("Key generation took"));

    // Root and the service group may read it, nobody else.
    struct stat info {};
    ASSERT_EQ(::stat(productPath(false).c_str(), &info), 0);
    // The mask 07777 also covers the set-id and sticky bits, so the mode must be 0640 and nothing
    // more.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, kServiceGroup);

    // The password is the one the openssl CLI derives from the secret.
    keystest::writeFile(dir.path() / "derivation", secret + "mz3rw8ptxe2kq6vnjc5ubdy9ga4hsl7fw\xc3\xa4o1ie" + "TaveloTest");
    // The CLI computes the digest independently of the helper's code. The raw 32 bytes are the
    // password, not their hex text, and since they may include zero bytes they are passed to
    // unlock with an explicit length.
    const std::string digest = sh("openssl dgst -sha256 -binary derivation");
    ASSERT_EQ(digest.size(), 32u);
    std::shared_ptr<OM::Keychain> opened;
    ASSERT_EQ(OM::Keychain::open(productPath(false), opened), 0);
    EXPECT_EQ(opened->unlock(digest.data(), digest.size()), 0);

    // The engine, a separate process of the service user, opens it with the
    // secret and reads the key; a user outside the group cannot even open it.
    const std::string path = productPath(false);
    // Read here by the parent as root, to give the child a public key to compare with. The child
    // inherits it through the fork.
    const VELPublicKey expected(engineKey(false, secret));
    ASSERT_TRUE(expected.isInitialized());
    // Runs in a forked child, whose test failures would not reach this process, so the exit code
    // tells the outcome: 1 means the keychain did not open, 2 the key is missing or not 2048 bits,
    // 3 it is another key, 0 success.
    auto engine = [&] {
        VELKeyChain object(false, path);
        if (!object.initializeForUserProcess(secret))
            return 1;
        const VELPrivateKey key = object.privateKey();
        if (!key.isInitialized() || EVP_PKEY_get_bits(key.evpPkey().get()) != 2048)
            return 2;
        return VELPublicKey(key) == expected ? 0 : 3;
    };
    EXPECT_EQ(keychaintest::runAs(kServiceUser, kServiceGroup, engine), 0);
    // The code must be exactly 1, failure to open. A child that could not switch its identity
    // gives -1 and so does not pass for a refused user.
    EXPECT_EQ(keychaintest::runAs(kServiceUser + 1, kServiceGroup + 1, engine), 1);

    // The key pair: RSA-2048, labels, the application tag and the item access.
    ASSERT_TRUE(helper->unlock());
    OM::KeychainQuery query;
    query.itemClass = OM::KeychainItemClass::Key;
    query.applicationTag = {'a', 'c', 'c', 'o', 'u', 'n', 't', 'I', 'D'};
    // With a limit of 0 the search returns both halves of the pair, which carry the same
    // application tag. The labels below also fix their order, private key first.
    query.matchLimit = 0;
    std::vector<OM::KeychainItem> keys;
    ASSERT_EQ(helper->keychain()->copyMatching(query, keys), 0);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].label(), "Private Key");
    EXPECT_EQ(keys[1].label(), "Public Key");
    const auto itemAccess = keychainhelper::createAccessRules(kPaths);
    ASSERT_TRUE(itemAccess);
    EXPECT_EQ(keys[0].access(), *itemAccess);
    EXPECT_EQ(keys[0].access().descriptor, "OmVpn Keychain");
    for (const auto& acl : keys[0].access().acls) {
        EXPECT_EQ(acl.applications, trusted(kPaths));
        EXPECT_EQ(acl.promptSelector, OM::kKeychainPromptInvalid);
    }

    // The keychain's own access: the owner entries and one entry for the
    // keychain operations, all trusting the helper and its clients.
    OM::KeychainAccess keychainAccess;
    // The keychain is still unlocked from the key search above. It is locked again right after the
    // access has been copied, and the checks that follow work on the copy.
    ASSERT_EQ(helper->keychain()->copyKeychainAccess(keychainAccess), 0);
    helper->keychain()->lock();
    ASSERT_EQ(keychainAccess.acls.size(), 2u);
    EXPECT_EQ(keychainAccess.acls[0].authorizations, std::vector<std::string>{"ACLAuthorizationChangeACL"});
    const OM::KeychainAcl& added = keychainAccess.acls[1];
    EXPECT_EQ(added.description, "OmVpn Access");
    EXPECT_EQ(added.promptSelector, 0x40);
    EXPECT_EQ(added.applications, trusted(kPaths));
    // Compared as a vector, so the order of the authorizations counts as well as their set.
    EXPECT_EQ(added.authorizations,
              (std::vector<std::string>{"ACLAuthorizationKeychainCreate", "ACLAuthorizationKeychainDelete",
                                        "ACLAuthorizationKeychainItemRead", "ACLAuthorizationKeychainItemInsert",
                                        "ACLAuthorizationKeychainItemModify", "ACLAuthorizationKeychainItemDelete"}));

    // The temporary keychain shares the secret, so the same password opens it.
    auto temporary = make(true);
    // No new secret is made here: the one stored in the system keychain by the first
    // initialization is found and reused.
    ASSERT_TRUE(temporary->initializeForHelperTool(kPaths, nullptr, reinstall));
    EXPECT_EQ(temporary->secret(), secret);
    EXPECT_TRUE(engineKey(true, secret).isInitialized());
}

// The ways an initialization can go, each from its own starting state.
TEST_F(KeyChainHelperToolTest, InitializationCases)
{
    // Makes a self-signed certificate and packs it with its key as PKCS#12. The certificate is
    // kept apart, so that its public key can later show whether the imported key is the one the
    // engine reads.
    sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout id.key -subj /CN=migrated -days 30 -out id.crt;"
       "openssl pkcs12 -export -in id.crt -inkey id.key -passout pass:vorn -out id.p12");
    VELCertificate migrated;
    ASSERT_TRUE(migrated.init(readFile(dir.path() / "id.crt")));
    const std::vector<uint8_t> migration = readBytes("id.p12");
    const std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'p', '1', '2'};
    const std::string lockPath = productPath(false) + ".lock";

    // Gives each row an empty start. The folder in place of the lock goes first, because the
    // keychain cannot be written while it stands there, and clearing comes after it.
    auto reset = [&] {
        std::filesystem::remove_all(lockPath);
        VELKeyChain(true, productPath(true)).clear();
        VELKeyChain(false, productPath(false)).clear();
    };
    // Deletes the secret from the system keychain but leaves the product keychain's file, which is
    // the state that calls for a re-install. A failed assertion in here leaves only the lambda,
    // not the test.
    auto removeSecretItem = [&] {
        auto keychain = system();
        OM::KeychainQuery query;
        query.service = kService;
        ASSERT_EQ(keychain->deleteMatching(query), 0);
    };

    // A starting state and everything the call must then show. A null migration pointer means no
    // data is offered, and an empty check means the common expectations are enough.
    struct Row {
        const char* name;
        std::function<void()> before;
        bool temporary;
        const std::vector<uint8_t>* migration;
        bool result;
        bool reinstall;
        // True only where this call made a new keychain with a key. Opening an existing one
        // succeeds but leaves it false, as in the row that ignores the migration data.
        bool created; // `initialized` afterwards
        const char* logged;
        std::function<void(VELKeyChain&)> check;
    };
    const std::vector<Row> rows = {
        {"file present but its secret item gone",
         [&] {
             // The returned object is dropped at once; what the row needs is the file and the
             // secret it leaves behind.
             initialized(false);
             removeSecretItem();
         },
         false, nullptr, false, true, false, "Password not found in system keychain. Re-install needed.",
         [](VELKeyChain& k) { EXPECT_TRUE(k.keychain()); }},
        {"temporary keychain without a secret and without a file", [] {}, true, nullptr, false, false, false,
         "Could not find keychain secret for temp keychain", {}},
        {"temporary keychain without a secret and a file left over",
         [&] {
             // The product keychain has to come first, since the temporary one does not create a
             // secret of its own. Both files then exist when the shared secret is removed.
             initialized(false);
             initialized(true);
             removeSecretItem();
         },
         true, nullptr, false, true, false, "Password not found in system keychain. Re-install needed.", {}},
        {"migration data made by openssl imported", [] {}, false, &migration, true, false, true, "Import successful",
         [&](VELKeyChain& k) { EXPECT_EQ(VELPublicKey(engineKey(false, k.secret())), VELPublicKey(migrated)); }},
        {"undecodable migration data gives a fresh key", [] {}, false, &garbage, true, false, true, "Key generation took",
         [&](VELKeyChain& k) {
             // Data that cannot be decoded does not fail the initialization. The result is the
             // same as with no data: a newly generated RSA-2048 key.
             const VELPrivateKey key = engineKey(false, k.secret());
             ASSERT_TRUE(key.isInitialized());
             EXPECT_EQ(EVP_PKEY_get_bits(key.evpPkey().get()), 2048);
         }},
        {"migration data ignored when a key exists", [&] { initialized(false); }, false, &migration, true, false, false,
         "Keychain OK",
         [&](VELKeyChain& k) {
             // The key already there wins. Since the migrated certificate has a different public
             // key, equality here would mean that the import had replaced it.
             const VELPrivateKey key = engineKey(false, k.secret());
             ASSERT_TRUE(key.isInitialized());
             EXPECT_FALSE(VELPublicKey(key) == VELPublicKey(migrated));
         }},
        // The keychain cannot be written once created, so no key can be
        // stored: no secret is handed out for a keychain without a key.
        {"key generation fails on the create path",
         [&] {
             // A folder takes the path of the keychain's lock file, so later writes fail although
             // the file itself can still be created.
             std::filesystem::create_directories(lockPath);
         },
         false, nullptr, false, false, false, "Could not generate key pair, status:",
         [&](VELKeyChain& k) {
             // The file remains without a key, so the object must not report itself as
             // initialized. The loop has already checked that its secret is empty.
             EXPECT_FALSE(k.initialized());
             EXPECT_TRUE(std::filesystem::exists(productPath(false)));
             // Once the keychain can be written again, the next
             // initialization opens it and makes the missing key.
             std::filesystem::remove_all(lockPath);
             // The same object is used again, so this also shows that a failed attempt does not
             // spoil a later one. The flag starts true to prove that the call resets it.
             bool reinstall = true;
             EXPECT_TRUE(k.initializeForHelperTool(kPaths, nullptr, reinstall));
             EXPECT_FALSE(reinstall);
             EXPECT_TRUE(engineKey(false, k.secret()).isInitialized());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The order matters: reset clears what the previous row left, then the row builds its own
        // state, and the log capture starts after both so that it holds only lines from the call
        // under test.
        reset();
        row.before();
        auto object = make(row.temporary);
        LogCapture log;
        // Begins as the opposite of the expected value, so a call that leaves the flag untouched
        // fails the row.
        bool reinstall = !row.reinstall;
        EXPECT_EQ(object->initializeForHelperTool(kPaths, row.migration, reinstall), row.result) << log.all();
        EXPECT_EQ(reinstall, row.reinstall);
        EXPECT_TRUE(log.contains(row.logged)) << log.all();
        // A secret is handed out only on success. For the row whose key generation fails, result
        // is false and so the secret must be empty, even though a keychain file exists by then.
        EXPECT_EQ(object->secret().empty(), !row.result || row.reinstall);
        EXPECT_EQ(object->initialized(), row.created);
        if (row.check)
            row.check(*object);
    }
    reset();
}

TEST_F(KeyChainHelperToolTest, WithoutRootAndWithoutAFileNothingIsCreated)
{
    const std::string path = productPath(false);
    // The service user may not create keychains. The capture is set up inside the child because
    // lines logged there stay in the child's memory; the exit code reports 1 for a wrong result
    // and 2 for a missing log line.
    const int result = keychaintest::runAs(kServiceUser, kServiceGroup, [&] {
        LogCapture log;
        VELKeyChain object(false, path);
        bool reinstall = true;
        const bool ok = object.initializeForHelperTool(kPaths, nullptr, reinstall);
        if (ok || reinstall || object.initialized())
            return 1;
        return log.contains("Unable to access keychain") ? 0 : 2;
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The folder must be absent too, so the failed attempt leaves no trace on the disk.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "etc/ombrix/keychains"));
}

TEST_F(KeyChainHelperToolTest, ClearRemovesFileAndSecretAlsoWhenTheSecretIsAlreadyGone)
{
    // The second pass deletes the secret item behind the object's back before clearing. Clearing
    // must still succeed and remove the file, with the failed deletion showing only as a status in
    // the log.
    for (const bool secretAlreadyGone : {false, true}) {
        SCOPED_TRACE(secretAlreadyGone);
        auto helper = initialized(false);
        ASSERT_TRUE(helper->initialized());
        if (secretAlreadyGone) {
            OM::KeychainQuery query;
            query.service = kService;
            ASSERT_EQ(system()->deleteMatching(query), 0);
        }
        LogCapture log;
        EXPECT_TRUE(helper->clear()) << log.all();
        EXPECT_FALSE(helper->initialized());
        EXPECT_FALSE(std::filesystem::exists(productPath(false)));
        // The fixture returns an empty string when the item is not found, so this holds for both
        // passes.
        EXPECT_EQ(storedSecret(), "");
        if (secretAlreadyGone) {
            EXPECT_TRUE(log.contains("0xffff9d2c")) << log.all();
        }
    }
}

// The comparison of access rules, applications against their authorization
// tags, as the repair uses it.
TEST_F(KeyChainHelperToolTest, AccessComparisonLooksAtEachApplicationsAuthorizations)
{
    // The variants below are copies with one change each, so a row's result can be put down to
    // that change.
    const auto base = *keychainhelper::createAccessRules(kPaths);
    auto withTag = base;
    withTag.acls[2].authorizations.push_back("ACLAuthorizationAny");
    auto otherDescription = base;
    otherDescription.acls[0].description = "renamed";
    auto openEntry = base;
    // Resetting the optional list opens the entry to every application, which is not the same as
    // an empty list, where none would be trusted.
    openEntry.acls[2].applications.reset();
    auto fewer = base;
    fewer.acls.pop_back();
    // A null pointer stands for absent rules, and a null logged skips the log check. Extra rights
    // in the current rules also ask for an update, as the row with the new tag shows, so the
    // comparison is not only about missing ones.
    const struct {
        const char* name;
        const OM::KeychainAccess* current;
        const OM::KeychainAccess* wanted;
        bool update;
        const char* logged;
    } rows[] = {
        {"same rules", &base, &base, false, nullptr},
        {"only a description differs", &otherDescription, &base, false, nullptr},
        {"a new tag for every application", &withTag, &base, true, "authorizations have changed:"},
        {"an entry open to all applications", &openEntry, &base, true, "authorizations have changed:"},
        {"fewer entries", &fewer, &base, true, nullptr},
        {"no current rules", nullptr, &base, true, nullptr},
        {"no rules either side", nullptr, nullptr, false, nullptr},
        {"no wanted rules", &base, nullptr, true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        EXPECT_EQ(keychainhelper::needAclUpdate(row.current, row.wanted), row.update);
        if (row.logged) {
            EXPECT_TRUE(log.contains(row.logged)) << log.all();
        }
    }
    // One application against two: the count alone decides, and the log names that reason.
    const auto more = *keychainhelper::createAccessRules({kPaths[0], "/usr/libexec/ombrix/omvpn-service"});
    LogCapture log;
    EXPECT_TRUE(keychainhelper::needAclUpdate(&base, &more));
    EXPECT_TRUE(log.contains("needAclUpdate: application count changed")) << log.all();

    // One bad path spoils the whole result: a relative path gives no rules, and an empty path
    // gives no list even beside a valid one.
    EXPECT_FALSE(keychainhelper::createAccessRules({"relative/path"}));
    EXPECT_FALSE(keychainhelper::createAccessListForApplications({kPaths[0], ""}));
}

TEST_F(KeyChainHelperToolTest, AccessRepairRewritesOnlyWhatDiffersAndLosesNothingWhenItFails)
{
    auto first = initialized(false);
    const std::string secret = storedSecret();
    // The public half identifies the key pair, so comparing it later shows whether a repair
    // replaced the key instead of only its access rules.
    const VELPublicKey before(engineKey(false, secret));
    const std::string systemPath = first->systemKeychainPath();

    {
        // Both files are read before the second initialization, which gets the same paths and so
        // has nothing to repair.
        const std::string productBytes = readFile(productPath(false));
        const std::string systemBytes = readFile(systemPath);
        LogCapture log;
        auto again = make(false);
        bool reinstall;
        ASSERT_TRUE(again->initializeForHelperTool(kPaths, nullptr, reinstall)) << log.all();
        EXPECT_FALSE(log.contains("password needs ACL update")) << log.all();
        EXPECT_FALSE(log.contains("key needs ACL update")) << log.all();
        EXPECT_TRUE(log.contains("Keychain OK"));
        // Every write draws a fresh nonce, so equal bytes mean nothing was
        // written.
        EXPECT_EQ(readFile(productPath(false)), productBytes);
        EXPECT_EQ(readFile(systemPath), systemBytes);
    }

    std::vector<std::string> more = kPaths;
    more.push_back("/usr/libexec/ombrix/omvpn-service");
    const auto oldAccess = *keychainhelper::createAccessRules(kPaths);
    const auto newAccess = *keychainhelper::createAccessRules(more);
    // Reads the access of the secret's item in the system keychain. When nothing is found it
    // returns empty rules, which then fail the caller's comparison instead of crashing.
    auto secretItemAccess = [&] {
        std::vector<OM::KeychainItem> items;
        OM::KeychainQuery query;
        query.service = kService;
        EXPECT_EQ(system()->copyMatching(query, items), 0);
        return items.empty() ? OM::KeychainAccess() : items[0].access();
    };
    // The key can be fetched only from an unlocked keychain, so it unlocks, takes the key and
    // locks again, leaving the object locked for the next step.
    auto keyAccess = [&](VELKeyChain& object) {
        EXPECT_TRUE(object.unlock());
        const auto key = VELKeyChain::getPrivateKey(*object.keychain());
        object.keychain()->lock();
        return key ? key->access() : OM::KeychainAccess();
    };

    // A rewrite that cannot be written (the file's writer lock is taken by
    // a folder): the secret item and the key stay with what they had.
    const struct {
        const char* name;
        std::string blocked;
        const char* logged;
        // The secret item is rewritten before the key. A blocked system keychain therefore changes
        // neither, while a blocked product keychain leaves the secret item with the new rules and
        // the key with the old ones.
        bool secretRewritten;
    } failures[] = {
        {"system keychain not writable", systemPath + ".lock", "Failed to store password with new access rules",
         false},
        {"product keychain not writable", productPath(false) + ".lock",
         "Failed to update ACL of private key in OmVpn.keychain", true},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        // Removes a lock file that earlier writes may have left, so that the folder can take its
        // name.
        std::filesystem::remove(failure.blocked);
        std::filesystem::create_directory(failure.blocked);
        LogCapture log;
        auto again = make(false);
        bool reinstall;
        EXPECT_FALSE(again->initializeForHelperTool(more, nullptr, reinstall)) << log.all();
        EXPECT_TRUE(log.contains(failure.logged)) << log.all();
        // Unblocks the keychain before the checks, because setAccess at the end of the loop has to
        // write to the system keychain.
        std::filesystem::remove(failure.blocked);
        EXPECT_EQ(storedSecret(), secret);
        EXPECT_EQ(secretItemAccess(), failure.secretRewritten ? newAccess : oldAccess);
        EXPECT_EQ(keyAccess(*again), oldAccess);
        EXPECT_EQ(VELPublicKey(engineKey(false, secret)), before);
        // Put the secret item back as it was for the next case.
        OM::KeychainQuery query;
        query.service = kService;
        // Needed after the second case, where the new rules had already been stored. Without it
        // the final run would find the secret item up to date and not log that the password needs
        // an update.
        ASSERT_EQ(system()->setAccess(query, oldAccess), 0);
    }

    LogCapture log;
    auto again = make(false);
    bool reinstall;
    // With nothing blocked, the same call now repairs both places. The secret and the key pair
    // must come through unchanged, with new access rules only.
    ASSERT_TRUE(again->initializeForHelperTool(more, nullptr, reinstall)) << log.all();
    EXPECT_TRUE(log.contains("application count changed"));
    EXPECT_TRUE(log.contains("password needs ACL update"));
    EXPECT_TRUE(log.contains("key needs ACL update"));
    EXPECT_EQ(again->secret(), secret);
    EXPECT_EQ(storedSecret(), secret);
    EXPECT_EQ(secretItemAccess(), newAccess);
    EXPECT_EQ(keyAccess(*again), newAccess);
    EXPECT_EQ(VELPublicKey(engineKey(false, secret)), before);
}

} // namespace
