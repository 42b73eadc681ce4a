/*
 * Stores passwords, certificates and keys as records in one encrypted file and hands them out as
 * items. Reading goes through load, which copies m_key, decrypts the file and decodes its CBOR; no
 * decoded content is kept between calls. Edits go through change, which holds the file's write
 * lock while it loads, runs a lambda on the records and writes the file again. A keychain made by
 * open has no key until unlock succeeds, and until then load and change refuse. An identity is not
 * stored: copyMatching pairs a certificate and a private key by their public key.
 */
#include "platform/keychain/Keychain.h"

#include "common/Log.h"
#include "platform/keychain/DerivedKeys.h"
#include "platform/keychain/KeychainFile.h"
#include "platform/process/ProcFs.h"

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <unistd.h>

namespace OM {

namespace {

// One flag for the whole process, not one per keychain. It is atomic because the static setter and
// getter take no lock.
std::atomic<bool> g_userInteractionAllowed{true};

// These deleters are types, so the unique_ptr aliases below need no deleter passed when they are
// built. unique_ptr skips them for null, so the result of a failed d2i call can be wrapped
// directly.
struct Pkcs12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free_all(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The tag written as a record's "class". decodeRecords compares against the same three strings, so
// both must change together. Identity has no tag, as it is put together from two records.
const char* className(KeychainItemClass itemClass)
{
    switch (itemClass) {
    case KeychainItemClass::GenericPassword:
        return "genp";
    case KeychainItemClass::Certificate:
        return "cert";
    case KeychainItemClass::Key:
        return "keys";
    case KeychainItemClass::Identity:
        break;
    }
    return "";
}

// ---- content: the decrypted file is CBOR
//      {"items": [record, ...], "keychainAccess": access} ----

nlohmann::json encodeAccess(const KeychainAccess& access)
{
    nlohmann::json acls = nlohmann::json::array();
    for (const KeychainAcl& acl : access.acls) {
        // An ACL without an application list is written as null and one with an empty list as [],
        // because decodeAccess tells them apart: null leaves acl.applications unset, while [] sets
        // it to a list with no entries.
        acls.push_back({{"applications", acl.applications ? nlohmann::json(*acl.applications) : nlohmann::json()},
                        {"description", acl.description},
                        {"prompt", acl.promptSelector},
                        {"authorizations", acl.authorizations}});
    }
    return {{"descriptor", access.descriptor}, {"acls", std::move(acls)}};
}

// An integer member of a stored record, or `fallback` when it is absent. A
// member that is no integer, or one outside T's range, makes the content
// malformed like any member of a wrong type: converting it as it stands
// would be undefined for a real and would wrap for a large number.
template <typename T>
T integerMember(const nlohmann::json& object, const char* key, T fallback)
{
    const auto found = object.find(key);
    if (found == object.end())
        return fallback;
    // Both failures are thrown as json's own exceptions, so that the one catch in decodeRecords
    // handles them together with those of at and get.
    if (!found->is_number_integer())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not an integer", nullptr);
    // Non-negative CBOR integers arrive as unsigned and negative ones as signed, so each is
    // compared in its own type. For uint16_t, 70000 is above 65535 and -1 is below 0, so both
    // throw, while 65535 passes.
    const bool fits = found->is_number_unsigned()
                          ? found->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
                          : found->get<int64_t>() >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
                                found->get<int64_t>() <= static_cast<int64_t>(std::numeric_limits<T>::max());
    if (!fits)
        throw nlohmann::json::out_of_range::create(406, std::string("\"") + key + "\" is out of range", nullptr);
    return found->get<T>();
}

// Accepts two shapes: a bare array becomes a single ACL, and an object is read member by member.
// In an object, a missing "acls" or "applications" throws through at, while the other members fall
// back to empty or 0. Exceptions are left to decodeRecords.
KeychainAccess decodeAccess(const nlohmann::json& value)
{
    KeychainAccess access;
    if (value.is_array()) {
        // The first form of the file: a bare list of trusted executables.
        KeychainAcl acl;
        acl.applications = value.get<std::vector<std::string>>();
        acl.authorizations = {KeychainAuthorization::kAny};
        access.acls.push_back(std::move(acl));
        return access;
    }
    access.descriptor = value.value("descriptor", "");
    for (const auto& entry : value.at("acls")) {
        KeychainAcl acl;
        const auto& applications = entry.at("applications");
        if (!applications.is_null())
            acl.applications = applications.get<std::vector<std::string>>();
        acl.description = entry.value("description", "");
        acl.promptSelector = integerMember<uint16_t>(entry, "prompt", 0);
        acl.authorizations = entry.value("authorizations", std::vector<std::string>{});
        access.acls.push_back(std::move(acl));
    }
    return access;
}

// Overwrites the binary values of a JSON tree in place, walking arrays and objects recursively; a
// record's data and tag are held in such values. OPENSSL_cleanse is used because a plain memset on
// memory about to be freed may be optimized away.
void wipe(nlohmann::json& value)
{
    if (value.is_binary()) {
        auto& bytes = value.get_binary();
        OPENSSL_cleanse(bytes.data(), bytes.size());
    } else if (value.is_structured()) {
        for (auto& child : value)
            wipe(child);
    }
}

// All or nothing: a json exception in any entry clears the records collected so far and returns
// errSecDecode, so callers see no partial list. Missing label, service and account become empty
// strings, but each entry needs "class", and one of a known class needs "data".
OSStatus decodeRecords(const SecretBytes& plaintext, std::vector<KeychainRecord>& records,
                       KeychainAccess* keychainAccess = nullptr)
{
    records.clear();
    // Declared outside the try block so that the handler can still reach it: when a later entry
    // throws, the secrets already parsed are wiped there.
    nlohmann::json content;
    try {
        content = nlohmann::json::from_cbor(plaintext.begin(), plaintext.end());
        for (const auto& entry : content.at("items")) {
            KeychainRecord record;
            const std::string kind = entry.at("class").get<std::string>();
            if (kind == "genp")
                record.itemClass = KeychainItemClass::GenericPassword;
            else if (kind == "cert")
                record.itemClass = KeychainItemClass::Certificate;
            else if (kind == "keys")
                record.itemClass = KeychainItemClass::Key;
            else
                continue; // a kind this version does not know is skipped, not fatal
            record.label = entry.value("label", "");
            record.service = entry.value("service", "");
            record.account = entry.value("account", "");
            // 0 is Public and any other number Private, which is also the fallback. Passwords and
            // certificates are written without this member, and deleteItem compares keyClass for
            // them too, so they must get the same value on each load.
            record.keyClass = integerMember<int>(entry, "keyClass", 1) == 0 ? KeychainKeyClass::Public
                                                                            : KeychainKeyClass::Private;
            // 0 is RSA, 1 is EC and any other number is Other, so a stored 7 loads as Other
            // instead of failing.
            const int keyType = integerMember<int>(entry, "keyType", 2);
            record.keyType = keyType == 0 ? KeychainKeyType::RSA
                             : keyType == 1 ? KeychainKeyType::EC
                                            : KeychainKeyType::Other;
            const auto& data = entry.at("data").get_binary();
            record.data.assign(data.begin(), data.end());
            if (entry.contains("access"))
                record.access = decodeAccess(entry.at("access"));
            if (entry.contains("tag")) {
                const auto& tag = entry.at("tag").get_binary();
                record.applicationTag.assign(tag.begin(), tag.end());
            }
            records.push_back(std::move(record));
        }
        if (keychainAccess)
            *keychainAccess = content.contains("keychainAccess") ? decodeAccess(content.at("keychainAccess"))
                                                                 : KeychainAccess();
    } catch (const nlohmann::json::exception& error) {
        wipe(content);
        records.clear();
        // The numeric id alone is logged; the message text of a json exception can include bytes
        // of the input.
        OMLOG(OM::LogError) << "Malformed keychain content: " << error.id;
        return errSecDecode;
    }
    wipe(content);
    return errSecSuccess;
}

// The inverse of decodeRecords: members are written under the names that function reads, and those
// that do not apply to a class are left out. On the way to SecretBytes the content passes through
// a JSON tree and a plain vector, so the vector and the tree's binary values are overwritten
// before returning.
SecretBytes encodeRecords(const std::vector<KeychainRecord>& records, const KeychainAccess& keychainAccess = {})
{
    nlohmann::json items = nlohmann::json::array();
    for (const KeychainRecord& record : records) {
        nlohmann::json entry = {
            {"class", className(record.itemClass)},
            {"label", record.label},
            {"data", nlohmann::json::binary(std::vector<uint8_t>(record.data.begin(), record.data.end()))},
        };
        if (record.itemClass == KeychainItemClass::GenericPassword) {
            entry["service"] = record.service;
            entry["account"] = record.account;
        }
        if (record.itemClass == KeychainItemClass::Key) {
            entry["keyClass"] = record.keyClass == KeychainKeyClass::Public ? 0 : 1;
            // The enumerator's own value goes into the file, so KeychainKeyType must keep RSA at 0
            // and EC at 1 for decodeRecords to read the same type back.
            entry["keyType"] = static_cast<int>(record.keyType);
            if (!record.applicationTag.empty())
                entry["tag"] = nlohmann::json::binary(record.applicationTag);
        }
        // Written only when there is an ACL. A record without one has no "access" member and
        // decodes with the default KeychainAccess.
        if (!record.access.acls.empty())
            entry["access"] = encodeAccess(record.access);
        items.push_back(std::move(entry));
    }
    nlohmann::json content = {{"items", std::move(items)}};
    if (!keychainAccess.acls.empty())
        content["keychainAccess"] = encodeAccess(keychainAccess);
    std::vector<uint8_t> cbor = nlohmann::json::to_cbor(content);
    SecretBytes plaintext(cbor.begin(), cbor.end());
    OPENSSL_cleanse(cbor.data(), cbor.size());
    wipe(content);
    return plaintext;
}

// ---- OpenSSL conversions ----

KeychainKeyType keyTypeOf(EVP_PKEY* key)
{
    if (EVP_PKEY_is_a(key, "RSA"))
        return KeychainKeyType::RSA;
    if (EVP_PKEY_is_a(key, "EC"))
        return KeychainKeyType::EC;
    return KeychainKeyType::Other;
}

// Encodes the public half as a SubjectPublicKeyInfo, also when the key holds the private half.
// Pairing and the search for duplicate keys compare these bytes. An empty result means that
// encoding failed.
SecretBytes publicKeyDer(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        return {};
    SecretBytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

// Encodes the key as unencrypted PKCS#8; encrypting it is left to the caller, which for stored
// records means the file's encryption. The buffer that i2d allocates holds the private key in the
// clear, so OPENSSL_clear_free overwrites it before releasing it.
SecretBytes privateKeyDer(EVP_PKEY* key)
{
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    if (!info)
        return {};
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0)
        return {};
    SecretBytes bytes(der, der + length);
    OPENSSL_clear_free(der, static_cast<size_t>(length));
    return bytes;
}

// Decodes by keyClass because the two halves are stored in different structures, as publicKeyDer
// and privateKeyDer write them. d2i_AutoPrivateKey works out the key type from the data, so
// keyType is not consulted. The result is null when the bytes do not parse, and OpenSSL's error
// then stays queued for the caller to clear.
KeyPtr keyFromRecord(const KeychainRecord& record)
{
    const unsigned char* cursor = record.data.data();
    const long length = static_cast<long>(record.data.size());
    if (record.keyClass == KeychainKeyClass::Public)
        return KeyPtr(d2i_PUBKEY(nullptr, &cursor, length));
    return KeyPtr(d2i_AutoPrivateKey(nullptr, &cursor, length));
}

X509Ptr certificateFromRecord(const KeychainRecord& record)
{
    // d2i functions advance the pointer they are given, so they get a local variable to move.
    const unsigned char* cursor = record.data.data();
    return X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(record.data.size())));
}

// The public key of a stored key or certificate, as DER, for pairing.
SecretBytes publicDerOf(const KeychainRecord& record)
{
    if (record.itemClass == KeychainItemClass::Certificate) {
        // X509_get0_pubkey returns a key the certificate still owns, so it must not be wrapped in
        // a KeyPtr, and it is encoded before the certificate goes out of scope.
        X509Ptr certificate = certificateFromRecord(record);
        return certificate ? publicKeyDer(X509_get0_pubkey(certificate.get())) : SecretBytes();
    }
    // A stored public key is already in the form publicKeyDer writes, so its bytes serve as they
    // are. A private key has to be parsed and its public half encoded.
    if (record.keyClass == KeychainKeyClass::Public)
        return record.data;
    KeyPtr key = keyFromRecord(record);
    return key ? publicKeyDer(key.get()) : SecretBytes();
}

// BIO_get_mem_data lends a pointer into the BIO's own buffer, so the text is copied out while the
// BIO is alive.
std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// Judges the running program by the path of its executable. Without an ACL the answer is yes and
// the path is not looked up. Callers ask before they hand out or replace a secret: finding and
// updating a password, and exporting a private key.
bool callerMayRead(const KeychainAccess& access)
{
    if (access.acls.empty())
        return true;
    std::string self;
    ProcFs::readOwnExecutablePath(self);
    return access.allowsReading(self);
}

// The subject's common name (the last one when there are several).
std::string subjectCommonName(const KeychainRecord& certificateRecord)
{
    X509Ptr certificate = certificateFromRecord(certificateRecord);
    if (!certificate)
        return {};
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // X509_NAME_get_index_by_NID searches after the index it is given, so -1 starts at the first
    // entry and each hit starts the next search. For a subject of CN=a, O=x, CN=b the hits are 0
    // and 2, then a negative result ends the loop with last at 2, which gives "b".
    int index = -1;
    int last = -1;
    while ((index = X509_NAME_get_index_by_NID(name, NID_commonName, index)) >= 0)
        last = index;
    if (last < 0)
        return {};
    unsigned char* utf8 = nullptr;
    // A common name can be stored in one of several ASN.1 string types. Converting to UTF-8 lets
    // copyMatching compare it with query.subject byte for byte.
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, last)));
    if (length < 0)
        return {};
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

