/*
 * Sends queued HTTP requests one after another through a single libcurl handle, on a detached
 * worker thread that lives only while there is work. queueRequest appends a request and starts a
 * worker if none is active; the worker runs doSendRequest, whose libcurl callbacks fill a Transfer
 * with status, headers and body, and then hands the result to the request's callback. Trust and
 * client identity are kept as parsed OpenSSL objects and installed by a TLS hook when a connection
 * is made. One mutex guards the shared state, while atomic flags let a teardown reach a running
 * transfer. init must succeed before queueRequest accepts anything.
 */
#include "engine/provisioning/HttpSession.h"

#include "common/Log.h"
#include "common/VELIdentity.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Ombrix {
namespace VEL {

namespace {

const char kBeginMarker[] = "-----BEGIN CERTIFICATE-----";
const char kEndMarker[] = "-----END CERTIFICATE-----";

// Cuts at the first CRLF, then drops bare CR or LF characters left at the end, so "200 OK\r\n" and
// "200 OK\n" both give "200 OK".
std::string stripLineEnd(const std::string& line)
{
    const auto end = line.find("\r\n");
    std::string text = end == std::string::npos ? line : line.substr(0, end);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Strips spaces and tabs from both ends and keeps those inside. For " 42 " first is 1 and last is
// 2, so two characters from index 1 remain. Text of blanks only gives an empty string.
std::string trimBlanks(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The size test comes first because std::equal with three iterators reads as many characters from
// b as a has. The casts matter since tolower is undefined for negative char values.
bool equalsIgnoreCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Empty text is refused, so a caller that gets true may go on to std::stoi or std::stoull, with
// only the range left to check.
bool allDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The state behind HttpSession, held by shared pointer because a detached worker may outlast the
// session. A worker keeps its own reference, so this object and the curl handle stay alive until
// both sides have let go.
class HttpSessionPrivate : public std::enable_shared_from_this<HttpSessionPrivate> {
public:
    // What the libcurl callbacks of one transfer fill.
    struct Transfer {
        HttpSessionPrivate* session = nullptr;
        ResponseCallbackArgs args;
        // Copied from the session when the transfer starts, so a limit changed midway applies from
        // the next request on.
        uint64_t maxBodyBytes = 0;
    };

    ~HttpSessionPrivate();

    bool initCACertificate(const std::string& caPem);
    // Methods ending in Locked expect the caller to hold the mutex. It is not recursive, so they
    // must not lock it again.
    bool applyIdentityLocked(const std::shared_ptr<::VELIdentity>& identity);
    void createCurlLocked();
    void freeCurlLocked();
    void teardown();
    bool startWorkerLocked();
    void workerLoop();
    bool doSendRequest(CURL* handle, HttpRequest& request, const HttpSessionConfiguration::Headers& sessionHeaders);

    static CURLcode sslContextFunction(CURL* handle, void* sslContext, void* session);
    static size_t processResponseHeader(char* data, size_t size, size_t count, void* transfer);
    static size_t writeResponseData(char* data, size_t size, size_t count, void* transfer);
    static int progress(void* session, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static bool parseStatusLine(Transfer& transfer, const std::string& line);
    static bool parseHeaderLine(Transfer& transfer, const std::string& line);

    // Guards the plain fields below. The worker takes the handle out under this mutex but uses it
    // without, so the handle may be freed only while workerActive is false.
    mutable std::mutex mutex;
    std::condition_variable workerIdle;
    CURL* curl = nullptr;
    std::deque<std::shared_ptr<HttpRequest>> queue;
    std::shared_ptr<HttpRequest> currentRequest;
    // True from a successful worker start until the worker finds no more work. It changes only
    // under the mutex, which keeps it to one worker at a time.
    bool workerActive = false;
    std::shared_ptr<HttpSessionConfiguration> configuration;
    // Starts as a default object instead of null, so setIdentity can ask for its certificate
    // without a null check.
    std::shared_ptr<::VELIdentity> identity = std::make_shared<::VELIdentity>();
    // Waits here while reinitPending is set, until queueRequest finds no active worker and can
    // replace the handle.
    std::shared_ptr<::VELIdentity> pendingIdentity = std::make_shared<::VELIdentity>();
    std::vector<std::shared_ptr<X509>> caCertificates;
    std::shared_ptr<X509> clientCertificate;
    std::shared_ptr<EVP_PKEY> clientKey;
    // Atomic because the progress hook polls it during a transfer without taking the mutex.
    // Teardown raises it and createCurlLocked lowers it.
    std::atomic<bool> cleanupOngoing{false};
    std::atomic<bool> reinitPending{false};
    std::atomic<uint64_t> maxBodyBytes{HttpSession::kDefaultMaxBodyBytes};
    std::atomic<uint64_t> connections{0};
};

HttpSessionPrivate::~HttpSessionPrivate()
{
    // Reached once no worker holds the private part any more.
    std::lock_guard<std::mutex> lock(mutex);
    freeCurlLocked();
}

// Collects every certificate in a PEM bundle. Parsing happens on a local list without the mutex,
// and the result then replaces the old list as a whole, even when it is empty. Returns true if at
// least one certificate was read.
bool HttpSessionPrivate::initCACertificate(const std::string& caPem)
{
    std::vector<std::shared_ptr<X509>> certificates;
    size_t position = 0;
    for (;;) {
        const auto begin = caPem.find(kBeginMarker, position);
        if (begin == std::string::npos)
            break;
        const auto end = caPem.find(kEndMarker, begin);
        // A begin marker without an end marker stops the scan, but certificates found before it
        // are kept.
        if (end == std::string::npos)
            break;
        // sizeof counts the terminating zero, hence the minus one: the marker has 25 characters
        // and sizeof gives 26. The block must include the full end marker for the PEM reader to
        // accept it.
        const auto blockEnd = end + sizeof(kEndMarker) - 1;
        const std::string block = caPem.substr(begin, blockEnd - begin);
        // The BIO reads straight from block without copying, so block has to live until BIO_free.
        BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
        X509* certificate = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        // A block that cannot be parsed is logged and skipped, so one bad certificate does not
        // discard the others. X509_free as deleter ties the certificate to the last shared
        // pointer.
        if (certificate)
            certificates.emplace_back(certificate, X509_free);
        else
            OMLOG(OM::LogError) << "PEM_read_bio_X509 failed";
        position = blockEnd;
    }
    std::lock_guard<std::mutex> lock(mutex);
    caCertificates = std::move(certificates);
    if (caCertificates.empty()) {
        OMLOG(OM::LogWarning) << "Failed to parse any certificates from PEM data";
        return false;
    }
    return true;
}

// Takes the certificate and key out of the identity for the TLS hook. With both present it returns
// true; with only one it stores that half and returns false, and the hook then presents nothing
// because it needs both. With neither, the old pair is cleared and the result is true.
bool HttpSessionPrivate::applyIdentityLocked(const std::shared_ptr<::VELIdentity>& given)
{
    identity = given;
    const auto certificate = given->certificate().x509();
    const auto key = given->privateKey().evpPkey();
    if (certificate || key) {
        clientCertificate = certificate;
        clientKey = key;
        return certificate && key;
    }
    clientCertificate.reset();
    clientKey.reset();
    return true;
}

void HttpSessionPrivate::createCurlLocked()
{
    // Lowered even when a handle already exists, since a raised flag would make the worker quit
    // and abort its transfers.
    cleanupOngoing.exchange(false);
    if (curl)
        return;
    OMLOG(OM::LogDebug) << "Doing curl init";
    curl = curl_easy_init();
    if (!curl)
        return;
    auto set = [this](CURLoption option, long value) {
        const CURLcode rc = curl_easy_setopt(curl, option, value);
        if (rc != CURLE_OK)
            OMLOG(OM::LogWarning) << "Failed to set curl option:" << static_cast<int>(option) << ", err:" << static_cast<int>(rc);
    };
    // The transfer progress hook lets a teardown end a running transfer from
    // the worker's own side; libcurl does not allow touching the handle (or
    // its socket) from another thread.
    set(CURLOPT_NOPROGRESS, 0L);
    // Several threads use libcurl; time-outs must not rely on signals.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, 120L);
    set(CURLOPT_TCP_KEEPINTVL, 60L);
}

// The caller must hold the mutex and be sure that no worker is using the handle, because cleanup
// also closes its connections. A second call finds a null handle and does nothing.
void HttpSessionPrivate::freeCurlLocked()
{
    if (!curl)
        return;
    OMLOG(OM::LogDebug) << "reset curl";
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, nullptr);
    OMLOG(OM::LogDebug) << "cleanup curl";
    curl_easy_cleanup(curl);
    OMLOG(OM::LogDebug) << "curl closing completed";
    curl = nullptr;
}

// Stops the session: raises the flag, drops waiting requests without calling their callbacks, and
// gives an active worker a limited time to finish.
void HttpSessionPrivate::teardown()
{
    // Raised before the mutex is taken, so a running transfer can already see it through the
    // progress hook while this thread is still waiting for the lock.
    cleanupOngoing.exchange(true);
    std::unique_lock<std::mutex> lock(mutex);
    queue.clear();
    if (workerActive) {
        OMLOG(OM::LogDebug) << "wait request task";
        // The wait releases the mutex, which the worker needs in order to clear workerActive and
        // signal.
        if (!workerIdle.wait_for(lock, HttpSession::kTeardownWait, [this] { return !workerActive; })) {
            // The worker still uses the handle; it holds this object and
            // frees the handle when it finally lets go.
            OMLOG(OM::LogDebug) << "request wait timeout";
            return;
        }
    }
    freeCurlLocked();
}

bool HttpSessionPrivate::startWorkerLocked()
{
    try {
        // The captured shared pointer keeps this object alive for the detached thread, even after
        // the session itself is gone.
        std::thread([self = shared_from_this()] { self->workerLoop(); }).detach();
    } catch (const std::system_error& error) {
        OMLOG(OM::LogError) << "Failed to start request worker:" << error.what();
        return false;
    }
    // Setting this after the thread has started is sound because the caller holds the mutex: the
    // worker blocks at its first lock until the flag is in place. A failed start leaves it false.
    workerActive = true;
    return true;
}

// Takes one request per round until the queue is empty, a cleanup begins or the handle is missing.
// The transfer itself runs without the mutex, so others can queue meanwhile.
void HttpSessionPrivate::workerLoop()
{
    for (;;) {
        std::shared_ptr<HttpRequest> request;
        std::shared_ptr<HttpSessionConfiguration> sessionConfiguration;
        CURL* handle = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The empty check and clearing workerActive share one lock. So queueRequest either
            // sees an active worker that will still find its request, or sees none and starts a
            // new one.
            if (queue.empty() || cleanupOngoing.load() || !curl) {
                currentRequest.reset();
                workerActive = false;
                workerIdle.notify_all();
                return;
            }
            request = queue.front();
            queue.pop_front();
            currentRequest = request;
            sessionConfiguration = configuration;
            handle = curl;
        }
        // Headers are read anew for each request, using the configuration that was current when
        // the request left the queue.
        const auto headers = sessionConfiguration ? sessionConfiguration->headers() : HttpSessionConfiguration::Headers();
        doSendRequest(handle, *request, headers);
        // This lock is declared after request and so released first. If the worker holds the last
        // reference, the request and its callback are destroyed without the session mutex held.
        std::lock_guard<std::mutex> lock(mutex);
        currentRequest.reset();
    }
}

// Sets up the handle for one request, runs the transfer on the calling thread and reports through
// request.complete(). The handle keeps its options between transfers, so everything that depends
// on the request is set again each time.
bool HttpSessionPrivate::doSendRequest(CURL* handle, HttpRequest& request,
                                       const HttpSessionConfiguration::Headers& sessionHeaders)
{
    // This reference keeps the body alive during the transfer, as libcurl stores only a pointer to
    // the post data.
    const auto options = request.options();
    if (!options)
        return false;
    {
        // Held for this check only. The TLS hook takes the same mutex on this thread during
        // curl_easy_perform, so keeping it longer would deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        if (caCertificates.empty() && options->url.rfind("https", 0) == 0)
            OMLOG(OM::LogWarning) << "CA certificate bundle not set";
    }
    auto set = [handle](CURLoption option, auto value) {
        const CURLcode rc = curl_easy_setopt(handle, option, value);
        if (rc != CURLE_OK)
            OMLOG(OM::LogWarning) << "Failed to set curl option:" << static_cast<int>(option) << ", err:" << static_cast<int>(rc);
    };

    Transfer transfer;
    transfer.session = this;
    transfer.maxBodyBytes = maxBodyBytes.load();

    set(CURLOPT_URL, options->url.c_str());
    set(CURLOPT_SSLCERTTYPE, "PEM");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    // The backend bundle installed by the TLS hook is the only trust anchor:
    // no CA file, no CA folder, no shared cache of the host's store.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    // The order in the GET branch matters: setting CURLOPT_POSTFIELDS turns the handle into a
    // POST, so CURLOPT_HTTPGET has to come last to switch it back. In the POST branch the explicit
    // size lets a body contain zero bytes.
    if (options->method == HttpRequestOptions::Post) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE, static_cast<long>(options->body.size()));
        set(CURLOPT_POSTFIELDS, options->body.empty() ? "" : reinterpret_cast<const char*>(options->body.data()));
    } else {
        set(CURLOPT_POSTFIELDSIZE, 0L);
        set(CURLOPT_POSTFIELDS, "");
        set(CURLOPT_HTTPGET, 1L);
    }
    // Whole seconds, rounded down: 2500 ms gives 2. A zero would tell libcurl to wait without
    // limit, so it is replaced by 30.
    long seconds = static_cast<long>(options->timeoutMs / 1000);
    if (seconds == 0)
        seconds = 30;
    set(CURLOPT_TIMEOUT, seconds);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
    set(CURLOPT_SSL_CTX_FUNCTION, &HttpSessionPrivate::sslContextFunction);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    set(CURLOPT_XFERINFOFUNCTION, &HttpSessionPrivate::progress);

