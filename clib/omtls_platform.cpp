// The TLS stream handle over the platform's TLS client (platform/tls). The
// encrypted records travel through the connection's own stream handle, so
// its timeouts bound every step: the handshake uses the timeouts the caller
// set on the connection; later reads carry the TLS handle's read timeout
// over to the connection, and writes never wait inside the library but come
// back with 11, after which the generic write loop waits on the connection
// through the poll-write slot.
//
// Trust: the anchors of the CA file (PEM certificates, or one DER
// certificate) and/or the system's store; a CA path is not supported. The
// platform's verdicts become the codes of the tables below.
#define OM_ASSERT_SOURCE "omtls_platform"
#define OM_LOG_SOURCE "omtls_platform"
#include "clib/omtls_internal.h"

#include "clib/net/omerrmap.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omfile.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/ompem2der.h"
#include "platform/tls/TlsClient.h"

#include <new>

namespace {

using OM::TlsResult;

// Handshake outcomes. A chain the user could make trusted (unknown root,
// self-signed, expired, wrong name) is 216; a refusal or a cryptographic
// failure 71; everything else 202.
const om_errmap_row kHandshakeMap[] = {
    {static_cast<int>(TlsResult::Ok), OM_ERROR_NONE, OM_LOG_DEBUG, "TLS handshake completed", nullptr},
    {static_cast<int>(TlsResult::Untrusted), OM_ERROR_UNTRUSTED_ROOT_CA, 9,
     "certificate verification failed, untrusted root CA certificate", nullptr},
    {static_cast<int>(TlsResult::CertificateRejected), OM_ERROR_GENERIC, OM_LOG_WARNING,
     "certificate verification failed, the certificate was rejected", nullptr},
    {static_cast<int>(TlsResult::Refused), OM_ERROR_PROTOCOL, OM_LOG_WARNING,
     "TLS handshake returned %d (The handshake failed)", nullptr},
    {static_cast<int>(TlsResult::CryptoFailure), OM_ERROR_PROTOCOL, OM_LOG_WARNING,
     "TLS handshake returned %d (An underlying cryptographic error was encountered)", nullptr},
    {static_cast<int>(TlsResult::ClosedAbort), OM_ERROR_GENERIC, OM_LOG_WARNING,
     "TLS handshake returned %d (The connection closed due to an error)", nullptr},
    {static_cast<int>(TlsResult::WantIo), OM_ERROR_GENERIC, OM_LOG_WARNING,
     "TLS handshake returned %d (The peer did not answer in time)", nullptr},
    {static_cast<int>(TlsResult::SetupFailed), OM_ERROR_GENERIC, OM_LOG_WARNING,
     "unable to set the peer name for the TLS connection", nullptr},
    {OM_ERRMAP_OTHER, OM_ERROR_GENERIC, OM_LOG_WARNING, "TLS handshake returned %d", nullptr},
};

// Reads that move nothing. A close by the peer, graceful or not, is an
// error: over TLS the end of a body without a length cannot be told from a
// cut connection.
const om_errmap_row kReadMap[] = {
    {static_cast<int>(TlsResult::ClosedGraceful), OM_ERROR_GENERIC, OM_LOG_WARNING,
     "TLS read returned %d: Connection closed gracefully", nullptr},
    {static_cast<int>(TlsResult::ClosedAbort), OM_ERROR_GENERIC, OM_LOG_WARNING,
     "TLS read returned %d: Connection closed via an error", nullptr},
    {OM_ERRMAP_OTHER, OM_ERROR_GENERIC, OM_LOG_WARNING, "TLS read returned %d", nullptr},
};

const om_errmap_row kWriteMap[] = {
    {OM_ERRMAP_OTHER, OM_ERROR_GENERIC, OM_LOG_WARNING, "TLS write returned %d", nullptr},
};

// The TLS handle's context, and the transport the platform client moves
// its records through: the connection's stream handle.
struct TlsHandleContext : OM::TlsTransport {
    om_handle* connection = nullptr;
    // Why the connection last moved nothing (201, 204, ...).
    int lasterror = OM_ERROR_NONE;
    std::unique_ptr<OM::TlsClient> client;

    Io receive(void* buffer, size_t count, size_t* moved) override
    {
        *moved = om_handle_read(connection, buffer, count);
        if (*moved > 0)
            return Io::Done;
        lasterror = om_handle_get_error(connection);
        if (lasterror == OM_ERROR_TIMED_OUT || lasterror == OM_ERROR_WOULD_BLOCK)
            return Io::Retry;
        return lasterror == OM_ERROR_END_OF_FILE ? Io::Closed : Io::Failed;
    }