// An empty or unset criterion matches anything, so a query with just a class selects all records
// of that class. Identity matches nothing, since a single record cannot be one: copyMatching and
// deleteMatching handle that class before they would get here, and setAccess refuses it.
bool matches(const KeychainQuery& query, const KeychainRecord& record)
{
    if (!query.label.empty() && query.label != record.label)
        return false;
    switch (query.itemClass) {
    case KeychainItemClass::GenericPassword:
        return record.itemClass == KeychainItemClass::GenericPassword
               && (query.service.empty() || query.service == record.service)
               && (query.account.empty() || query.account == record.account);
    case KeychainItemClass::Certificate:
        return record.itemClass == KeychainItemClass::Certificate;
    case KeychainItemClass::Key:
        return record.itemClass == KeychainItemClass::Key && (!query.keyClass || *query.keyClass == record.keyClass)
               && (!query.keyType || *query.keyType == record.keyType)
               && (query.applicationTag.empty() || query.applicationTag == record.applicationTag);
    case KeychainItemClass::Identity:
        break;
    }
    return false;
}

// A matchLimit of 0 means no limit. Callers pass the number of hits already taken, so with a limit
// of 1 the first hit ends the search.
bool limitReached(const KeychainQuery& query, size_t count) { return query.matchLimit != 0 && count >= query.matchLimit; }

} // namespace

