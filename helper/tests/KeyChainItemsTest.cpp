// The items the helper keeps in the product keychains and the system
// keychain, and the move of a renewed identity out of the temporary
// keychain, with the openssl CLI as the certificate authority and reader.
#include "helper/VELKeyChainAccess.h"
#include "helper/VELKeyChainSupport.h"
#include "helper/tests/KeyChainHelperFixture.h"
#include "common/VELIdentity.h"
#include "platform/oslog/OsLog.h"

#include <openssl/x509.h>

#include <algorithm>

using keychaintest::kPaths;
using keystest::LogCapture;
using keystest::readFile;

namespace {

// The application list given to the first store and to the identity moves; later checks compare an
// item's access with createAccessRules of this same list.
const std::vector<std::string> kServicePath = {"/usr/libexec/ombrix/omvpn-service"};

// Gives each test an opened product keychain, its secret and a throwaway CA. The shell commands
// use relative file names, which are the same files as those read back through dir.path().
class KeyChainItemsTest : public keychaintest::KeyChainHelperFixture {
protected:
    void SetUp() override
    {
        KeyChainHelperFixture::SetUp();
        // A skip raised in the base SetUp only returns from that function, so this one has to stop
        // on its own before it touches the keychain.
        if (IsSkipped())
            return;
        // The flag picks the keychain throughout these tests: false is the product keychain, true
        // the temporary one.
        main = initialized(false);
        secret = main->secret();
        // -nodes leaves the CA key unencrypted, which is why the signing in issue() passes no pass
        // phrase for ca.key.
        sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj /CN=TestCA -days 30 -out ca.crt");
    }

    // A certificate for the key in `keyFile` (PEM under "pw"), issued by the test CA.
    std::string issue(const std::string& keyFile, const std::string& name)
    {
        // The certificate takes its public key and subject from the request, so it matches
        // `keyFile`. `name` is both the CN and the base of the file names: a second call with the
        // same name overwrites the first one's files.
        sh("openssl req -new -key " + keyFile + " -passin pass:pw -subj /CN=" + name + " -out " + name
           + ".csr; openssl x509 -req -in " + name + ".csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -out "
           + name + ".crt");
        return readFile(dir.path() / (name + ".crt"));
    }
    // A certificate for a key that is in no keychain.
    std::string foreignCertificate(const std::string& name)
    {
        // Encrypted under "pw" because issue() opens each key file with that pass phrase.
        sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -pass pass:pw -aes256 -out " + name + ".key");
        return issue(name + ".key", name);
    }
    // Counts the items of one class, opening the keychain for the query and locking it again, so
    // callers may use it between operations that expect a locked keychain.
    size_t count(VELKeyChain& object, OM::KeychainItemClass itemClass)
    {
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(object.unlock());
        OM::KeychainQuery query;
        query.itemClass = itemClass;
        // Narrows a key query to private keys. It is set for certificate queries too, and the last
        // test expects those to count 1 all the same.
        query.keyClass = OM::KeychainKeyClass::Private;
        query.matchLimit = 0;
        std::vector<OM::KeychainItem> items;
        object.keychain()->copyMatching(query, items);
        object.keychain()->lock();
        return items.size();
    }
    std::string unifiedLog() const
    {
        // Reads the whole file, with the messages of earlier calls. A caller that wants only new
        // messages notes the size first and searches from there.
        return readFile(OM::OsLogLocations::fromEnvironment().logDir + "/default.log");
    }

