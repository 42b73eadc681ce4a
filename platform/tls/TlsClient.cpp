/*
 * Runs a client-side TLS connection over a byte stream that the caller supplies. create() builds
 * the library context, trust store, name check and a custom BIO. From then on libssl calls
 * bioRead() and bioWrite(), which pass its requests to the TlsTransport and turn a Retry into the
 * library's retry flags. handshake(), read() and write() empty the thread's error queue before
 * they call libssl, and classify() turns a failure into a TlsResult and a text. The flags in State
 * decide whether close() may still send a notification.
 */
#include "platform/tls/TlsClient.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <new>

namespace OM {

namespace {

// Verification results that a user could fix by trusting another root,
// renewing the certificate or using the right name: reported as an
// untrusted chain; every other verification failure is a rejection.
const long kUntrustedResults[] = {
    X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT,
    X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
    X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE,
    X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
    X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
    X509_V_ERR_CERT_UNTRUSTED,
    X509_V_ERR_CERT_HAS_EXPIRED,
    X509_V_ERR_CERT_NOT_YET_VALID,
    X509_V_ERR_HOSTNAME_MISMATCH,
    X509_V_ERR_IP_ADDRESS_MISMATCH,
};

// Handshake failures by libssl's reason: a refusal (an alert from the peer,
// or nothing in common to agree on), a cryptographic failure, or the stream
// ending early. Alerts received are the reasons from SSL_AD_REASON_OFFSET
// on. Anything not named here is a plain failure.
struct ReasonRow {
    int reason;
    TlsResult result;
};
const ReasonRow kReasons[] = {
    {SSL_R_NO_SHARED_CIPHER, TlsResult::Refused},
    {SSL_R_NO_CIPHERS_AVAILABLE, TlsResult::Refused},
    {SSL_R_UNSUPPORTED_PROTOCOL, TlsResult::Refused},
    {SSL_R_NO_PROTOCOLS_AVAILABLE, TlsResult::Refused},
    {SSL_R_NO_SHARED_GROUPS, TlsResult::Refused},
    {SSL_R_NO_SUITABLE_KEY_SHARE, TlsResult::Refused},
    {SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM, TlsResult::Refused},
    {SSL_R_BAD_SIGNATURE, TlsResult::CryptoFailure},
    {SSL_R_WRONG_SIGNATURE_TYPE, TlsResult::CryptoFailure},
    {SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, TlsResult::CryptoFailure},
    {SSL_R_DIGEST_CHECK_FAILED, TlsResult::CryptoFailure},
    {SSL_R_BAD_KEY_SHARE, TlsResult::CryptoFailure},
    {SSL_R_BAD_ECPOINT, TlsResult::CryptoFailure},
    {SSL_R_BAD_DH_VALUE, TlsResult::CryptoFailure},
    {SSL_R_UNEXPECTED_EOF_WHILE_READING, TlsResult::ClosedAbort},
};

// Takes the library and reason out of an OpenSSL error code. Reason numbers are only unique within
// one library, so the library is checked first. An error from outside libssl, for example from
// libcrypto, counts as a cryptographic failure.
TlsResult resultOfReason(int library, int reason)
{
    if (library != ERR_LIB_SSL)
        return TlsResult::CryptoFailure;
    // A received alert is reported as the offset 1000 plus the alert number: handshake_failure,
    // alert 40, arrives as 1040 and gives Refused.
    if (reason >= SSL_AD_REASON_OFFSET)
        return TlsResult::Refused;
    for (const ReasonRow& row : kReasons)
        if (row.reason == reason)
            return row.result;
    return TlsResult::Failed;
}

// The library's error queue as one text, emptied.
std::string drainErrors()
{
    std::string text;
    char line[256];
    unsigned long error;
    // ERR_get_error() removes the oldest entry first, so the text lists errors in the order they
    // were raised, as in "first; second". An empty queue gives an empty text.
    while ((error = ERR_get_error()) != 0) {
        ERR_error_string_n(error, line, sizeof line);
        if (!text.empty())
            text += "; ";
        text += line;
    }
    return text;
}

bool isIpAddress(const std::string& host)
{
    // Sixteen bytes hold the larger of the two forms, an IPv6 address; IPv4 fills four. Only bare
    // literals match: "::1" is an address, "[::1]" is treated as a DNS name.
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Four records of the largest size and their framing.
constexpr size_t kReadAheadBytes = 4 * (16384 + 2048);

TlsTransport* transportOf(BIO* bio)
{
    return static_cast<TlsTransport*>(BIO_get_data(bio));
}

// Follows the BIO read_ex convention: 1 with *moved set, or 0. The retry flag tells the two kinds
// of 0 apart: with it libssl reports a wish to read, which classify() returns as WantIo; without
// it the stream counts as ended.
int bioRead(BIO* bio, char* buffer, size_t count, size_t* moved)
{
    // Flags left over from an earlier Retry would make a closed stream look like one that is only
    // waiting.
    BIO_clear_retry_flags(bio);
    *moved = 0;
    switch (transportOf(bio)->receive(buffer, count, moved)) {
    case TlsTransport::Io::Done:
        return 1;
    case TlsTransport::Io::Retry:
        BIO_set_retry_read(bio);
        return 0;
    case TlsTransport::Io::Closed:
    case TlsTransport::Io::Failed:
        break;
    }
    *moved = 0;
    return 0;
}

// The sending twin of bioRead(). It sets the write retry flag, so a transport without room shows
// up as WantIo rather than as a broken stream.
int bioWrite(BIO* bio, const char* data, size_t count, size_t* moved)
{
    BIO_clear_retry_flags(bio);
    *moved = 0;
    switch (transportOf(bio)->send(data, count, moved)) {
    case TlsTransport::Io::Done:
        return 1;
    case TlsTransport::Io::Retry:
        BIO_set_retry_write(bio);
        return 0;
    case TlsTransport::Io::Closed:
    case TlsTransport::Io::Failed:
        break;
    }
    *moved = 0;
    return 0;
}

long bioControl(BIO*, int command, long, void*)
{
    // Writes go straight to the transport: there is nothing to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bioCreate(BIO* bio)
{
    // A BIO not marked as initialised is refused by the library's read and write calls, so this
    // must be set before libssl uses it.
    BIO_set_init(bio, 1);
    return 1;
}

// The BIO kind that hands records to a TlsTransport; made once, kept for
// the life of the process.
const BIO_METHOD* transportMethod()
{
    // A static local is initialised once even when several threads arrive together. The result is
    // null when the method could not be made, which create() checks for.
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "om tls transport");
        if (made) {
            BIO_meth_set_read_ex(made, bioRead);
            BIO_meth_set_write_ex(made, bioWrite);
            BIO_meth_set_ctrl(made, bioControl);
            BIO_meth_set_create(made, bioCreate);
        }
        return made;
    }();
    return method;
}

} // namespace

const char* tlsResultName(TlsResult result)
{
    switch (result) {
    case TlsResult::Ok:
        return "ok";
    case TlsResult::WantIo:
        return "the connection has nothing to move now";
    case TlsResult::ClosedGraceful:
        return "closed by the peer";
    case TlsResult::ClosedAbort:
        return "the connection ended without a close notification";
    case TlsResult::Untrusted:
        return "the certificate chain is not trusted";
    case TlsResult::CertificateRejected:
        return "the certificate was rejected";
    case TlsResult::Refused:
        return "the peer refused the handshake";
    case TlsResult::CryptoFailure:
        return "a cryptographic check failed";
    case TlsResult::SetupFailed:
        return "the connection could not be set up";
    case TlsResult::BadAnchor:
        return "a trust anchor is not a certificate";
    case TlsResult::Failed:
        break;
    }
    // Failed shares this text with values outside the enum. The switch has no default, so a
    // compiler can warn when a new result lacks a name.
    return "TLS failure";
}

struct TlsClient::State {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    bool established = false;
    bool closed = false;
    // After a fatal error the library must not send a close notification.
    bool broken = false;
};

TlsClient::TlsClient(State* state) : m_state(state) {}

// create() may give up at several points, so either pointer can still be null here. SSL_free()
// also releases the BIO, but the transport behind it belongs to the caller and is left alone. No
// close notification is sent from here; close() must be called first for that.
TlsClient::~TlsClient()
{
    if (m_state->ssl)
        SSL_free(m_state->ssl);
    if (m_state->context)
        SSL_CTX_free(m_state->context);
    delete m_state;
}

std::unique_ptr<TlsClient> TlsClient::create(TlsTransport* transport, const TlsTrust& trust,
                                             const std::string& hostName, TlsResult* result, std::string* detail)
{
    *result = TlsResult::SetupFailed;
    detail->clear();
    ERR_clear_error();
    auto* state = new (std::nothrow) State;
    if (!state)
        return nullptr;
    // The client is made before the library objects, so that each later early return frees
    // whatever exists so far through the destructor. Until it exists, the state has no other
    // owner.
    std::unique_ptr<TlsClient> client(new (std::nothrow) TlsClient(state));
    if (!client) {
        delete state;
        return nullptr;
    }
    const BIO_METHOD* method = transportMethod();
    state->context = method ? SSL_CTX_new(TLS_client_method()) : nullptr;
    if (!state->context) {
        *detail = drainErrors();
        return nullptr;
    }
    if (trust.systemStore && SSL_CTX_set_default_verify_paths(state->context) != 1) {
        *detail = "the system certificate store cannot be read: " + drainErrors();
        return nullptr;
    }
    // The store belongs to the context and must not be freed here. Anchors join whatever the
    // system store supplied; without systemStore they are the only roots.
    X509_STORE* store = SSL_CTX_get_cert_store(state->context);
    for (const auto& der : trust.anchors) {
        // d2i_X509() advances the pointer it is given, so it gets a copy.
        const unsigned char* cursor = der.data();
        X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
        const bool added = certificate && X509_STORE_add_cert(store, certificate) == 1;
        // The store takes its own reference when it accepts a certificate, so this one is released
        // either way. Null is allowed.
        X509_free(certificate);
        if (!added) {
            *result = TlsResult::BadAnchor;
            *detail = drainErrors();
            return nullptr;
        }
    }
    // For a client, SSL_VERIFY_PEER makes a failed chain end the handshake. The null callback
    // leaves the library's verdict as it is.
    SSL_CTX_set_verify(state->context, SSL_VERIFY_PEER, nullptr);
    // Writes may be partial (the transport does not wait) and are repeated
    // from a buffer that may have moved.
    SSL_CTX_set_mode(state->context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Records are read ahead, several per read of the transport where they
    // have arrived, rather than a header and a body read for each.
    SSL_CTX_set_read_ahead(state->context, 1);
    // The buffer comes to 4 * 18432 = 73728 bytes for each connection.
    SSL_CTX_set_default_read_buffer_len(state->context, kReadAheadBytes);
    state->ssl = SSL_new(state->context);
    if (!state->ssl) {
        *detail = drainErrors();
        return nullptr;
    }
    // Without a name to check, any trusted certificate would do: an empty
    // name is refused, and so is every name the library cannot take.
    bool named = false;
    if (hostName.empty()) {
        *detail = "no host name to check the certificate against";
    } else if (isIpAddress(hostName)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state->ssl), hostName.c_str()) == 1;
    } else {
        // Two separate settings: the first sends the name as SNI, the second has the certificate
        // checked against it. Both must succeed.
        named = SSL_set_tlsext_host_name(state->ssl, hostName.c_str()) == 1 &&
                SSL_set1_host(state->ssl, hostName.c_str()) == 1;
        // A wildcard must fill a whole label: "*.example.com" can match, "w*.example.com" cannot.
        SSL_set_hostflags(state->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    }
    if (!named) {
        if (detail->empty())
            *detail = "the host name '" + hostName + "' cannot be set: " + drainErrors();
        return nullptr;
    }
    BIO* bio = BIO_new(method);
    if (!bio) {
        *detail = drainErrors();
        return nullptr;
    }
    // The transport must be attached before the first handshake step, because the callbacks use
    // this pointer without a null check.
    BIO_set_data(bio, transport);
    // One BIO serves both directions, and the SSL object takes over its single reference, so it is
    // not freed here.
    SSL_set_bio(state->ssl, bio, bio);
    SSL_set_connect_state(state->ssl);
    *result = TlsResult::Ok;
    return client;
}

// Must directly follow the failed call on the same thread, since SSL_get_error() also looks at the
// error queue. `returned` is that call's own return value.
TlsResult TlsClient::classify(int returned)
{
    const int error = SSL_get_error(m_state->ssl, returned);
    TlsResult result = TlsResult::Failed;
    switch (error) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        // Waiting is no failure, so it leaves neither queued errors nor an old text in detail().
        ERR_clear_error();
        m_detail.clear();
        return TlsResult::WantIo;
    case SSL_ERROR_ZERO_RETURN:
        result = TlsResult::ClosedGraceful;
        break;
    case SSL_ERROR_SYSCALL:
        m_state->broken = true;
        result = TlsResult::ClosedAbort;
        break;
    case SSL_ERROR_SSL: {
        m_state->broken = true;
        // The oldest entry is the one nearest the cause. It is only peeked at, so that
        // drainErrors() below can still put it in the text.
        const unsigned long first = ERR_peek_error();
        const int reason = ERR_GET_REASON(first);
        if (ERR_GET_LIB(first) == ERR_LIB_SSL && reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
            const long verify = SSL_get_verify_result(m_state->ssl);
            result = TlsResult::CertificateRejected;
            for (long untrusted : kUntrustedResults)
                if (verify == untrusted)
                    result = TlsResult::Untrusted;
            // An expired certificate, for example, has result 10: it gives Untrusted and a text
            // ending in "(10)". Returning here keeps drainErrors() from replacing that text.
            m_detail = std::string(X509_verify_cert_error_string(verify)) + " (" + std::to_string(verify) + ")";
            ERR_clear_error();
            return result;
        }
        result = resultOfReason(ERR_GET_LIB(first), reason);
        break;
    }
    default:
        break;
    }
    m_detail = drainErrors();
    return result;
}