// Gives the stored bytes for a certificate or a public key; a password or private key yields an
// empty vector. The test is on m_record, so an identity, whose m_record is its certificate, gives
// the certificate.
std::vector<uint8_t> KeychainItem::publicData() const
{
    const bool isPublic = m_record.itemClass == KeychainItemClass::Certificate
                          || (m_record.itemClass == KeychainItemClass::Key
                              && m_record.keyClass == KeychainKeyClass::Public);
    return isPublic ? std::vector<uint8_t>(m_record.data.begin(), m_record.data.end()) : std::vector<uint8_t>();
}

Keychain::Keychain(std::string path)
    : m_path(std::move(path))
{
}

OSStatus Keychain::create(const std::string& path, const void* password, size_t length,
                          std::shared_ptr<Keychain>& keychain)
{
    return create(path, password, length, KeychainAccess(), keychain);
}

// Makes a keychain with no items and leaves it unlocked, since m_key is set on the way. Each step
// runs only if the one before succeeded, and the output pointer stays null until the file is
// written, so a failure hands out nothing.
OSStatus Keychain::create(const std::string& path, const void* password, size_t length,
                          const KeychainAccess& keychainAccess, std::shared_ptr<Keychain>& keychain)
{
    keychain.reset();
    if (path.empty() || (!password && length > 0))
        return errSecParam;
    // A failure to create the parent directories is not returned from here; the status of
    // KeychainFile::write decides.
    std::error_code ignored;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ignored);

    std::shared_ptr<Keychain> created(new Keychain(path));
    KeychainFile::Header header;
    OSStatus status = KeychainFile::newHeader(header);
    if (status == errSecSuccess)
        status = KeychainFile::deriveKey(password, length, header, created->m_key);
    std::vector<uint8_t> raw;
    if (status == errSecSuccess)
        status = KeychainFile::encrypt(header, created->m_key, encodeRecords({}, keychainAccess), raw);
    if (status == errSecSuccess)
        status = KeychainFile::write(path, raw, true);
    if (status != errSecSuccess)
        return status;
    // Remembered only after the write succeeded, so that a later unlock with this password can
    // skip the derivation.
    DerivedKeys::remember(password, length, header, created->m_key);
    keychain = created;
    return errSecSuccess;
}