    curl_slist* headerList = nullptr;
    auto append = [&headerList](const std::string& name, const std::string& value) {
        // A header value must not smuggle further header lines in.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            OMLOG(OM::LogWarning) << "Dropping header with line break:" << name;
            return;
        }
        // curl_slist_append returns null on failure and leaves the list as it was. Keeping the old
        // head avoids losing, and leaking, the headers added so far.
        if (curl_slist* next = curl_slist_append(headerList, (name + ": " + value).c_str()))
            headerList = next;
    };
    // Session headers go in before the request's own. Nothing is merged, so a name found in both
    // is appended twice.
    for (const auto& entry : sessionHeaders)
        append(entry.first, entry.second);
    for (const auto& entry : options->headers)
        append(entry.first, entry.second);

    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_HTTPHEADER, headerList);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_HEADERFUNCTION, &HttpSessionPrivate::processResponseHeader);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_WRITEFUNCTION, &HttpSessionPrivate::writeResponseData);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));

    OMLOG(OM::LogDebug) << "curl_easy_perform start";
    const CURLcode result = curl_easy_perform(handle);
    OMLOG(OM::LogDebug) << "curl_easy_perform completed with res:" << static_cast<int>(result);
    // The handle outlives this transfer; it must not keep pointers into it.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    // Points the handle away from the request's body, which may be freed once the request is
    // released.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    curl_slist_free_all(headerList);

    long connects = 0;
    // Counts newly opened connections only; a transfer over a reused connection reports 0 and adds
    // nothing.
    if (curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0)
        connections.fetch_add(static_cast<uint64_t>(connects));

    // Once a cleanup has begun the result is discarded and the request's callback is not called,
    // even if the transfer had finished.
    if (cleanupOngoing.load()) {
        OMLOG(OM::LogDebug) << "stop request processing due cleanup";
        return false;
    }

    ResponseCallbackArgs& args = transfer.args;
    // libcurl knows which response was the final one (an interim 100 is not).
    long finalStatus = 0;
    // A code of 0 means libcurl got no response, and the value from the parsed status line then
    // stays.
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &finalStatus) == CURLE_OK && finalStatus > 0)
        args.httpStatus = static_cast<int>(finalStatus);
    args.curlCode = static_cast<int>(result);
    // Tells whether the transfer worked, not what the server answered: a 404 that arrives in full
    // has success true and httpStatus 404.
    args.success = result == CURLE_OK;
    if (result == CURLE_OK)
        args.errorType = ResponseCallbackArgs::NoError;
    else if (result == CURLE_SSL_CERTPROBLEM || result == CURLE_SSL_CIPHER || result == CURLE_PEER_FAILED_VERIFICATION)
        args.errorType = ResponseCallbackArgs::TlsError;
    else
        args.errorType = ResponseCallbackArgs::TransferError;
    // Runs the callback on the worker thread without the session mutex, so it may queue another
    // request. The worker is still active then and picks that request up in its next round.
    request.complete(args);
    return true;
}