    // Opened in SetUp, unlike the objects from make(), which start closed. `secret` is read from
    // it once and then passed to the engine and key export helpers.
    std::unique_ptr<VELKeyChain> main;
    std::string secret;
};

// Re-wraps a PEM body into short lines with CR LF endings.
std::string rewrapped(const std::string& pem)
{
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    std::string body;
    // Only LF is dropped, which is enough for the PEM text openssl writes. The line break straight
    // after the begin marker goes too, so `body` is pure base64.
    for (size_t i = pem.find(begin) + begin.size(); i < pem.find(end); ++i)
        if (pem[i] != '\n')
            body += pem[i];
    std::string text = begin + "\r\n";
    // Cuts lines of 20 characters; substr stops at the end of the text, so a body of 45 characters
    // gives lines of 20, 20 and 5.
    for (size_t i = 0; i < body.size(); i += 20)
        text += body.substr(i, 20) + "\r\n";
    return text + end + "\r\n";
}

TEST_F(KeyChainItemsTest, ClientCertificateIsStoredBesideTheKey)
{
    // Exports the product keychain's own key, so that the certificate issued next can be paired
    // with the private key already stored there.
    writeKey(false, secret, "main.key");
    const std::string client = issue("main.key", "client");
    const std::string other = foreignCertificate("other");
    const std::string begin = "-----BEGIN CERTIFICATE-----\n";
    const std::string end = "-----END CERTIFICATE-----\n";

    // In order: each row starts from what the rows before left.
    const struct {
        const char* name;
        // Base64 works in groups of four characters, so "AAAAA" already fails to decode, while
        // "AAAA" gives three zero bytes and fails only when a certificate is made of them.
        std::string pem;
        bool result;
        const char* logged;
        // The total in the keychain after the row, not what the row adds. It goes from 1 to 2 in
        // the last row although the call returns false: the certificate is stored first and
        // matched with a private key afterwards.
        size_t certificates;
    } rows[] = {
        {"begin marker only", begin + "MIIBszCCAVmgAwIBAgIU\n", false,
         "No matching end and start markers for certificate!", 0},
        {"end marker before begin marker", end + begin, false, "No matching end and start markers for certificate!", 0},
        {"body that is not base64", begin + "AAAAA\n" + end, false, "Certificate Base64 decoding failed", 0},
        {"body that is no certificate", begin + "AAAA\n" + end, false, "Failed to create certificate", 0},
        {"body over several short lines", rewrapped(client), true, "Stored client certificate", 1},
        {"the same certificate again", client, false, "Failed to store client certificate with 0xffff9d2d", 1},
        {"a certificate whose key is in no keychain", other, false,
         "Failed to match client certificate with private key", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        EXPECT_EQ(main->storeClientCertificate(row.pem), row.result) << log.all();
        EXPECT_TRUE(log.contains(row.logged)) << log.all();
        // The keychain has to be locked again after refusals as well as after a success, which is
        // why the count below must unlock it first.
        EXPECT_FALSE(main->keychain()->isUnlocked());
        EXPECT_TRUE(main->unlock());
        OM::KeychainQuery query;
        query.itemClass = OM::KeychainItemClass::Certificate;
        // Zero sets no limit; the last row needs both certificates to be returned.
        query.matchLimit = 0;
        std::vector<OM::KeychainItem> items;
        main->keychain()->copyMatching(query, items);
        main->keychain()->lock();
        EXPECT_EQ(items.size(), row.certificates);
    }
    // The engine finds the pair as its identity.
    VELCertificate expected;
    ASSERT_TRUE(expected.init(client));
    // By now the keychain holds two certificates. Only the client one has its private key there,
    // and that is the one the engine must return.
    EXPECT_EQ(engineCertificate(false, secret), expected);

    // The keychain exists and holds items, but this object has not opened it, and storing does not
    // open it on its own.
    auto closed = make(false);
    LogCapture log;
    EXPECT_FALSE(closed->storeClientCertificate(client));
    EXPECT_TRUE(log.contains("storeClientCertificate: keychain is not open")) << log.all();
}

TEST_F(KeyChainItemsTest, IpsecDataStoredAndIdentitiesRemovedByWholeSubject)
{
    // "device" is a prefix of "device2", a suffix of "xdevice" and differs from "Device" only in
    // case, so a partial or case-blind match would remove the wrong identity.
    const std::vector<std::string> names = {"device", "device2", "xdevice", "Device"};
    // Each name gets a self-signed identity as PKCS#12 in two text forms: .b64 is one unbroken
    // line (-w0), .wrapped has the line breaks base64 adds by default.
    for (const auto& name : names)
        sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name + ".key -subj /CN=" + name + " -days 30 -out "
           + name + ".crt; openssl pkcs12 -export -in " + name + ".crt -inkey " + name
           + ".key -passout pass:ipsecpw -out " + name + ".p12; base64 -w0 " + name + ".p12 > " + name
           + ".b64; base64 " + name + ".p12 > " + name + ".wrapped");
    auto identities = [&] {
        OM::KeychainQuery query;
        query.itemClass = OM::KeychainItemClass::Identity;
        query.matchLimit = 0;
        std::vector<OM::KeychainItem> found;
        system()->copyMatching(query, found);
        return found;
    };
    // Lists the common names in the system keychain, read from the certificates themselves rather
    // than from item labels.
    auto subjects = [&] {
        std::vector<std::string> result;
        for (const auto& identity : identities()) {
            const auto der = identity.publicData();
            // d2i_X509 advances the pointer it is given, so it gets a separate cursor into `der`.
            const unsigned char* cursor = der.data();
            X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
            char name[256] = {};
            X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof(name));
            X509_free(certificate);
            result.push_back(name);
        }
        // Sorting makes the result independent of the keychain's order. It goes by byte value, so
        // "Device" comes before "device", and the expected lists below are written that way.
        std::sort(result.begin(), result.end());
        return result;
    };
    auto localId = [&] {
        std::string value;
        return main->copyString(value) ? value : std::string("<none>");
    };
    auto localIdAccess = [&] {
        EXPECT_TRUE(main->unlock());
        OM::KeychainQuery query;
        query.service = "ipsec";
        std::vector<OM::KeychainItem> items;
        main->keychain()->copyMatching(query, items);
        main->keychain()->lock();
        // With no item found this returns empty access rules, so the comparison fails instead of
        // indexing an empty vector.
        return items.empty() ? OM::KeychainAccess() : items[0].access();
    };