// Reads the file only to learn that KeychainFile::read accepts it; the bytes are dropped. The new
// object has no key, so its items cannot be reached before unlock.
OSStatus Keychain::open(const std::string& path, std::shared_ptr<Keychain>& keychain)
{
    keychain.reset();
    if (path.empty())
        return errSecParam;
    std::vector<uint8_t> raw;
    KeychainFile::Header header;
    const OSStatus status = KeychainFile::read(path, raw, header);
    if (status != errSecSuccess)
        return status;
    keychain.reset(new Keychain(path));
    return errSecSuccess;
}

// Proves a key by decrypting the file with it, then drops the plaintext. m_key is replaced only by
// a key that opened the file, so a wrong password leaves the keychain locked or unlocked as it
// was.
OSStatus Keychain::unlock(const void* password, size_t length)
{
    if (!password && length > 0)
        return errSecParam;
    std::vector<uint8_t> raw;
    KeychainFile::Header header;
    OSStatus status = KeychainFile::read(m_path, raw, header);
    if (status != errSecSuccess)
        return status;
    SecretBytes key;
    SecretBytes plaintext;
    // A remembered key is tried first, but it must still decrypt the file as it is now. When there
    // is none, or it fails, the slow derivation runs, and only that path can refuse the password.
    if (!DerivedKeys::find(password, length, header, key) || KeychainFile::decrypt(raw, key, plaintext) != errSecSuccess) {
        status = KeychainFile::deriveKey(password, length, header, key);
        if (status != errSecSuccess)
            return status;
        status = KeychainFile::decrypt(raw, key, plaintext);
        if (status != errSecSuccess)
            return status;
        DerivedKeys::remember(password, length, header, key);
    }
    // The mutex is taken just for the swap, so derivation does not hold up other threads using
    // this keychain. The previous key moves into the local variable and is dropped with it.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_key.swap(key);
    return errSecSuccess;
}

OSStatus Keychain::lock()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // clear alone would keep the buffer allocated; shrink_to_fit asks for it to be released as
    // well. Locking a locked keychain changes nothing and succeeds.
    m_key.clear();
    m_key.shrink_to_fit();
    return errSecSuccess;
}

bool Keychain::isUnlocked() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return !m_key.empty();
}

OSStatus Keychain::remove()
{
    // The key goes first, so this object ends up locked even when the file cannot be deleted.
    lock();
    KeychainWriteLock writeLock(m_path);
    // ENOENT means there was no file to delete and gets its own status; any other errno is
    // reported as errSecIO.
    if (::unlink(m_path.c_str()) != 0)
        return errno == ENOENT ? errSecNoSuchKeychain : errSecIO;
    ::unlink(KeychainFile::lockPath(m_path).c_str());
    return errSecSuccess;
}

void Keychain::setUserInteractionAllowed(bool allowed) { g_userInteractionAllowed = allowed; }
bool Keychain::userInteractionAllowed() { return g_userInteractionAllowed; }

// Needs an unlocked keychain, as the access is part of the encrypted content. The records are
// decoded along the way and dropped.
OSStatus Keychain::copyKeychainAccess(KeychainAccess& access) const
{
    std::vector<KeychainRecord> records;
    return load(records, &access);
}

// Reads the file anew on each call, so changes written through another Keychain object or by
// another process are seen. On failure records is left empty.
OSStatus Keychain::load(std::vector<KeychainRecord>& records, KeychainAccess* keychainAccess) const
{
    records.clear();
    SecretBytes key;
    {
        // The key is copied under the mutex and used outside it, so reading and decrypting do not
        // block lock or unlock. A lock that arrives meanwhile does not stop this load, only later
        // ones.
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_key.empty())
            return errSecInteractionNotAllowed;
        key = m_key;
    }
    std::vector<uint8_t> raw;
    KeychainFile::Header header;
    OSStatus status = KeychainFile::read(m_path, raw, header);
    if (status != errSecSuccess)
        return status;
    SecretBytes plaintext;
    status = KeychainFile::decrypt(raw, key, plaintext);
    if (status != errSecSuccess)
        return status;
    return decodeRecords(plaintext, records, keychainAccess);
}