// libcurl calls this while setting up TLS for a new connection, with the SSL_CTX it is about to
// use. A result other than CURLE_OK ends the connection attempt.
CURLcode HttpSessionPrivate::sslContextFunction(CURL*, void* sslContext, void* sessionPointer)
{
    auto* session = static_cast<HttpSessionPrivate*>(sessionPointer);
    if (!session || !sslContext)
        return CURLE_SSL_CONNECT_ERROR;
    std::vector<std::shared_ptr<X509>> cas;
    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> key;
    {
        std::lock_guard<std::mutex> lock(session->mutex);
        if (session->cleanupOngoing.load()) {
            OMLOG(OM::LogDebug) << "Cleanup ongoing, exit from ssl ctx func";
            return CURLE_SSL_CONNECT_ERROR;
        }
        // The shared pointers are copied under the mutex, so the OpenSSL work below can run
        // without it while initCACertificate or setIdentity replaces the originals.
        cas = session->caCertificates;
        certificate = session->clientCertificate;
        key = session->clientKey;
    }
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // A fresh store replaces whatever libcurl loaded, so only the backend
    // bundle can vouch for the server.
    X509_STORE* store = X509_STORE_new();
    if (!store) {
        OMLOG(OM::LogError) << "cert store missing";
        return CURLE_SSL_CONNECT_ERROR;
    }
    // Adding takes a reference of the store's own. With an empty list the store stays empty, and
    // as peer verification is on, no server certificate can pass.
    for (const auto& ca : cas) {
        if (X509_STORE_add_cert(store, ca.get()) != 1) {
            OMLOG(OM::LogError) << "X509_STORE_add_cert failed";
            X509_STORE_free(store);
            return CURLE_PEER_FAILED_VERIFICATION;
        }
    }
    // The context takes ownership of the store here and frees the one it had. That is why only the
    // earlier failure path frees the store by hand.
    SSL_CTX_set_cert_store(context, store);
    if (certificate && key) {
        if (SSL_CTX_use_certificate(context, certificate.get()) != 1) {
            OMLOG(OM::LogError) << "SSL_CTX_use_certificate failed";
            return CURLE_PEER_FAILED_VERIFICATION;
        }
        // Must follow the certificate: OpenSSL compares the key with the certificate already in
        // the context and fails if they do not belong together.
        if (SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
            OMLOG(OM::LogError) << "SSL_CTX_use_PrivateKey failed";
            return CURLE_PEER_FAILED_VERIFICATION;
        }
    }
    return CURLE_OK;
}

