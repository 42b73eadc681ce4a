/*
 * Runs one blocking libcurl POST per call and turns its outcome into a Result. Each post makes and
 * frees its own easy handle, so no option carries over to the next. It lends libcurl a TrustSetup
 * from its own stack; installTrust fills the certificate store from it while TLS is set up and
 * reports an unreadable bundle back through it.
 */
#include "upstream/framework/OMUUploader.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

namespace {

struct TrustSetup {
    const std::string* caBundle = nullptr;
    // Written by installTrust and read after the transfer, so that the error can name the bundle.
    bool bundleFailed = false;
};

// A fresh store for each connection: the system's default locations and the
// configured bundle, nothing else.
CURLcode installTrust(CURL*, void* sslContext, void* data)
{
    auto* setup = static_cast<TrustSetup*>(data);
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return CURLE_SSL_CONNECT_ERROR;
    X509_STORE_set_default_paths(store);
    if (!setup->caBundle->empty() && X509_STORE_load_file(store, setup->caBundle->c_str()) != 1) {
        setup->bundleFailed = true;
        // The context has not taken the store yet, so this path has to free it.
        X509_STORE_free(store);
        return CURLE_SSL_CACERT_BADFILE;
    }
    // From here the context owns the store and frees it; a free here would be a second one.
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), store);
    return CURLE_OK;
}

size_t discardBody(char*, size_t size, size_t count, void*)
{
    // Any other number than the one offered makes libcurl abort the transfer with a write error.
    return size * count;
}

} // namespace

OMUUploader::OMUUploader(std::string caBundle, std::chrono::seconds timeout)
    : m_caBundle(std::move(caBundle)), m_timeout(timeout)
{
}

void OMUUploader::globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

OMUUploader::Result OMUUploader::post(const std::string& url, const std::string& jsonBody) const
{
    Result result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "no transfer handle";
        return result;
    }
    TrustSetup trust;
    trust.caBundle = &m_caBundle;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl's timeouts off signals, which do not suit a process with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(m_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The trust hook builds the store; libcurl loads no CA file of its own.
    curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &installTrust);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &trust);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and makes no copy, so jsonBody has to outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, jsonBody.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(jsonBody.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discardBody);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    if (code != CURLE_OK) {
        // libcurl may leave the buffer empty; the general text for the code then stands in.
        result.error = trust.bundleFailed ? "CA bundle " + m_caBundle + " cannot be read"
                                          : std::string(errorText[0] ? errorText : curl_easy_strerror(code));
    } else if (result.status < 200 || result.status > 299) {
        result.error = "HTTP status " + std::to_string(result.status);
    } else {
        result.ok = true;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}