// Every edit of the records passes through here. The callback changes the current records in
// place, and a status other than errSecSuccess ends the call before anything is written; that is
// how the lambdas below refuse a duplicate or a missing item. However small the edit, the whole
// content is encrypted and written again.
OSStatus Keychain::change(const std::function<OSStatus(std::vector<KeychainRecord>&)>& edit)
{
    // Tested first, so that a locked keychain fails without asking for the write lock.
    if (!isUnlocked())
        return errSecInteractionNotAllowed;
    // Held from before the load until after the write. Taken any later, two writers could load the
    // same records, and the second write would lose the first one's edit.
    KeychainWriteLock writeLock(m_path);
    if (writeLock.status() != errSecSuccess)
        return writeLock.status();
    std::vector<KeychainRecord> records;
    // Carried through unchanged: encodeRecords builds the content from scratch, so the keychain's
    // own access would be lost if it were not passed on.
    KeychainAccess keychainAccess;
    OSStatus status = load(records, &keychainAccess);
    if (status != errSecSuccess)
        return status;
    status = edit(records);
    if (status != errSecSuccess)
        return status;
    std::vector<uint8_t> raw;
    // The header is read back because it must be kept: m_key was derived from its salt and
    // iterations, and under a new salt the same password would derive a different key. raw is then
    // reused for the encrypted output.
    KeychainFile::Header header;
    status = KeychainFile::read(m_path, raw, header);
    if (status != errSecSuccess)
        return status;
    SecretBytes key;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        key = m_key;
    }
    status = KeychainFile::encrypt(header, key, encodeRecords(records, keychainAccess), raw);
    return status == errSecSuccess ? KeychainFile::write(m_path, raw, false) : status;
}

OSStatus Keychain::addGenericPassword(const std::string& service, const std::string& account,
                                      const std::string& label, const void* data, size_t length,
                                      const KeychainAccess& access)
{
    if (!data && length > 0)
        return errSecParam;
    // Service and account together identify a password; the same pair under another label is still
    // a duplicate. The casts give all returns of the lambda one type, as deducing its return type
    // requires.
    return change([&](std::vector<KeychainRecord>& records) {
        for (const KeychainRecord& record : records)
            if (record.itemClass == KeychainItemClass::GenericPassword && record.service == service
                && record.account == account)
                return static_cast<OSStatus>(errSecDuplicateItem);
        KeychainRecord record;
        record.itemClass = KeychainItemClass::GenericPassword;
        record.service = service;
        record.account = account;
        record.label = label;
        record.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        record.access = access;
        records.push_back(std::move(record));
        return static_cast<OSStatus>(errSecSuccess);
    });
}

OSStatus Keychain::findGenericPassword(const std::string& service, const std::string& account, SecretBytes& data)
{
    data.clear();
    std::vector<KeychainRecord> records;
    const OSStatus status = load(records);
    if (status != errSecSuccess)
        return status;
    for (KeychainRecord& record : records) {
        if (record.itemClass == KeychainItemClass::GenericPassword && record.service == service
            && record.account == account) {
            // Judged once the record is found, so a refused read is told apart from a missing
            // item. It does share its status with a locked keychain, which load reports.
            if (!callerMayRead(record.access))
                return errSecInteractionNotAllowed;
            // The record belongs to the local list, so its bytes can be swapped out without making
            // another copy of the secret.
            data.swap(record.data);
            return errSecSuccess;
        }
    }
    return errSecItemNotFound;
}

// Replaces the secret alone; label and access stay as they were. The caller must be allowed to
// read the item to overwrite it, and an item that does not exist is not added.
OSStatus Keychain::updateGenericPassword(const std::string& service, const std::string& account, const void* data,
                                         size_t length)
{
    if (!data && length > 0)
        return errSecParam;
    return change([&](std::vector<KeychainRecord>& records) {
        for (KeychainRecord& record : records) {
            if (record.itemClass == KeychainItemClass::GenericPassword && record.service == service
                && record.account == account) {
                if (!callerMayRead(record.access))
                    return static_cast<OSStatus>(errSecInteractionNotAllowed);
                record.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
                return static_cast<OSStatus>(errSecSuccess);
            }
        }
        return static_cast<OSStatus>(errSecItemNotFound);
    });
}

OSStatus Keychain::addCertificate(const std::vector<uint8_t>& der, const std::string& label)
{
    const unsigned char* cursor = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // OpenSSL's error queue belongs to the thread and outlives this call, so errors of a failed
    // parse are removed before later code can mistake them for its own.
    ERR_clear_error();
    // d2i_X509 moves cursor past what it parsed, so it must stop exactly at the end. A certificate
    // of 1000 bytes followed by one more byte leaves cursor one short and is refused.
    if (!certificate || cursor != der.data() + der.size())
        return errSecDecode;
    // Certificates are compared byte by byte, so the same one under another label counts as a
    // duplicate.
    return change([&](std::vector<KeychainRecord>& records) {
        for (const KeychainRecord& record : records)
            if (record.itemClass == KeychainItemClass::Certificate
                && std::equal(record.data.begin(), record.data.end(), der.begin(), der.end()))
                return static_cast<OSStatus>(errSecDuplicateItem);
        KeychainRecord record;
        record.itemClass = KeychainItemClass::Certificate;
        record.label = label;
        record.data.assign(der.begin(), der.end());
        records.push_back(std::move(record));
        return static_cast<OSStatus>(errSecSuccess);
    });
}