// libcurl calls this regularly during a transfer, and a nonzero result makes it abort. This is how
// teardown interrupts the worker.
int HttpSessionPrivate::progress(void* sessionPointer, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* session = static_cast<HttpSessionPrivate*>(sessionPointer);
    return session && session->cleanupOngoing.load() ? 1 : 0;
}

// Reads the three-digit code between the first and second space and resets what an earlier
// response head left. In "HTTP/1.1 200 OK" the spaces are at 8 and 12, so three characters from
// index 9 give "200". False makes the caller abort the transfer.
bool HttpSessionPrivate::parseStatusLine(Transfer& transfer, const std::string& line)
{
    const std::string text = stripLineEnd(line);
    // "HTTP/1.1 200 OK", and also "HTTP/1.1 200" without a reason phrase,
    // which the protocol allows.
    const auto firstSpace = text.find(' ');
    if (firstSpace == std::string::npos) {
        OMLOG(OM::LogError) << "Invalid status line:" << text;
        return false;
    }
    const auto codeEnd = text.find(' ', firstSpace + 1);
    const std::string code = text.substr(firstSpace + 1, codeEnd == std::string::npos ? std::string::npos : codeEnd - firstSpace - 1);
    if (code.size() != 3 || !allDigits(code)) {
        OMLOG(OM::LogError) << "Invalid status code:" << code;
        OMLOG(OM::LogError) << "Invalid status line:" << text;
        return false;
    }
    // A new response begins: only the final response's head is reported.
    transfer.args.httpStatus = std::stoi(code);
    transfer.args.statusLine = text;
    transfer.args.headers.clear();
    transfer.args.contentLength = 0;
    return true;
}

