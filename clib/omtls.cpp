// The TLS context: the trust settings one HTTP client keeps between its
// connections. The handshake and the TLS stream handle are the platform
// implementation's (omtls_platform.cpp).
#define OM_ASSERT_SOURCE "omtls"
#define OM_LOG_SOURCE "omtls"
#include "om/omtls.h"

#include "clib/omtls_internal.h"
#include "cruntime/util/omassert.h"
#include "om/omerror.h"
#include "om/omlog.h"
#include "om/ommemory.h"
#include "om/omstring.h"

#include <cstring>

struct om_tls {
    int systemca;
    char* capath;
    char* cafile;
};

namespace {

// An equal value is kept as it is; otherwise a copy replaces it.
int setString(char** field, const char* value)
{
    if ((!value && !*field) || (value && *field && std::strcmp(value, *field) == 0))
        return OM_ERROR_NONE;
    char* copy = nullptr;
    if (value && !(copy = om_strdup(value))) {
        OM_LOG(OM_LOG_WARNING, "not enough memory for copy of the value");
        return OM_ERROR_NO_MEMORY;
    }
    om_free(*field);
    *field = copy;
    return OM_ERROR_NONE;
}

} // namespace

extern "C" {

om_tls* om_tls_create(void)
{
    auto* omtls = static_cast<om_tls*>(om_cmalloc(sizeof(om_tls)));
    if (!omtls)
        OM_LOG(OM_LOG_WARNING, "unable to create omtls context");
    return omtls;
}

void om_tls_destroy(om_tls* omtls)
{
    OM_ASSERT(omtls != NULL);
    om_free(omtls->cafile);
    om_free(omtls->capath);
    om_free(omtls);
}

void om_tls_uninit(void) {}

void om_tls_enable_system_ca(om_tls* omtls)
{
    OM_ASSERT(omtls != NULL);
    omtls->systemca = 1;
}

int om_tls_set_ca_file_utf8(om_tls* omtls, const char* cafile)
{
    OM_ASSERT(omtls != NULL);
    return setString(&omtls->cafile, cafile);
}

int om_tls_set_ca_path_utf8(om_tls* omtls, const char* capath)
{
    OM_ASSERT(omtls != NULL);
    return setString(&omtls->capath, capath);
}

int om_tls_client_wrap_utf8(om_tls* omtls, om_handle** tlshandle, om_handle* connection, const char* hostname)
{
    OM_ASSERT(omtls != NULL);
    OM_ASSERT(tlshandle != NULL);
    OM_ASSERT(connection != NULL);
    OM_ASSERT(hostname != NULL);
    return om_tls_platform_client_wrap(tlshandle, connection, hostname, omtls->systemca, omtls->cafile,
                                       omtls->capath);
}

} // extern "C"