// Stores one half of a key pair; the EVP_PKEY stays owned by the caller. Duplicates are looked for
// within one keyClass, so the private and the public half of a pair can both be stored.
OSStatus Keychain::addKey(EVP_PKEY* key, KeychainKeyClass keyClass, const std::string& label,
                          const KeychainAccess& access)
{
    if (!key)
        return errSecParam;
    KeychainRecord added;
    added.itemClass = KeychainItemClass::Key;
    added.keyClass = keyClass;
    added.keyType = keyTypeOf(key);
    added.label = label;
    added.access = access;
    added.data = keyClass == KeychainKeyClass::Private ? privateKeyDer(key) : publicKeyDer(key);
    // Worked out for a private key as well: stored keys are compared by public key, which
    // identifies a pair whatever the encoding of its private part.
    const SecretBytes publicDer = publicKeyDer(key);
    ERR_clear_error();
    if (added.data.empty() || publicDer.empty())
        return errSecParam;
    return change([&](std::vector<KeychainRecord>& records) {
        for (const KeychainRecord& record : records)
            if (record.itemClass == KeychainItemClass::Key && record.keyClass == keyClass
                && publicDerOf(record) == publicDer)
                return static_cast<OSStatus>(errSecDuplicateItem);
        records.push_back(added);
        return static_cast<OSStatus>(errSecSuccess);
    });
}

OSStatus Keychain::generateKeyPair(const KeychainKeyPairParameters& parameters)
{
    // Anything but RSA, and any size below 1024 bits, is refused before key generation starts.
    if (parameters.type != KeychainKeyType::RSA || parameters.bits < 1024)
        return errSecParam;
    KeyPtr key(EVP_RSA_gen(static_cast<unsigned int>(parameters.bits)));
    if (!key) {
        ERR_clear_error();
        return errSecAllocate;
    }
    KeychainRecord privateHalf;
    privateHalf.itemClass = KeychainItemClass::Key;
    privateHalf.keyClass = KeychainKeyClass::Private;
    privateHalf.keyType = KeychainKeyType::RSA;
    privateHalf.label = parameters.privateLabel;
    privateHalf.applicationTag = parameters.applicationTag;
    privateHalf.access = parameters.access;
    privateHalf.data = privateKeyDer(key.get());
    // Starts as a copy so that both halves share type, tag and access; class, label and data are
    // then replaced. A member meant for both must be set before this line.
    KeychainRecord publicHalf = privateHalf;
    publicHalf.keyClass = KeychainKeyClass::Public;
    publicHalf.label = parameters.publicLabel;
    publicHalf.data = publicKeyDer(key.get());
    ERR_clear_error();
    if (privateHalf.data.empty() || publicHalf.data.empty())
        return errSecAllocate;
    // Both halves go in with one change, so an edit that is written holds the whole pair. No
    // search for duplicates is made, the key being newly generated.
    return change([&](std::vector<KeychainRecord>& records) {
        records.push_back(privateHalf);
        records.push_back(publicHalf);
        return static_cast<OSStatus>(errSecSuccess);
    });
}

// Takes one private key and its certificate out of the archive; if either is lacking the result is
// errSecDecode. Further certificates are ignored, as PKCS12_parse is given no place to return
// them. The access goes onto the key record, not the certificate.
OSStatus Keychain::importPkcs12(const std::vector<uint8_t>& archive, const std::string& passphrase,
                                const std::string& label, const KeychainAccess& access)
{
    const unsigned char* cursor = archive.data();
    std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(archive.size())));
    if (!p12) {
        ERR_clear_error();
        return errSecDecode;
    }
    // Checked apart from parsing so that a wrong passphrase can be reported as errSecAuthFailed;
    // PKCS12_parse returns the same 0 for a wrong passphrase and a damaged archive.
    if (PKCS12_verify_mac(p12.get(), passphrase.c_str(), static_cast<int>(passphrase.size())) != 1) {
        ERR_clear_error();
        return errSecAuthFailed;
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    const int parsed = PKCS12_parse(p12.get(), passphrase.c_str(), &rawKey, &rawCertificate, nullptr);
    // Wrapped before the result is looked at, so that an early return frees whatever was handed
    // out.
    KeyPtr key(rawKey);
    X509Ptr certificate(rawCertificate);
    ERR_clear_error();
    if (parsed != 1 || !key || !certificate)
        return errSecDecode;

    KeychainRecord certificateRecord;
    certificateRecord.itemClass = KeychainItemClass::Certificate;
    certificateRecord.label = label;
    unsigned char* der = nullptr;
    const int derLength = i2d_X509(certificate.get(), &der);
    if (derLength <= 0)
        return errSecDecode;
    certificateRecord.data.assign(der, der + derLength);
    OPENSSL_free(der);

    KeychainRecord keyRecord;
    keyRecord.itemClass = KeychainItemClass::Key;
    keyRecord.keyClass = KeychainKeyClass::Private;
    keyRecord.keyType = keyTypeOf(key.get());
    keyRecord.label = label;
    keyRecord.access = access;
    keyRecord.data = privateKeyDer(key.get());
    const SecretBytes publicDer = publicKeyDer(key.get());
    if (keyRecord.data.empty())
        return errSecDecode;

    // The two parts are looked up separately, the certificate by its bytes and the key by its
    // public half. Only when both are stored is the import a duplicate. If addCertificate stored
    // the certificate earlier, this adds the key alone.
    return change([&](std::vector<KeychainRecord>& records) {
        bool haveCertificate = false;
        bool haveKey = false;
        for (const KeychainRecord& record : records) {
            if (record.itemClass == KeychainItemClass::Certificate && record.data == certificateRecord.data)
                haveCertificate = true;
            if (record.itemClass == KeychainItemClass::Key && record.keyClass == KeychainKeyClass::Private
                && publicDerOf(record) == publicDer)
                haveKey = true;
        }
        if (haveCertificate && haveKey)
            return static_cast<OSStatus>(errSecDuplicateItem);
        if (!haveCertificate)
            records.push_back(certificateRecord);
        if (!haveKey)
            records.push_back(keyRecord);
        return static_cast<OSStatus>(errSecSuccess);
    });
}