    {
        // The capture lives only in this block, so the messages checked here come from the first
        // store, when there is no earlier string item to update.
        LogCapture log;
        ASSERT_TRUE(main->storeIpsecData(readFile(dir.path() / "device.b64"), "ipsecpw", "device@example.test",
                                         kServicePath))
            << log.all();
        EXPECT_TRUE(log.contains("No existing string item, ret:")) << log.all();
        EXPECT_TRUE(log.contains("identity succesfully imported into system keychain")) << log.all();
        EXPECT_FALSE(main->keychain()->isUnlocked());
    }
    EXPECT_EQ(localId(), "device@example.test");
    EXPECT_EQ(localIdAccess(), *keychainhelper::createAccessRules(kServicePath));
    // The IPsec identity is open to every application but for its owner entry.
    {
        const auto found = identities();
        ASSERT_EQ(found.size(), 1u);
        std::shared_ptr<OM::Keychain> keychain = system();
        OM::KeychainQuery query;
        query.itemClass = OM::KeychainItemClass::Key;
        std::vector<OM::KeychainItem> keys;
        ASSERT_EQ(keychain->copyMatching(query, keys), 0);
        const OM::KeychainAccess& access = keys.at(0).access();
        EXPECT_EQ(access.descriptor, "OmVpn SecAccess To All Applications");
        // The first entry carries an application list, the owner entry; the other two have none,
        // which leaves them open to any application. The loop therefore starts at 1.
        ASSERT_EQ(access.acls.size(), 3u);
        EXPECT_TRUE(access.acls[0].applications.has_value());
        for (size_t i = 1; i < access.acls.size(); ++i) {
            EXPECT_FALSE(access.acls[i].applications.has_value());
            EXPECT_EQ(access.acls[i].promptSelector, OM::kKeychainPromptUnsigned);
        }
        // Asks the access rules about a path that was never passed to the store, as a check on the
        // outcome and not only on the structure.
        EXPECT_TRUE(access.allowsReading("/usr/sbin/any-program"));
    }

