// VELCertificate: an X.509 certificate as the engine receives, stores and
// compares it. Copies share one X509 object; a new init gives this wrapper a
// new object and leaves other copies untouched, so a filled certificate never
// changes under another holder's feet.
#pragma once

#include <openssl/x509.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>

class VELCertificatePrivate;

class VELCertificate {
public:
    VELCertificate();

    bool isInitialized() const;

    // Reads the first PEM certificate of the text. Text that holds no
    // certificate empties the wrapper; a null text or a BIO failure leaves it
    // as it was.
    bool init(const std::string& pem);
    bool init(const char* pem);
    // Reads the PEM file whole (a final newline or NUL is not needed); a
    // missing, unreadable or empty file logs "Failed to load certificate".
    bool initWithFile(const std::string& path);

    // Takes ownership of x509 (null empties the wrapper).
    void setX509(X509* x509);
    std::shared_ptr<X509> x509() const;

    // PEM text; "" when empty or on failure.
    std::string exportPem() const;

    // Subject fields by name, parsed from OpenSSL's one-line form; fields
    // whose value holds "=" are left out.
    std::map<std::string, std::string> subject() const;
    // Issuer fields, split as the subject's.
    std::map<std::string, std::string> issuer() const;

    // Serial number as upper-case hexadecimal digit pairs, with "-" before a
    // negative one; "" when empty or on failure.
    std::string serial() const;

    // notAfter and notBefore as UTC seconds; 0 when empty or unreadable.
    time_t expiryDate() const;
    time_t effectiveDate() const;

    // Equal when both hold certificates that OpenSSL finds equal.
    bool operator==(const VELCertificate& other) const;
    bool operator!=(const VELCertificate& other) const { return !(*this == other); }

private:
    std::shared_ptr<VELCertificatePrivate> d;
};

// ASN.1 time as UTC seconds; 0 for a null or unreadable time.
time_t convertAsn1TimeToTimeT(const ASN1_TIME* time);