// Fills items with copies of the matching records, so they do not follow later changes to the
// file. Access is not judged here but when a private key is exported.
OSStatus Keychain::copyMatching(const KeychainQuery& query, std::vector<KeychainItem>& items)
{
    items.clear();
    std::vector<KeychainRecord> records;
    const OSStatus status = load(records);
    if (status != errSecSuccess)
        return status;
    if (query.itemClass == KeychainItemClass::Identity) {
        // Label and subject are compared with the certificate, not with the key. The cheap tests
        // come first, so a certificate's name is parsed only when a subject is asked for.
        for (const KeychainRecord& certificate : records) {
            if (certificate.itemClass != KeychainItemClass::Certificate
                || (!query.label.empty() && query.label != certificate.label)
                || (!query.subject.empty() && subjectCommonName(certificate) != query.subject))
                continue;
            // Worked out once per certificate and reused for each key. It is empty when the
            // certificate could not be read, and the test below then refuses to pair it: a key
            // that also failed to parse would give an empty value too, and the two would compare
            // equal.
            const SecretBytes certificatePublic = publicDerOf(certificate);
            for (const KeychainRecord& key : records) {
                if (key.itemClass == KeychainItemClass::Key && key.keyClass == KeychainKeyClass::Private
                    && !certificatePublic.empty() && publicDerOf(key) == certificatePublic) {
                    KeychainItem identity;
                    identity.m_itemClass = KeychainItemClass::Identity;
                    identity.m_record = certificate;
                    identity.m_privateKey = key;
                    items.push_back(std::move(identity));
                    // The first key that fits is enough; without the break, one certificate could
                    // appear as several identities.
                    break;
                }
            }
            if (limitReached(query, items.size()))
                break;
        }
    } else {
        for (const KeychainRecord& record : records) {
            if (!matches(query, record))
                continue;
            KeychainItem item;
            item.m_itemClass = record.itemClass;
            item.m_record = record;
            items.push_back(std::move(item));
            if (limitReached(query, items.size()))
                break;
        }
    }
    // A record that fails to parse during pairing counts as no match, so the errors it left in
    // OpenSSL's queue are dropped.
    ERR_clear_error();
    return items.empty() ? errSecItemNotFound : errSecSuccess;
}