// After WantIo, call this again until it gives another result; libssl resumes where it stopped.
TlsResult TlsClient::handshake()
{
    ERR_clear_error();
    const int returned = SSL_connect(m_state->ssl);
    if (returned == 1) {
        m_state->established = true;
        return TlsResult::Ok;
    }
    return classify(returned);
}

TlsResult TlsClient::read(void* buffer, size_t count, size_t* moved)
{
    ERR_clear_error();
    *moved = 0;
    if (SSL_read_ex(m_state->ssl, buffer, count, moved) == 1)
        return TlsResult::Ok;
    *moved = 0;
    // The _ex calls return 0 for every failure, so that is the value SSL_get_error() needs.
    return classify(0);
}

// May take only part of the data: if *moved is 16384 of 40000 bytes, the caller goes on with the
// remaining 23616. After WantIo the same content must be offered again, though it may lie at
// another address.
TlsResult TlsClient::write(const void* data, size_t count, size_t* moved)
{
    ERR_clear_error();
    *moved = 0;
    if (SSL_write_ex(m_state->ssl, data, count, moved) == 1)
        return TlsResult::Ok;
    *moved = 0;
    return classify(0);
}

void TlsClient::close()
{
    if (!m_state->established || m_state->closed || m_state->broken)
        return;
    m_state->closed = true;
    ERR_clear_error();
    // The result is ignored: 0 merely means that the peer's own notification has not been seen
    // yet. The queue is emptied afterwards so that no error reaches later OpenSSL calls on this
    // thread.
    SSL_shutdown(m_state->ssl);
    ERR_clear_error();
}

} // namespace OM
