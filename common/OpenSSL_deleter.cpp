/*
 * Takes the oldest OpenSSL error off this thread's queue and returns its text.
 */
#include "common/OpenSSL_deleter.h"

#include <openssl/err.h>

std::string getOpenSslErrorString()
{
    const unsigned long code = ERR_get_error();
    if (code == 0)
        return {};
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}