// Stores one header, where a repeated name keeps its last value. "Content-Length: 42\r\n" splits
// at the colon, and " 42\r\n" is stripped and trimmed to "42". Lines that are not headers are
// passed over with true; false is kept for a Content-Length that cannot be read.
bool HttpSessionPrivate::parseHeaderLine(Transfer& transfer, const std::string& line)
{
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return true; // the blank line that ends the head, or no header at all
    const std::string name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string::npos)
        return true; // a folded continuation line
    const std::string value = trimBlanks(stripLineEnd(line.substr(colon + 1)));
    transfer.args.headers[name] = value;
    if (equalsIgnoreCase(name, "Content-Length")) {
        // A negative length is tolerated and counts as 0, while text such as "12a" or an empty
        // value ends the transfer below.
        if (!value.empty() && value[0] == '-') {
            OMLOG(OM::LogWarning) << "Negative Content-Length:" << value;
            transfer.args.contentLength = 0;
        } else if (!allDigits(value) || value.size() > 19) {
            OMLOG(OM::LogError) << "Invalid Content-Length:" << value;
            return false;
        } else {
            // Cannot overflow: at most 19 digits get here, and the largest 64-bit value,
            // 18446744073709551615, has 20.
            transfer.args.contentLength = std::stoull(value);
        }
    }
    return true;
}