    // Text with line breaks is not strict base64: refused, while the new
    // local identifier is already stored, in place with the access it had.
    const struct {
        const char* name;
        // The bytes 0xff and 0xfe do not occur in UTF-8, so the second text fails before any
        // decoding; the third one decodes well and fails only at the import.
        std::string text;
        std::string passphrase;
        const char* logged;
    } refused[] = {
        {"base64 with line breaks", readFile(dir.path() / "device2.wrapped"), "ipsecpw",
         "Failed to get identity data from base64Encoded String."},
        {"text that is not UTF-8", "\xff\xfe", "ipsecpw", "Failed to get base64Encoded String of identity."},
        {"a wrong pass phrase", readFile(dir.path() / "device2.b64"), "wrong",
         "Failed to import identity into system keychain"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        // The identifier differs in each row, so reading it back shows that this call stored it.
        // kPaths is handed in, yet the access is still expected to be that of kServicePath from
        // the first store.
        EXPECT_FALSE(main->storeIpsecData(row.text, row.passphrase, std::string("id-") + row.name, kPaths));
        EXPECT_TRUE(log.contains(row.logged)) << log.all();
        EXPECT_TRUE(log.contains("Try updating as string item exists already")) << log.all();
        EXPECT_EQ(localId(), std::string("id-") + row.name);
        EXPECT_EQ(localIdAccess(), *keychainhelper::createAccessRules(kServicePath));
        // Still the one identity from the first store: a refused text adds nothing to the system
        // keychain.
        EXPECT_EQ(identities().size(), 1u);
    }

    // More identities in the system keychain, then removals by local identifier.
    for (const auto& name : {"device2", "xdevice", "Device"}) {
        // Imports straight into the system keychain, past storeIpsecData, so the local identifier
        // stays as it was. With "device" from above there are now four identities.
        const auto p12 = readBytes(std::string(name) + ".p12");
        ASSERT_EQ(system()->importPkcs12(p12, "ipsecpw", name), 0);
    }
    auto setLocalId = [&](const std::string& value) {
        // The identity text is refused after the local identifier is stored.
        main->storeIpsecData("!", "", value, kServicePath);
        // Checks the preparation itself, since the return value of the store, a refusal here, is
        // ignored.
        EXPECT_EQ(localId(), value);
    };
    const struct {
        const char* name;
        // Prepares the identifier for the row. The second row does nothing because it relies on
        // the first one having deleted the identifier when its removal succeeded.
        std::function<void()> before;
        bool result;
        const char* unified;
        // The names that remain, in the order subjects() gives. The rows build on each other:
        // "device@example@test" is cut to "device" and leaves "Device" and "xdevice" for the last
        // row.
        std::vector<std::string> left;
    } removals[] = {
        {"identifier without @ names the whole subject", [&] { setLocalId("device2"); }, true,
         "VELPvpn Removed tavelo ipsec identity from system.", {"Device", "device", "xdevice"}},
        {"no local identifier stored", [] {}, false,
         "VELPvpn Failed to delete ipsec identity from system. Unable to get localid", {"Device", "device", "xdevice"}},
        {"nothing before the @", [&] { setLocalId("@example.test"); }, false,
         "VELPvpn Failed to delete ipsec identity from system. Unable to get localid", {"Device", "device", "xdevice"}},
        {"only the text before the first @ counts", [&] { setLocalId("device@example@test"); }, true,
         "VELPvpn Removed tavelo ipsec identity from system.", {"Device", "xdevice"}},
        {"no identity with that subject", [&] { setLocalId("nobody@example.test"); }, false,
         "VELPvpn Failed to delete ipsec identity from system. Error::-25300", {"Device", "xdevice"}},
    };
    for (const auto& row : removals) {
        SCOPED_TRACE(row.name);
        row.before();
        // Taken after the preparation, so only messages of the removal count. Some rows expect the
        // same text, and a search from the start would find an earlier row's line.
        const size_t logged = unifiedLog().size();
        // A fresh object opens the keychain itself, as at uninstallation.
        auto object = make(false);
        LogCapture log;
        EXPECT_EQ(object->removeIpsecIdentityFromSystemKeychain(), row.result) << log.all();
        EXPECT_NE(unifiedLog().find(row.unified, logged), std::string::npos) << unifiedLog();
        EXPECT_EQ(subjects(), row.left);
        if (row.result) {
            // The identifier goes together with its identity, so a second removal has nothing to
            // work from.
            EXPECT_EQ(localId(), "<none>");
            EXPECT_TRUE(log.contains("removeString: A string is deleted")) << log.all();
        }
        EXPECT_FALSE(object->keychain()->isUnlocked());
    }
}

// The PKCS#12 the helper builds to store an identity is a standard one
// under a pass phrase made for that operation, not a built-in one.
TEST_F(KeyChainItemsTest, IdentityArchiveUsesAOneTimePassPhrase)
{
    const keychainhelper::OneTimePassphrase first;
    const keychainhelper::OneTimePassphrase second;
    EXPECT_EQ(first.text().size(), 64u);
    EXPECT_NE(first.text(), second.text());

    writeKey(false, secret, "main.key");
    VELCertificate certificate;
    ASSERT_TRUE(certificate.init(issue("main.key", "client")));
    VELIdentity identity;
    // The pass phrase given here is the one exportPkcs12 protects the archive with, as the openssl
    // calls below confirm from outside.
    ASSERT_TRUE(identity.init(certificate, engineKey(false, secret), first.text()));
    const auto archive = identity.exportPkcs12();
    keystest::writeFile(dir.path() / "identity.p12", std::string(archive.begin(), archive.end()));
    const std::string info = sh("openssl pkcs12 -info -in identity.p12 -noout -passin pass:" + first.text());
    // openssl names the MAC in its report when the archive carries an integrity check.
    EXPECT_NE(info.find("MAC"), std::string::npos) << info;
    // This call and the next must fail, so they go through run(), which hands back the exit code.
    EXPECT_NE(keystest::run("openssl pkcs12 -info -in " + dir.file("identity.p12") + " -noout -passin pass:vorn")
                  .exitCode,
              0);
    // A phrase from another object of the same class must not open the archive either; it belongs
    // to the one operation.
    EXPECT_NE(keystest::run("openssl pkcs12 -info -in " + dir.file("identity.p12") + " -noout -passin pass:"
                            + second.text())
                  .exitCode,
              0);
}

TEST_F(KeyChainItemsTest, RenewedIdentityMovesInOrTheOldOneStays)
{
    auto temporary = initialized(true);
    const VELPublicKey oldKey(engineKey(false, secret));
    // Read now because a successful move deletes the temporary keychain, and the new key is needed
    // for comparison afterwards.
    const VELPublicKey newKey(engineKey(true, secret));
    writeKey(true, secret, "temp.key");
    const std::string renewed = issue("temp.key", "renewed");

    // Without a certificate in the product keychain nothing moves.
    {
        LogCapture log;
        // The product keychain has a key but no certificate yet. The move stops before it changes
        // anything, so there is nothing to roll back and no such message may appear.
        EXPECT_FALSE(temporary->moveIdentityToOtherKeychain(*main, renewed, kServicePath));
        EXPECT_TRUE(log.contains("removeClientCertificate: No certificate item found")) << log.all();
        EXPECT_TRUE(log.contains("Current cert not valid, cannot continue")) << log.all();
        EXPECT_FALSE(log.contains("Rollback")) << log.all();
        EXPECT_TRUE(std::filesystem::exists(productPath(true)));
        EXPECT_EQ(VELPublicKey(engineKey(false, secret)), oldKey);
    }

    writeKey(false, secret, "main.key");
    const std::string original = issue("main.key", "client");
    ASSERT_TRUE(main->storeClientCertificate(original));
    VELCertificate originalCertificate;
    ASSERT_TRUE(originalCertificate.init(original));

    // Failures leave the old identity in place and the temporary keychain
    // for another try.
    const std::string productLock = productPath(false) + ".lock";
    const struct {
        const char* name;
        std::string pem;
        // Makes the product keychain refuse writes during the call, so that the failure comes
        // while storing and not while checking the input.
        bool blockWrites;
        std::vector<const char*> logged;
    } failures[] = {
        {"a certificate for another key", foreignCertificate("stranger"), false,
         {"createIdentityAndStore: Failed to initialize identity",
          "Failed to move private key from temp keychain to main keychain"}},
        {"text that is no certificate", "not a certificate", false, {"Failed to initialize cert from new data"}},
        {"a product keychain that cannot be written", renewed, true,
         {"storeIdentity: Failed to store private key", "Failed to move private key from temp keychain to main keychain"}},
    };
    for (const auto& row : failures) {
        SCOPED_TRACE(row.name);
        if (row.blockWrites) {
            // An entry may already exist at this path, and create_directory cannot replace a
            // regular file. A directory cannot be opened for writing even by root, whom file
            // permissions would not stop.
            std::filesystem::remove(productLock);
            std::filesystem::create_directory(productLock);
        }
        LogCapture log;
        EXPECT_FALSE(temporary->moveIdentityToOtherKeychain(*main, row.pem, kServicePath));
        // Cleared before the checks, so that they and the next row find the keychain usable again.
        // In the other rows a missing entry is no error.
        std::filesystem::remove(productLock);
        for (const char* line : row.logged)
            EXPECT_TRUE(log.contains(line)) << log.all();
        // The certificate, the key and the count are checked together: the old pair must be in use
        // again, and no new key may be left beside it.
        EXPECT_EQ(engineCertificate(false, secret), originalCertificate);
        EXPECT_EQ(VELPublicKey(engineKey(false, secret)), oldKey);
        EXPECT_EQ(count(*main, OM::KeychainItemClass::Key), 1u);
        EXPECT_TRUE(std::filesystem::exists(productPath(true)));
        // The temporary keychain must still yield the new key, since the final move below uses the
        // same `temporary` object after all these failures.
        EXPECT_EQ(VELPublicKey(engineKey(true, secret)), newKey);
    }

    LogCapture log;
    ASSERT_TRUE(temporary->moveIdentityToOtherKeychain(*main, renewed, kServicePath)) << log.all();
    EXPECT_TRUE(log.contains("Stored new cert and private key")) << log.all();
    EXPECT_FALSE(std::filesystem::exists(productPath(true)));
    EXPECT_EQ(VELPublicKey(engineKey(false, secret)), newKey);
    // One key and one certificate mean the old pair was replaced, not joined by the new one.
    EXPECT_EQ(count(*main, OM::KeychainItemClass::Key), 1u);
    EXPECT_EQ(count(*main, OM::KeychainItemClass::Certificate), 1u);
    const VELCertificate stored = engineCertificate(false, secret);
    keystest::writeFile(dir.path() / "stored.pem", stored.exportPem());
    EXPECT_NE(sh("openssl verify -CAfile ca.crt stored.pem").find("stored.pem: OK"), std::string::npos);
    // The old certificate comes from the same CA and would pass the verification too; the common
    // name tells the two apart.
    EXPECT_EQ(stored.subject().at("CN"), "renewed");
    // The key moved in with the item access of the given paths.
    ASSERT_TRUE(main->unlock());
    const auto key = VELKeyChain::getPrivateKey(*main->keychain());
    // Locked before the pointer is tested, so a failed assertion does not leave the keychain open.
    // The access rules are read from the item already fetched.
    main->keychain()->lock();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->access(), *keychainhelper::createAccessRules(kServicePath));
}

} // namespace