    Io send(const void* data, size_t count, size_t* moved) override
    {
        *moved = om_handle_write(connection, data, count);
        if (*moved > 0)
            return Io::Done;
        lasterror = om_handle_get_error(connection);
        if (lasterror == OM_ERROR_TIMED_OUT || lasterror == OM_ERROR_WOULD_BLOCK)
            return Io::Retry;
        return Io::Failed;
    }
};

TlsHandleContext* contextOf(om_handle* omhandle)
{
    auto* context = static_cast<TlsHandleContext*>(om_handle_get_context(omhandle));
    OM_ASSERT(context != NULL);
    return context;
}

void logDetail(int level, const OM::TlsClient* client, const std::string& detail)
{
    const std::string& text = client ? client->detail() : detail;
    if (!text.empty())
        OM_LOG(level, "%s", text.c_str());
}

void destroyCallback(om_handle* omhandle)
{
    TlsHandleContext* context = contextOf(omhandle);
    if (context->client) {
        // The close notification must not wait for room on the connection.
        om_handle_set_write_timeout(context->connection, 0, 0);
        context->client->close();
    }
    delete context;
    om_handle_set_context(omhandle, nullptr);
}

size_t readCallback(om_handle* omhandle, void* buffer, size_t count)
{
    TlsHandleContext* context = contextOf(omhandle);
    OM_ASSERT(buffer != NULL);
    OM_ASSERT(count > 0);
    OM_LOG(OM_LOG_DEBUG, "TLS read: count %lu", static_cast<unsigned long>(count));
    // The caller's deadline for this read bounds the connection's waits,
    // both for records to arrive and for any the library has to send.
    int seconds = 0;
    unsigned int microseconds = 0;
    om_handle_get_read_timeout(omhandle, &seconds, &microseconds);
    om_handle_set_read_timeout(context->connection, seconds, microseconds);
    om_handle_set_write_timeout(context->connection, seconds, microseconds);
    size_t moved = 0;
    const TlsResult result = context->client->read(buffer, count, &moved);
    if (result == TlsResult::Ok) {
        om_handle_set_error(omhandle, OM_ERROR_NONE);
        return moved;
    }
    if (result == TlsResult::WantIo) {
        // Nothing arrived in time: the connection says why (201 timed out).
        OM_LOG(OM_LOG_DEBUG, "TLS read would block, error %d (%s)", context->lasterror,
               om_error_string(context->lasterror));
        om_handle_set_error(omhandle, context->lasterror != OM_ERROR_NONE ? context->lasterror : OM_ERROR_TIMED_OUT);
        return 0;
    }
    const int code = om_errmap_apply(kReadMap, static_cast<int>(result), OM_LOG_SOURCE, __LINE__);
    logDetail(OM_LOG_WARNING, context->client.get(), std::string());
    om_handle_set_error(omhandle, code);
    return 0;
}

size_t writeCallback(om_handle* omhandle, const void* data, size_t count)
{
    TlsHandleContext* context = contextOf(omhandle);
    OM_ASSERT(data != NULL);
    OM_ASSERT(count > 0);
    OM_LOG(OM_LOG_DEBUG, "TLS write: count %lu", static_cast<unsigned long>(count));
    // No waiting here: a full connection gives 11 and the generic write
    // waits in the poll-write slot.
    om_handle_set_write_timeout(context->connection, 0, 0);
    om_handle_set_read_timeout(context->connection, 0, 0);
    size_t moved = 0;
    const TlsResult result = context->client->write(data, count, &moved);
    if (result == TlsResult::Ok)
        return moved;
    if (result == TlsResult::WantIo) {
        om_handle_set_error(omhandle, OM_ERROR_WOULD_BLOCK);
        return 0;
    }
    const int code = om_errmap_apply(kWriteMap, static_cast<int>(result), OM_LOG_SOURCE, __LINE__);
    logDetail(OM_LOG_WARNING, context->client.get(), std::string());
    om_handle_set_error(omhandle, code);
    return 0;
}

int pollWriteCallback(om_handle* omhandle)
{
    TlsHandleContext* context = contextOf(omhandle);
    int seconds = 0;
    unsigned int microseconds = 0;
    om_handle_get_write_timeout(omhandle, &seconds, &microseconds);
    om_handle_set_write_timeout(context->connection, seconds, microseconds);
    return om_handle_poll_write(context->connection);
}

int localPortCallback(om_handle* omhandle, int* port)
{
    return om_handle_get_local_port(contextOf(omhandle)->connection, port);
}

// Appends one DER certificate to the anchors.
int addAnchor(OM::TlsTrust* trust, const unsigned char* der, size_t length)
{
    try {
        trust->anchors.emplace_back(der, der + length);
    } catch (const std::bad_alloc&) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for the certificate");
        return OM_ERROR_NO_MEMORY;
    }
    return OM_ERROR_NONE;
}