// Receives one header line per call, without a terminating zero, so the string is built from the
// length. Returning anything but that length makes libcurl abort the transfer, which is how a
// parse failure is passed on.
size_t HttpSessionPrivate::processResponseHeader(char* data, size_t size, size_t count, void* transferPointer)
{
    const size_t length = size * count;
    auto* transfer = static_cast<Transfer*>(transferPointer);
    const std::string line(data, length);
    if (line.rfind("HTTP/", 0) == 0)
        return parseStatusLine(*transfer, line) ? length : 0;
    if (transfer->args.httpStatus == 0) {
        OMLOG(OM::LogDebug) << "status not yet received";
        return length;
    }
    return parseHeaderLine(*transfer, line) ? length : 0;
}

// Appends a piece of the decoded body. A body of exactly maxBodyBytes is accepted; one byte more
// returns 0, which libcurl treats as a write error and ends the transfer.
size_t HttpSessionPrivate::writeResponseData(char* data, size_t size, size_t count, void* transferPointer)
{
    const size_t length = size * count;
    auto* transfer = static_cast<Transfer*>(transferPointer);
    // libcurl already holds the wire to Content-Length; the decoded body may
    // legitimately be longer (compression), so only the overall cap applies.
    if (transfer->args.body.size() + length > transfer->maxBodyBytes) {
        OMLOG(OM::LogError) << "Body size limit exceeded:" << static_cast<unsigned long long>(transfer->maxBodyBytes);
        return 0;
    }
    transfer->args.body.insert(transfer->args.body.end(), data, data + length);
    return length;
}

// ---------------------------------------------------------------------------

HttpSession::HttpSession() : d(std::make_shared<HttpSessionPrivate>()) {}

