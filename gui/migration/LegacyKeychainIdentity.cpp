// The search of the user's keychain for the legacy identity (getQtIdentity).
#include "gui/migration/LegacyIdentity.h"

#include "common/Log.h"
#include "gui/migration/LegacyIdentitySecrets.h"
#include "gui/migration/LegacyKeychain.h"

#include <openssl/x509.h>

#include <algorithm>
#include <cctype>

namespace {

std::string upperCasedText(std::string text)
{
    // std::toupper is undefined for negative values, so each char is taken as unsigned first. In
    // the default C locale only a to z change; the bytes of accented UTF-8 letters stay as they
    // are and must match exactly.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Null for empty or undecodable bytes. The result owns the certificate; X509_free accepts null, so
// the failure case needs no deleter of its own.
std::shared_ptr<X509> certificateFromDer(const std::vector<uint8_t>& der)
{
    // d2i_X509 moves the pointer it is given past what it read, so it gets a local copy.
    const unsigned char* p = der.data();
    X509* certificate = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    return std::shared_ptr<X509>(certificate, &X509_free);
}

// The serial number as the keychain shows it: the DER integer's content
// octets (a leading 00 kept) as hexadecimal pairs with spaces.
std::string keychainSerialText(X509* certificate)
{
    unsigned char* der = nullptr;
    // OpenSSL allocates the buffer because der starts out null; on failure the length is not
    // positive and the text stays empty.
    const int length = i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate), &der);
    std::string text;
    // Tag, then a short-form length: serials are at most 20 octets.
    if (length > 2 && der[1] < 0x80 && der[1] + 2 == length) {
        static const char digits[] = "0123456789ABCDEF";
        for (int i = 2; i < length; ++i) {
            if (!text.empty())
                text += ' ';
            text += digits[der[i] >> 4];
            text += digits[der[i] & 0x0f];
        }
    }
    OPENSSL_free(der);
    return text;
}

std::string commonName(X509* certificate)
{
    X509_NAME* name = X509_get_subject_name(certificate);
    // -1 starts the search before the first entry, so a subject with several common names gives
    // its first.
    const int index = name ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
    if (index < 0)
        return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    // Converts the certificate's string type to UTF-8 in a new buffer, freed below; a negative
    // length means failure and gives empty text.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    std::string text = length > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)) : "";
    OPENSSL_free(utf8);
    return text;
}

} // namespace

// Both sides lose their leading zeros before an exact comparison, so the sign octet of the
// keychain's text does not matter: "00 AB 12" becomes "AB12" and equals a wanted "ab12", while "10
// AB 12" and "00 AB 12 99" differ.
bool legacySerialMatches(const std::string& wanted, const std::string& certificateSerial)
{
    if (wanted.empty())
        return true;
    std::string serial;
    for (char c : certificateSerial)
        if (c != ' ')
            serial += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string want = upperCasedText(wanted);
    // Only leading zeros may come before the wanted digits, and nothing after them.
    const size_t digits = serial.find_first_not_of('0');
    // Text of zeros alone becomes empty, so "0" and "00" are equal.
    const std::string significant = digits == std::string::npos ? std::string() : serial.substr(digits);
    const size_t wantDigits = want.find_first_not_of('0');
    const std::string wantSignificant = wantDigits == std::string::npos ? std::string() : want.substr(wantDigits);
    return significant == wantSignificant;
}

// Lists the keychain's identities, checks name and then serial, and exports the first that passes
// both. userAborted is written only when that export fails, so the caller must initialise it.
VELIdentity getQtIdentity(const std::string& serial, const std::string& subject, bool& userAborted)
{
    static const char* const function = "getQtIdentity";
    const std::string wantedSerial = upperCasedText(serial);
    const std::string wantedSubject = upperCasedText(subject);
    VELIdentity result;

    std::vector<OM::KeychainItem> identities;
    const std::shared_ptr<OM::Keychain> keychain = defaultKeychain();
    OM::OSStatus status = OM::errSecNoSuchKeychain;
    if (keychain && unlockKeychain() == kKeychainSuccess) {
        OM::KeychainQuery query;
        query.itemClass = OM::KeychainItemClass::Identity;
        // More than one candidate has to come back, since an identity with the right name may have
        // the wrong serial.
        query.matchLimit = 0;
        status = keychain->copyMatching(query, identities);
    }
    if (status != OM::errSecSuccess) {
        OM::Log(OM::LogError, function) << "Failed to get identities. " << static_cast<int>(status);
        return result;
    }
    OM::Log(OM::LogDebug, function) << "Found " << static_cast<int>(identities.size()) << " identities";

    for (const OM::KeychainItem& identity : identities) {
        OM::KeychainItem certificateItem;
        status = keychain->copyCertificate(identity, certificateItem);
        // An identity whose certificate cannot be read is passed over; a later one may still
        // match.
        if (status != OM::errSecSuccess) {
            const char* message = OM::keychainStatusMessage(status);
            OM::Log(OM::LogWarning, function)
                << "Failed to get certificate from identity. " << (message ? message : std::to_string(status));
            continue;
        }
        const std::shared_ptr<X509> certificate = certificateFromDer(certificateItem.publicData());
        if (!certificate)
            continue;
        const std::string summary = upperCasedText(commonName(certificate.get()));
        if (summary != wantedSubject) {
            OM::Log(OM::LogDebug, function) << "Invalid subject:" << wantedSubject << "=" << summary;
            continue;
        }
        const std::string serialText = keychainSerialText(certificate.get());
        if (!legacySerialMatches(wantedSerial, serialText)) {
            OM::Log(OM::LogDebug, function) << "Invalid serial " << serialText;
            continue;
        }
        OM::Log(OM::LogInfo, function) << "Found matching certificate from keychain";
        std::vector<uint8_t> pkcs12;
        // The PKCS#12 data is opened again below with the same pass phrase, so both calls must use
        // one constant.
        status = keychain->exportPkcs12(identity, LegacyIdentitySecrets::kExportPassphrase, pkcs12);
        if (status != OM::errSecSuccess) {
            // A refused export stands for the user's "Deny" at the platform's prompt.
            userAborted = mapKeychainStatus(status) == kKeychainAccessRefused;
            OM::Log(OM::LogError, function) << "Failed to export identity " << static_cast<int>(status)
                                            << " user aborted:" << (userAborted ? "yes" : "no");
        } else if (!result.initWithPkcs12(pkcs12, LegacyIdentitySecrets::kExportPassphrase)) {
            OM::Log(OM::LogError, function) << "Failed to init VELIdentity";
        }
        // The first match ends the search even when its export or import failed, so a refusal is
        // not followed by an attempt on a second match.
        break;
    }
    return result;
}
