// The TLS implementation behind om_tls: it makes the TLS stream handle over
// the platform's TLS client, loads the trust anchors and maps the
// platform's results to the library's codes.
#pragma once

#include "om/omhandle.h"

// Wraps the connection: 0 with the TLS handle in *tlshandle, or a code with
// NULL there (the connection stays open either way).
int om_tls_platform_client_wrap(om_handle** tlshandle, om_handle* connection, const char* hostname, int systemca,
                                const char* cafile, const char* capath);
