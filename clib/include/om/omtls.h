/* TLS client connections over a connected stream handle.
 *
 * An om_tls holds the trust settings: the system's certificate store
 * (Debian's, found through OpenSSL's default paths, which honour
 * SSL_CERT_FILE and SSL_CERT_DIR), a CA file (any number of PEM
 * certificates, or one DER certificate) or both. A CA path is not
 * supported. Wrapping a connection runs the handshake with the host name
 * sent as SNI (unless it is an IP address) and checked against the server's
 * certificate, and gives a stream handle that reads and writes plaintext.
 *
 * Results of a wrap: 0 trusted; 216 an untrusted root, a self-signed,
 * expired or not yet valid certificate, or a name that does not match; 71
 * the handshake refused by the peer or failed cryptographically; 38 a CA
 * path is set; 22 no trust source; 207 the CA file cannot be read; 202 any
 * other failure (a host name that cannot be checked included).
 *
 * The TLS handle does not own the connection: destroying it sends a close
 * notification and leaves the connection open. A read that meets the
 * peer's close gives 202, not end of stream: over TLS only a length known
 * in advance tells a complete body from a cut one. */
#ifndef OM_OMTLS_H
#define OM_OMTLS_H

#include "om/omhandle.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_tls om_tls;

om_tls* om_tls_create(void);
void om_tls_destroy(om_tls* omtls);
/* Process-wide clean-up; nothing to release. */
void om_tls_uninit(void);
void om_tls_enable_system_ca(om_tls* omtls);
/* NULL clears; 12 when the copy cannot be made. */
int om_tls_set_ca_file_utf8(om_tls* omtls, const char* cafile);
int om_tls_set_ca_path_utf8(om_tls* omtls, const char* capath);
/* Runs the handshake over the connected handle; *tlshandle is the new TLS
 * handle, or NULL on failure. The connection's read and write timeouts bound
 * each step of the handshake. */
int om_tls_client_wrap_utf8(om_tls* omtls, om_handle** tlshandle, om_handle* connection, const char* hostname);

#ifdef __cplusplus
}
#endif

#endif