// The CA file's certificates: every PEM certificate in it, or the whole
// file as one DER certificate.
int loadCaFile(const char* cafile, OM::TlsTrust* trust)
{
    void* content = nullptr;
    size_t length = 0;
    if (om_file_data_load(cafile, &content, &length) != 0) {
        OM_LOG(OM_LOG_WARNING, "unable to load certificate file '%s'", cafile);
        return OM_ERROR_NOT_FOUND;
    }
    int error = OM_ERROR_NONE;
    om_pem2der* pem = om_pem2der_create(static_cast<const char*>(content), length, &error);
    int result = OM_ERROR_NONE;
    if (pem) {
        for (;;) {
            unsigned char* der = nullptr;
            size_t derlength = 0;
            result = om_pem2der_next(pem, &der, &derlength);
            if (result == OM_ERROR_END_OF_FILE) {
                result = OM_ERROR_NONE;
                break;
            }
            if (result != OM_ERROR_NONE) {
                OM_LOG(OM_LOG_WARNING, "conversion from PEM to DER failed, error %d (%s)", result,
                       om_error_string(result));
                break;
            }
            result = addAnchor(trust, der, derlength);
            om_free(der);
            if (result != OM_ERROR_NONE)
                break;
        }
        om_pem2der_destroy(pem);
    } else if (error == OM_ERROR_NOT_FOUND) {
        result = addAnchor(trust, static_cast<const unsigned char*>(content), length);
    } else {
        OM_LOG(OM_LOG_WARNING, "unable to convert PEM to DER, error %d (%s)", error, om_error_string(error));
        result = error;
    }
    om_free(content);
    return result;
}

// What the handshake trusts; a code when there is nothing it could trust.
int loadTrust(int systemca, const char* cafile, const char* capath, OM::TlsTrust* trust)
{
    if (capath) {
        OM_LOG(OM_LOG_ERROR, "handling capath not implemented");
        return OM_ERROR_NOT_IMPLEMENTED;
    }
    trust->systemStore = systemca != 0;
    if (cafile)
        return loadCaFile(cafile, trust);
    if (systemca) {
        OM_LOG(OM_LOG_DEBUG, "neither CA path nor CA filename set but system CA used");
        return OM_ERROR_NONE;
    }
    OM_LOG(OM_LOG_ERROR, "neither CA path nor CA filename set");
    return OM_ERROR_INVALID_ARGUMENT;
}

} // namespace

int om_tls_platform_client_wrap(om_handle** tlshandle, om_handle* connection, const char* hostname, int systemca,
                                const char* cafile, const char* capath)
{
    *tlshandle = nullptr;
    if (!systemca && !cafile && !capath) {
        OM_LOG(OM_LOG_ERROR, "no trusted CAs specified");
        return OM_ERROR_INVALID_ARGUMENT;
    }
    OM::TlsTrust trust;
    int result = loadTrust(systemca, cafile, capath, &trust);
    if (result != OM_ERROR_NONE)
        return result;
    OM_LOG(OM_LOG_DEBUG, "trusting %lu certificates of the CA file, the system store: %d",
           static_cast<unsigned long>(trust.anchors.size()), systemca ? 1 : 0);

    om_handle* omhandle = om_handle_create();
    if (!omhandle) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for TLS handle");
        return OM_ERROR_NO_MEMORY;
    }
    auto* context = new (std::nothrow) TlsHandleContext;
    if (!context) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for TLS handle context");
        om_handle_destroy(omhandle);
        return OM_ERROR_NO_MEMORY;
    }
    context->connection = connection;
    om_handle_set_context(omhandle, context);
    om_handle_set_destroy_callback(omhandle, destroyCallback);
    om_handle_set_read_callback(omhandle, readCallback);
    om_handle_set_write_callback(omhandle, writeCallback);
    om_handle_set_poll_write_callback(omhandle, pollWriteCallback);
    om_handle_set_local_port_callback(omhandle, localPortCallback);

    TlsResult outcome = TlsResult::Failed;
    std::string detail;
    context->client = OM::TlsClient::create(context, trust, hostname, &outcome, &detail);
    if (!context->client) {
        if (outcome == TlsResult::BadAnchor) {
            OM_LOG(OM_LOG_WARNING, "loading DER certificate file '%s' failed, error %d (%s)", cafile ? cafile : "",
                   OM_ERROR_GENERIC, om_error_string(OM_ERROR_GENERIC));
            result = OM_ERROR_GENERIC;
        } else {
            result = om_errmap_apply(kHandshakeMap, static_cast<int>(outcome), OM_LOG_SOURCE, __LINE__);
        }
        logDetail(OM_LOG_WARNING, nullptr, detail);
        om_handle_destroy(omhandle);
        return result;
    }
    outcome = context->client->handshake();
    result = om_errmap_apply(kHandshakeMap, static_cast<int>(outcome), OM_LOG_SOURCE, __LINE__);
    if (result != OM_ERROR_NONE) {
        logDetail(OM_LOG_WARNING, context->client.get(), std::string());
        if (outcome == TlsResult::Untrusted || outcome == TlsResult::CertificateRejected)
            OM_LOG(OM_LOG_WARNING, "checking the sertificate failed, error %d (%s)", result, om_error_string(result));
        om_handle_destroy(omhandle);
        return result;
    }
    *tlshandle = omhandle;
    return OM_ERROR_NONE;
}
