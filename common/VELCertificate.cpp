/*
 * Parses PEM text into an OpenSSL X509 object and reads names, serial number, dates and PEM text
 * back out of it. File input goes through the C-string init, which parses from a memory BIO and
 * hands the result to setX509, the one place that replaces the shared private record. The readers
 * test for an empty wrapper first and return an empty value or 0. Failed parses and writes clear
 * OpenSSL's error queue, so a later call does not report their leftovers.
 */
#include "common/VELCertificate.h"

#include "common/Log.h"
#include "common/OpenSSL_deleter.h"
#include "common/VELFileUtil.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <sstream>
#include <vector>

class VELCertificatePrivate {
public:
    std::shared_ptr<X509> x509;
};

namespace {

// Cuts at most maxSplits times, with 0 meaning no limit, so a limit of 2 can give three pieces.
// Empty pieces are kept: "/CN=x" cut at "/" gives "" and "CN=x".
std::vector<std::string> splitAt(const std::string& text, char delimiter, size_t maxSplits)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    size_t splits = 0;
    while (true) {
        const size_t found = text.find(delimiter, start);
        if (found == std::string::npos || (maxSplits != 0 && splits == maxSplits)) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + 1;
        ++splits;
    }
}

std::map<std::string, std::string> nameFields(const X509_NAME* name)
{
    std::map<std::string, std::string> fields;
    // With a null buffer OpenSSL allocates the line itself, so it is copied and then released with
    // OPENSSL_free.
    char* line = X509_NAME_oneline(name, nullptr, 0);
    if (!line)
        return fields;
    const std::string oneLine(line);
    OPENSSL_free(line);
    for (const std::string& piece : splitAt(oneLine, '/', 0)) {
        // The limit of 2 lets a second "=" show up as a third piece: "CN=a" gives two pieces and
        // is stored, "CN=a=b" gives three and is skipped. The empty piece before the leading "/"
        // gives one and is skipped too. When a field name repeats, the later value replaces the
        // earlier.
        const std::vector<std::string> parts = splitAt(piece, '=', 2);
        if (parts.size() == 2)
            fields[parts[0]] = parts[1];
    }
    return fields;
}

} // namespace

VELCertificate::VELCertificate()
    : d(std::make_shared<VELCertificatePrivate>())
{
}

bool VELCertificate::isInitialized() const { return d->x509 != nullptr; }

// Passing the C string means that parsing stops at the first NUL inside the text.
bool VELCertificate::init(const std::string& pem) { return init(pem.c_str()); }

bool VELCertificate::init(const char* pem)
{
    if (!pem) {
        OMLOG(OM::LogError) << "Invalid string for certificate init";
        return false;
    }
    const BIO_METHOD* method = BIO_s_mem();
    if (!method) {
        OMLOG(OM::LogError) << "Unable to BIO_Method!";
        return false;
    }
    std::shared_ptr<BIO> bio = makeOpenSslShared(BIO_new(method));
    if (!bio) {
        OMLOG(OM::LogError) << "Unable to BIO_new!";
        return false;
    }
    const size_t length = std::strlen(pem);
    // Empty text skips the write and goes on to the PEM reader, which finds nothing, so it empties
    // the wrapper like other text without a certificate.
    const int written = length == 0 ? 0 : BIO_write(bio.get(), pem, static_cast<int>(length));
    // The sign is tested first, because a negative count cast to size_t would become a huge
    // length.
    if (written < 0 || static_cast<size_t>(written) != length) {
        OMLOG(OM::LogError) << "Bytes Expected:" << static_cast<unsigned long long>(length)
                            << ". Bytes wrote:" << written;
        return false;
    }
    // The result is stored before it is tested, so a failed parse replaces the former certificate
    // with an empty record.
    setX509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!d->x509) {
        ERR_clear_error();
        OMLOG(OM::LogError) << "Unable to read cert";
        return false;
    }
    return true;
}

void VELCertificate::setX509(X509* x509)
{
    // Other wrappers may point at the current record, so a new one is filled and swapped in;
    // writing into the old one would change their certificate as well.
    auto replacement = std::make_shared<VELCertificatePrivate>();
    if (x509)
        replacement->x509 = makeOpenSslShared(x509);
    d = replacement;
}

