// OpenSSL_deleter: frees OpenSSL objects held in shared pointers, so that
// every path (early returns included) releases them exactly once.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

struct OpenSSL_deleter {
    void operator()(BIO* bio) const
    {
        if (bio)
            BIO_free_all(bio);
    }
    void operator()(X509* x509) const
    {
        if (x509)
            X509_free(x509);
    }
    void operator()(PKCS12* p12) const
    {
        if (p12)
            PKCS12_free(p12);
    }
    void operator()(EVP_PKEY* key) const
    {
        if (key)
            EVP_PKEY_free(key);
    }
};

// Shared pointer that owns `object` and frees it with OpenSSL_deleter.
template <typename T>
std::shared_ptr<T> makeOpenSslShared(T* object)
{
    return std::shared_ptr<T>(object, OpenSSL_deleter());
}

// OpenSSL's one-line text for the oldest error in this thread's error queue
// (at most 255 characters); "" when the queue is empty.
std::string getOpenSslErrorString();
