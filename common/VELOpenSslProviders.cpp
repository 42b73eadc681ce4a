/*
 * Makes one attempt per process to load both OpenSSL providers and keeps the outcome, so later
 * callers, on whatever thread, get the same answer without a retry, even after a failure.
 */
#include "common/VELOpenSslProviders.h"

#include "common/Log.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include <mutex>

bool loadLegacyCryptoProvider()
{
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        OSSL_PROVIDER* defaults = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        loaded = defaults && legacy;
        if (!loaded) {
            ERR_clear_error();
            OMLOG(OM::LogWarning) << "OpenSSL legacy provider unavailable; older PKCS#12 files cannot be read";
        }
    });
    return loaded;
}