// May block for up to kTeardownWait while a worker winds down. After that the worker's own
// reference keeps the private part alive.
HttpSession::~HttpSession()
{
    OMLOG(OM::LogDebug) << "Delete HTTP session";
    d->teardown();
}

// Stores the configuration, loads the CA bundle and creates the handle, in that order. The mutex
// is taken in separate steps because initCACertificate locks it itself. An empty caPem leaves the
// current certificates as they are.
bool HttpSession::init(std::shared_ptr<HttpSessionConfiguration> configuration, const std::string& caPem)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->configuration = std::move(configuration);
    }
    // A function-local static runs curl_global_init once per process, even with several threads.
    // Its result is kept, so after a failure later calls fail too.
    static const CURLcode globalInit = curl_global_init(CURL_GLOBAL_ALL);
    if (globalInit != CURLE_OK) {
        OMLOG(OM::LogFatal) << "Failed to init curl. err:" << static_cast<int>(globalInit);
        return false;
    }
    if (!caPem.empty() && !initCACertificate(caPem)) {
        OMLOG(OM::LogWarning) << "Failed to set CA certs for HTTPS session";
        return false;
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    d->createCurlLocked();
    return d->curl != nullptr;
}

bool HttpSession::initCACertificate(const std::string& caPem)
{
    return d->initCACertificate(caPem);
}

// Applies the identity at once when there is no handle yet or the caller asks for it. Otherwise it
// is parked until queueRequest can swap the handle, and true then means accepted, not yet in use.
bool HttpSession::setIdentity(std::shared_ptr<::VELIdentity> identity, bool applyNow)
{
    if (!identity || !identity->certificate().isInitialized()) {
        OMLOG(OM::LogInfo) << "Given Identity is not initialized.";
        return false;
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto current = d->identity->certificate();
    // While a swap is pending the current identity is about to be replaced. With A in use and B
    // pending, setting A again must not return here, or B would still be installed later.
    if (current.isInitialized() && current == identity->certificate() && !d->reinitPending.load()) {
        OMLOG(OM::LogInfo) << "Identities are same";
        return true;
    }
    if (!d->curl || applyNow)
        return d->applyIdentityLocked(identity);
    OMLOG(OM::LogInfo) << "Curl reinit pending";
    d->pendingIdentity = std::move(identity);
    d->reinitPending.exchange(true);
    return true;
}

// Appends the request and makes sure a worker will take it. The mutex is held throughout, so the
// last queue entry is still this request when a failure path removes it.
bool HttpSession::queueRequest(std::shared_ptr<HttpRequest> request)
{
    if (!request)
        return false;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->configuration || !d->curl) {
        OMLOG(OM::LogInfo) << "Not initialized, cannot send request";
        return false;
    }
    d->queue.push_back(request);
    // An active worker looks at the queue again before it stops, so nothing more is needed. A
    // pending identity has to wait as well, because that worker is using the handle.
    if (d->workerActive)
        return true;
    if (d->reinitPending.exchange(false)) {
        OMLOG(OM::LogInfo) << "Doing curl reinitialization";
        if (!d->applyIdentityLocked(d->pendingIdentity)) {
            OMLOG(OM::LogError) << "Failed to set pending identity";
            return false;
        }
        // A fresh handle: no connection made with the old certificate is
        // reused.
        d->cleanupOngoing.exchange(true);
        // No worker is active at this point, so the old handle is free to go. createCurlLocked
        // then lowers the cleanup flag again, without which a new worker would quit at once.
        d->freeCurlLocked();
        d->createCurlLocked();
        OMLOG(OM::LogInfo) << "Curl reinitialization done";
        if (!d->curl) {
            d->queue.pop_back();
            return false;
        }
    }
    if (!d->startWorkerLocked()) {
        // Nothing will send it; the caller learns so and may try again.
        d->queue.pop_back();
        return false;
    }
    return true;
}

bool HttpSession::isInitialized() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->configuration && d->curl;
}

void HttpSession::setMaxBodyBytes(uint64_t bytes)
{
    d->maxBodyBytes.store(bytes);
}

uint64_t HttpSession::connectionsOpened() const
{
    return d->connections.load();
}

} // namespace VEL
} // namespace Ombrix