OSStatus Keychain::deleteMatching(const KeychainQuery& query)
{
    // Identities are found first and then deleted one at a time, each in a change of its own. A
    // failure stops the loop, and deletions made before it stay.
    if (query.itemClass == KeychainItemClass::Identity) {
        std::vector<KeychainItem> identities;
        const OSStatus found = copyMatching(query, identities);
        if (found != errSecSuccess)
            return found;
        OSStatus status = errSecSuccess;
        for (const KeychainItem& identity : identities) {
            status = deleteItem(identity);
            if (status != errSecSuccess)
                return status;
        }
        return status;
    }
    return change([&](std::vector<KeychainRecord>& records) {
        size_t removed = 0;
        // The limit is tested before each record with the number removed so far: with a matchLimit
        // of 1 and three matches, the first is erased and the loop ends. erase returns the next
        // position, so the iterator is advanced only when nothing was erased.
        for (auto it = records.begin(); it != records.end() && !limitReached(query, removed);) {
            if (matches(query, *it)) {
                it = records.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        return static_cast<OSStatus>(removed == 0 ? errSecItemNotFound : errSecSuccess);
    });
}

OSStatus Keychain::deleteItem(const KeychainItem& item)
{
    // An item is a copy, so its stored record is found again by content. Label and access are not
    // compared, so an item fetched before a setAccess still finds its record.
    auto same = [](const KeychainRecord& a, const KeychainRecord& b) {
        return a.itemClass == b.itemClass && a.keyClass == b.keyClass && a.data == b.data
               && a.service == b.service && a.account == b.account;
    };
    return change([&](std::vector<KeychainRecord>& records) {
        // The pointers lead into the item, not into records, so erasing from records leaves them
        // valid.
        std::vector<const KeychainRecord*> wanted = {&item.m_record};
        if (item.m_itemClass == KeychainItemClass::Identity && item.m_privateKey)
            wanted.push_back(&*item.m_privateKey);
        for (const KeychainRecord* target : wanted) {
            auto found = std::find_if(records.begin(), records.end(),
                                      [&](const KeychainRecord& record) { return same(record, *target); });
            // An identity's key may pair with another certificate deleted
            // before; its certificate must still be there.
            if (found == records.end() && target == &item.m_record)
                return static_cast<OSStatus>(errSecItemNotFound);
            // With certificates A and B on one key, deleting both identities first removes A and
            // the key, then B; the second time the key is no longer there and is passed over.
            if (found != records.end())
                records.erase(found);
        }
        return static_cast<OSStatus>(errSecSuccess);
    });
}

OSStatus Keychain::setAccess(const KeychainQuery& query, const KeychainAccess& access)
{
    // Certificates are added without an access, and an identity is not a record of its own, so
    // both are refused.
    if (query.itemClass != KeychainItemClass::GenericPassword && query.itemClass != KeychainItemClass::Key)
        return errSecParam;
    return change([&](std::vector<KeychainRecord>& records) {
        size_t changed = 0;
        for (KeychainRecord& record : records) {
            if (limitReached(query, changed))
                break;
            if (matches(query, record)) {
                // The new access takes the place of the old one whole; earlier ACLs are not merged
                // into it.
                record.access = access;
                ++changed;
            }
        }
        return static_cast<OSStatus>(changed == 0 ? errSecItemNotFound : errSecSuccess);
    });
}

// An identity carries its certificate as m_record, so the file is not read and this works on a
// locked keychain too. Starting from a fresh KeychainItem drops any private key the output held
// before.
OSStatus Keychain::copyCertificate(const KeychainItem& identity, KeychainItem& certificate) const
{
    if (identity.m_itemClass != KeychainItemClass::Identity)
        return errSecInvalidItemRef;
    certificate = KeychainItem();
    certificate.m_itemClass = KeychainItemClass::Certificate;
    certificate.m_record = identity.m_record;
    return errSecSuccess;
}

// A certificate goes out as PEMSequence and a key as OpenSSL; other pairings, identities and
// passwords included, are errSecUnsupportedFormat. pem is filled just before success is returned,
// so it is empty after a failure.
OSStatus Keychain::exportItem(const KeychainItem& item, KeychainExportFormat format, const std::string& passphrase,
                              std::string& pem)
{
    pem.clear();
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return errSecAllocate;
    const KeychainRecord& record = item.m_record;
    if (item.m_itemClass == KeychainItemClass::Certificate && format == KeychainExportFormat::PEMSequence) {
        X509Ptr certificate = certificateFromRecord(record);
        if (!certificate || PEM_write_bio_X509(bio.get(), certificate.get()) != 1) {
            ERR_clear_error();
            return errSecDecode;
        }
        pem = bioText(bio.get());
        return errSecSuccess;
    }
    if (item.m_itemClass != KeychainItemClass::Key || format != KeychainExportFormat::OpenSSL)
        return errSecUnsupportedFormat;
    // The item holds its own copy of the key, so without this test it could still be exported
    // after lock.
    if (!isUnlocked())
        return errSecInteractionNotAllowed;
    KeyPtr key = keyFromRecord(record);
    if (!key) {
        ERR_clear_error();
        return errSecDecode;
    }
    int written = 0;
    if (record.keyClass == KeychainKeyClass::Public) {
        written = PEM_write_bio_PUBKEY(bio.get(), key.get());
    } else {
        if (!callerMayRead(record.access))
            return errSecInteractionNotAllowed;
        // A private key leaves only as encrypted PKCS#8, so an empty passphrase is refused. Access
        // is judged before this, so a caller that may not read the key learns that first.
        if (passphrase.empty())
            return errSecPassphraseRequired;
        written = PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), passphrase.data(),
                                                static_cast<int>(passphrase.size()), nullptr, nullptr);
    }
    if (written != 1) {
        ERR_clear_error();
        return errSecDecode;
    }
    pem = bioText(bio.get());
    return errSecSuccess;
}

OSStatus Keychain::exportPkcs12(const KeychainItem& identity, const std::string& passphrase,
                                std::vector<uint8_t>& der)
{
    der.clear();
    if (identity.m_itemClass != KeychainItemClass::Identity || !identity.m_privateKey)
        return errSecInvalidItemRef;
    if (passphrase.empty())
        return errSecPassphraseRequired;
    // The access of the private key decides; the certificate's is not consulted. As in exportItem,
    // the lock state has to be tested because the item holds its own copies.
    if (!isUnlocked() || !callerMayRead(identity.m_privateKey->access))
        return errSecInteractionNotAllowed;
    X509Ptr certificate = certificateFromRecord(identity.m_record);
    KeyPtr key = keyFromRecord(*identity.m_privateKey);
    if (!certificate || !key) {
        ERR_clear_error();
        return errSecDecode;
    }
    // Current algorithms (AES and SHA-256), as OpenSSL 3 writes them by default.
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> archive(
        PKCS12_create(passphrase.c_str(), nullptr, key.get(), certificate.get(), nullptr, 0, 0, 0, 0, 0),
        &PKCS12_free);
    unsigned char* out = nullptr;
    // A null archive gives -1, so failing to build it and failing to encode it end in the same
    // branch.
    const int length = archive ? i2d_PKCS12(archive.get(), &out) : -1;
    if (length <= 0) {
        ERR_clear_error();
        return errSecDecode;
    }
    der.assign(out, out + length);
    OPENSSL_free(out);
    return errSecSuccess;
}

} // namespace OM