// The caller becomes a co-owner, so the object outlives a later init or the destruction of this
// wrapper.
std::shared_ptr<X509> VELCertificate::x509() const { return d->x509; }

std::string VELCertificate::exportPem() const
{
    if (!d->x509)
        return {};
    std::shared_ptr<BIO> bio = makeOpenSslShared(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), d->x509.get()) != 1) {
        // The code must be read before the queue is cleared, or the log line would show 0.
        const unsigned long code = ERR_peek_error();
        ERR_clear_error();
        std::ostringstream hex;
        hex << std::hex << code;
        OMLOG(OM::LogError) << "PEM_write_bio_X509 failed, error " << code << "0x" << hex.str();
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The BIO owns the bytes behind data, so they are copied into the string before the BIO is
    // released on return.
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::map<std::string, std::string> VELCertificate::subject() const
{
    if (!d->x509) {
        OMLOG(OM::LogError) << "not initialized";
        return {};
    }
    return nameFields(X509_get_subject_name(d->x509.get()));
}

std::map<std::string, std::string> VELCertificate::issuer() const
{
    if (!d->x509) {
        OMLOG(OM::LogError) << "not initialized";
        return {};
    }
    return nameFields(X509_get_issuer_name(d->x509.get()));
}

std::string VELCertificate::serial() const
{
    if (!d->x509) {
        OMLOG(OM::LogError) << "not initialized";
        return {};
    }
    const ASN1_INTEGER* number = X509_get_serialNumber(d->x509.get());
    if (!number) {
        OMLOG(OM::LogError) << "failed to get serial from certificate";
        return {};
    }
    std::shared_ptr<BIO> bio = makeOpenSslShared(BIO_new(BIO_s_mem()));
    // The return value is the number of characters written, so anything below 1 is a failure. A
    // serial number of 10 is written as "0A".
    if (!bio || i2a_ASN1_INTEGER(bio.get(), number) < 1) {
        ERR_clear_error();
        OMLOG(OM::LogError) << "failed to write asn1 integer";
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

bool VELCertificate::initWithFile(const std::string& path)
{
    // An empty read returns before init, so the wrapper keeps the certificate it had.
    std::vector<uint8_t> data = readFile(path);
    if (data.empty()) {
        OMLOG(OM::LogError) << "Failed to load certificate";
        return false;
    }
    // The file need not end with a NUL; the PEM reader takes a C string.
    data.push_back(0);
    return init(reinterpret_cast<const char*>(data.data()));
}

time_t VELCertificate::expiryDate() const
{
    if (!d->x509) {
        OMLOG(OM::LogError) << "not initialized";
        return 0;
    }
    // The get0 call lends a pointer into the certificate, which must not be freed here.
    return convertAsn1TimeToTimeT(X509_get0_notAfter(d->x509.get()));
}

time_t VELCertificate::effectiveDate() const
{
    if (!d->x509) {
        OMLOG(OM::LogError) << "not initialized";
        return 0;
    }
    return convertAsn1TimeToTimeT(X509_get0_notBefore(d->x509.get()));
}

bool VELCertificate::operator==(const VELCertificate& other) const
{
    // An empty wrapper equals nothing, not even itself or another empty one, so != is true for it.
    if (!d->x509 || !other.d->x509)
        return false;
    return X509_cmp(d->x509.get(), other.d->x509.get()) == 0;
}

time_t convertAsn1TimeToTimeT(const ASN1_TIME* time)
{
    // ASN1_TIME_to_tm takes a null time to mean the current time, so null has to be caught before
    // the call.
    if (!time)
        return 0;
    struct tm fields = {};
    if (ASN1_TIME_to_tm(time, &fields) != 1) {
        OMLOG(OM::LogWarning) << "failed to convert asn1 time value";
        return 0;
    }
    // The fields are in UTC, so timegm is needed; mktime would shift the result by the local time
    // zone. Midnight on 2 January 1970 gives 86400.
    return timegm(&fields);
}
