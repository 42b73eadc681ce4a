/*
 * Looks up the loaded image that contains OPENSSL_init_crypto and logs its path with the version
 * text the library reports at run time.
 */
#include "common/VELCryptoLibrary.h"

#include "common/Log.h"
#include "platform/process/LoadedImage.h"

#include <openssl/crypto.h>

void logCryptoLibrary(const char* function)
{
    const std::string library = OM::loadedImagePath(reinterpret_cast<const void*>(&OPENSSL_init_crypto));
    if (library.empty())
        return;
    OM::Log(OM::LogDebug, function) << "Using " << OpenSSL_version(OPENSSL_VERSION) << " " << library;
}
