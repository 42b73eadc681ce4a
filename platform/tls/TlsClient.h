// TlsClient: the client side of one TLS connection, over OpenSSL's libssl.
//
// The caller moves the encrypted bytes through a TlsTransport of its own (a
// stream handle, a socket), so the connection's waits and deadlines stay the
// caller's. Trust comes from the system's store (OpenSSL's default paths,
// which honour SSL_CERT_FILE and SSL_CERT_DIR), from anchors the caller
// hands in as DER certificates, or from both. The server's certificate
// chain is evaluated inside the handshake, against the host name: a DNS
// name is also sent as SNI; an IP address is matched against the
// certificate's addresses and not sent. A handshake whose chain fails stops
// there and sends nothing more.
//
// One thread at a time per client.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace OM {

// What a TlsClient reads its records from and writes them to.
class TlsTransport {
public:
    enum class Io {
        Done,   // moved *moved > 0 bytes
        Retry,  // nothing now (a deadline came, or no room): the same call may be repeated later
        Closed, // the other side ended the stream (receive only)
        Failed, // the stream is broken
    };
    virtual ~TlsTransport() = default;
    virtual Io receive(void* buffer, size_t count, size_t* moved) = 0;
    virtual Io send(const void* data, size_t count, size_t* moved) = 0;
};

struct TlsTrust {
    bool systemStore = false;
    std::vector<std::vector<unsigned char>> anchors; // DER certificates
};

enum class TlsResult {
    Ok = 0,
    WantIo,              // the transport asked to retry: repeat the call later
    ClosedGraceful,      // the peer's close notification
    ClosedAbort,         // the stream ended or broke without a close notification
    Untrusted,           // chain: unknown root, self-signed, expired or not yet valid, wrong name
    CertificateRejected, // the chain failed for another reason
    Refused,             // the peer refused the handshake, or no common parameters
    CryptoFailure,       // a signature, key exchange or record failed to verify or decrypt
    SetupFailed,         // the host name cannot be sent or checked, or the context cannot be made
    BadAnchor,           // an anchor is no DER certificate
    Failed,              // any other failure
};

// A short English name of the result, for log lines.
const char* tlsResultName(TlsResult result);

class TlsClient {
public:
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // A client ready for its handshake, or null with the reason in *result
    // (SetupFailed, BadAnchor) and the library's text in *detail. The
    // transport must outlive the client.
    static std::unique_ptr<TlsClient> create(TlsTransport* transport, const TlsTrust& trust,
                                             const std::string& hostName, TlsResult* result, std::string* detail);

    TlsResult handshake();
    // Ok with *moved > 0, or the reason nothing moved.
    TlsResult read(void* buffer, size_t count, size_t* moved);
    TlsResult write(const void* data, size_t count, size_t* moved);
    // Sends the close notification once, after a completed handshake, and
    // does not wait for the peer's.
    void close();

    // The library's text for the last failure (verification result first).
    const std::string& detail() const { return m_detail; }

private:
    struct State;
    explicit TlsClient(State* state);
    TlsResult classify(int returned);

    State* m_state;
    std::string m_detail;
};

} // namespace OM
