// The HTTPS session against real peers: the mock backend (python3) and nginx.
#include "engine/provisioning/HttpSession.h"
#include "tests/provisioning/BackendProcess.h"
#include "tests/provisioning/Harness.h"
#include "tests/support/Subprocess.h"
#include "tests/support/WaitUntil.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <future>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Ombrix::VEL;
using namespace provisioningtest;

namespace {

// Holds its own copy of the callback's arguments, so a test can read them on its own thread after
// the callback has returned. fetch() also fills one by hand with a negative curlCode when no
// callback result exists.
struct Result {
    ResponseCallbackArgs args;
    std::string text() const { return std::string(args.body.begin(), args.body.end()); }
};

// Common base of the mock and nginx fixtures. It starts no server: a derived SetUp() has to set
// `pki` before a test calls makeSession() with an identity, because the client certificate and key
// are read from that directory.
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override {}

    // Builds a session in the order init(), then setIdentity(). Both results are checked with
    // EXPECT, so a failure is recorded but the session is still returned and the test body goes
    // on.
    std::unique_ptr<HttpSession> makeSession(const std::string& caPem, bool withIdentity = true)
    {
        auto session = std::make_unique<HttpSession>();
        configuration = std::make_shared<HttpSessionConfiguration>();
        configuration->setHeader("User-Agent", "test-agent/1.0");
        EXPECT_TRUE(session->init(configuration, caPem));
        if (withIdentity) {
            EXPECT_TRUE(session->setIdentity(loadIdentity(pki + "/client.pem", pki + "/client.key")));
        }
        return session;
    }

    // Sends one request and waits (bounded) for its callback.
    static Result fetch(HttpSession& session, const std::string& url, const std::string& body = std::string(),
                        int64_t timeoutMs = 10000)
    {
        auto request = std::make_shared<HttpRequest>();
        auto options = std::make_shared<HttpRequestOptions>();
        options->url = url;
        options->timeoutMs = timeoutMs;
        // An empty body leaves the method at its default, while a non-empty one turns the request
        // into a POST. A POST without a body therefore can't be sent through this helper.
        if (!body.empty()) {
            options->method = HttpRequestOptions::Post;
            options->body.assign(body.begin(), body.end());
        }
        options->setHeader("Accept-Language", "en;q=1.0");
        request->setOptions(options);
        // The callback shares ownership of the promise, so an answer that arrives after fetch()
        // has stopped waiting still finds a live object. The callback must run at most once per
        // request, since a second set_value() throws.
        auto promise = std::make_shared<std::promise<Result>>();
        request->setCallback([promise](ResponseCallbackArgs& args) { promise->set_value(Result{args}); });
        // A refused request gets no wait, since its callback is not expected. The markers -1
        // (refused) and -2 (no callback in time) can't be mistaken for a curl result, because
        // libcurl's own codes start at 0.
        if (!session.queueRequest(request)) {
            Result refused;
            refused.args.curlCode = -1;
            return refused;
        }
        auto future = promise->get_future();
        // The 30 s wait is longer than the default request timeout of 10 s, so a request that runs
        // into its own limit can still report through the callback. A caller passing more than
        // 30000 ms could get -2 first.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            Result timedOut;
            timedOut.args.curlCode = -2;
            return timedOut;
        }
        return future.get();
    }

    // Directory holding client.pem and client.key, filled in by the derived fixtures.
    std::string pki;
    // Configuration of the session made last. The fixture keeps it so that a test can change
    // headers after init(); each makeSession() call replaces it.
    std::shared_ptr<HttpSessionConfiguration> configuration;
};

// GoogleTest builds a new fixture object for each test, so each one has its own backend and its
// own request log. The exact request counts in the tests below depend on that.
class MockBackendSession : public SessionFixture {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on against
        // a backend that did not start.
        ASSERT_TRUE(backend.running());
        pki = backend.pkiDir();
        caPem = testsupport::readFile(backend.pki("ca.pem"));
    }
    MockBackend backend;
    std::string caPem;
};

TEST_F(MockBackendSession, ServerRequiringClientCertificateAcceptsTheIdentity)
{
    auto session = makeSession(caPem);
    const Result result = fetch(*session, backend.url("/vel-prov/0/a/config"));
    EXPECT_TRUE(result.args.success) << result.args.curlCode;
    EXPECT_EQ(result.args.httpStatus, 200);
    EXPECT_NE(result.text().find("\"sites\""), std::string::npos);
    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The subject comes from the server's record, which shows that the certificate was really
    // presented in the handshake and not merely accepted by setIdentity().
    EXPECT_EQ(requests[0]["client_subject"], "commonName=mock-client");
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "test-agent/1.0");
    EXPECT_EQ(requests[0]["headers"]["Accept-Language"], "en;q=1.0");
}

// Status 0 together with an empty request log places the failure before any HTTP exchange. The
// nginx test at the end shows the other way a server can treat a missing certificate.
TEST_F(MockBackendSession, WithoutIdentityTheServerRefusesTheHandshake)
{
    auto session = makeSession(caPem, false);
    const Result result = fetch(*session, backend.url("/vel-prov/0/a/config"));
    EXPECT_FALSE(result.args.success);
    EXPECT_EQ(result.args.httpStatus, 0);
    EXPECT_TRUE(backend.requests().empty());
}

// makeSession() expects init() to succeed even without CA text, so the refusal has to show up in
// the transfer, as a TlsError. The client identity is set, which rules out a missing certificate
// as the cause.
TEST_F(MockBackendSession, WithoutBackendBundleNoServerIsTrusted)
{
    auto session = makeSession(std::string());
    const Result result = fetch(*session, backend.url("/vel-prov/0/a/config"));
    EXPECT_FALSE(result.args.success);
    EXPECT_EQ(result.args.errorType, ResponseCallbackArgs::TlsError);
}

TEST_F(MockBackendSession, FinalStatusWinsOverInterimAndReasonPhraseIsOptional)
{
    struct Row {
        const char* name;
        nlohmann::json answer;
        int status;
    };
    // `success` means that the transfer completed, not that the status was 2xx: the 404 and 503
    // rows expect it to be true as well.
    const std::vector<Row> rows = {
        {"interim 100 then 200", {{"interim_100", true}, {"json", {{"a", 1}}}}, 200},
        {"200 without reason", {{"no_reason", true}, {"json", {{"a", 1}}}}, 200},
        {"404 without reason", {{"no_reason", true}, {"status", 404}, {"body", "x"}}, 404},
        {"interim 100 then 503", {{"interim_100", true}, {"status", 503}, {"body", "x"}}, 503},
    };
    // One session serves all rows, so status or header state left over from one answer would show
    // up in the next row.
    auto session = makeSession(caPem);
    for (const auto& row : rows) {
        backend.script({{"/vel-data/health", row.answer}});
        const Result result = fetch(*session, backend.url("/vel-data/health"));
        EXPECT_TRUE(result.args.success) << row.name << " curl " << result.args.curlCode;
        EXPECT_EQ(result.args.httpStatus, row.status) << row.name;
        // rfind(prefix, 0) can match only at position 0, so this is a "starts with" test. For the
        // third row the prefix is "HTTP/1.1 404", which matches whether or not a reason phrase
        // follows.
        EXPECT_EQ(result.args.statusLine.rfind("HTTP/1.1 " + std::to_string(row.status), 0), 0u) << row.name;
    }
}

TEST_F(MockBackendSession, GzipBodyArrivesDecoded)
{
    // The long run of one letter compresses to far less than its 4000 bytes, which gives the size
    // comparison below a wide margin.
    const nlohmann::json payload = {{"result", "ok"}, {"padding", std::string(4000, 'z')}};
    backend.script({{"/vel-prov/0/a/config", {{"gzip", true}, {"json", payload}}}});
    auto session = makeSession(caPem);
    const Result result = fetch(*session, backend.url("/vel-prov/0/a/config"));
    ASSERT_TRUE(result.args.success) << result.args.curlCode;
    // The header still says gzip although the body is already decoded, so code that reads the
    // result must not decode it again. at() throws if the header is missing, which also fails the
    // test.
    EXPECT_EQ(result.args.headers.at("Content-Encoding"), "gzip");
    // The wire carried fewer bytes than the decoded body.
    EXPECT_LT(result.args.contentLength, result.args.body.size());
    EXPECT_EQ(nlohmann::json::parse(result.text()), payload);
}

TEST_F(MockBackendSession, SequentialRequestsReuseOneConnection)
{
    auto session = makeSession(caPem);
    // fetch() waits for each answer before the next request goes out, so two requests never
    // overlap and a single connection is enough.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(fetch(*session, backend.url("/vel-data/health")).args.httpStatus, 200);
    EXPECT_EQ(session->connectionsOpened(), 1u);
    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 5u);
    // Checks reuse from the server's side too: the session's own counter and the connection
    // recorded by the backend have to agree.
    for (const auto& request : requests)
        EXPECT_EQ(request["connection"], requests[0]["connection"]);
}

TEST_F(MockBackendSession, BodyAboveTheCapAbortsTheTransfer)
{
    backend.script({{"/vel-data/health", {{"body", std::string(5000, 'x')}}}});
    auto session = makeSession(caPem);
    // The cap is set before the request is queued. The 5000 byte body is five times the limit, so
    // the transfer has to stop part-way.
    session->setMaxBodyBytes(1000);
    const Result result = fetch(*session, backend.url("/vel-data/health"));
    EXPECT_FALSE(result.args.success);
    // libcurl reports this code when the write callback does not accept all the bytes it was
    // handed, so going over the cap appears as a failed transfer and not as a shortened body.
    EXPECT_EQ(result.args.curlCode, CURLE_WRITE_ERROR);
    EXPECT_EQ(result.args.errorType, ResponseCallbackArgs::TransferError);
}

TEST_F(MockBackendSession, PostBodyAndHeadersReachTheServer)
{
    auto session = makeSession(caPem);
    // A client-supplied value with a line break must not add header lines.
    configuration->setHeader("X-Client", "app\r\nX-Injected: 1");
    const std::string body = R"({"key":"value"})";
    const Result result = fetch(*session, backend.url("/vel-prov/0/a/client-config"), body);
    ASSERT_EQ(result.args.httpStatus, 200);
    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["body"], body);
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "test-agent/1.0");
    // The header with the line break is expected to be dropped whole: neither the injected line
    // nor a trimmed X-Client may arrive, while the ordinary User-Agent still does.
    EXPECT_FALSE(requests[0]["headers"].contains("X-Injected"));
    EXPECT_FALSE(requests[0]["headers"].contains("X-Client"));
}

TEST_F(MockBackendSession, ChangedIdentityIsUsedOnAFreshConnection)
{
    auto session = makeSession(caPem);
    ASSERT_EQ(fetch(*session, backend.url("/vel-data/health")).args.httpStatus, 200);
    // A second identity from the same client CA, made by the openssl tool.
    testsupport::TempDir dir;
    // -nodes writes the key unencrypted, which loadIdentity() needs because it has no parameter
    // for a passphrase.
    ASSERT_EQ(testsupport::run({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.file("k.pem"),
                                "-out", dir.file("r.csr"), "-subj", "/CN=second-client"}).exitCode, 0);
    // Signing with the backend's client CA makes the server accept the new certificate. -CAserial
    // puts the serial file in the temporary directory instead of beside the CA's own files.
    ASSERT_EQ(testsupport::run({"openssl", "x509", "-req", "-in", dir.file("r.csr"), "-CA", backend.pki("client-ca.pem"),
                                "-CAkey", backend.pki("client-ca.key"), "-CAcreateserial", "-CAserial",
                                dir.file("ca.srl"), "-days", "1", "-out", dir.file("c.pem")}).exitCode, 0);
    // A client certificate is presented during the TLS handshake, so a kept-alive connection would
    // go on showing the first identity. The session has to open a new one, which the last two
    // checks confirm.
    EXPECT_TRUE(session->setIdentity(loadIdentity(dir.file("c.pem"), dir.file("k.pem"))));
    ASSERT_EQ(fetch(*session, backend.url("/vel-data/health")).args.httpStatus, 200);
    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["client_subject"], "commonName=second-client");
    EXPECT_NE(requests[1]["connection"], requests[0]["connection"]);
}

TEST_F(MockBackendSession, TeardownDuringATransferEndsPromptlyWithoutCallback)
{
    backend.script({{"/vel-data/health", {{"delay_ms", 20000}}}});
    auto session = makeSession(caPem);
    auto request = std::make_shared<HttpRequest>();
    auto options = std::make_shared<HttpRequestOptions>();
    options->url = backend.url("/vel-data/health");
    request->setOptions(options);
    // Atomic because the callback may run on a thread other than the test's.
    std::atomic<int> calls{0};
    request->setCallback([&calls](ResponseCallbackArgs&) { ++calls; });
    ASSERT_TRUE(session->queueRequest(request));
    // Wait until the request reached the backend, so the transfer is running.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !backend.requests().empty(); }, std::chrono::seconds(20)));
    const auto start = std::chrono::steady_clock::now();
    // Destroying the session is what cancels the transfer. The test still holds its own reference
    // to the request, so the request outlives the session.
    session.reset();
    // Well before the answer (20 s), with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    EXPECT_EQ(calls.load(), 0);
}

// The test has two halves that differ in the trusted CA: the plain handle gets other-ca.pem and
// succeeds, the session gets ca.pem and must refuse. Without the first half, a server that is
// simply broken would look like a correct refusal.
TEST(HttpSessionTls, ServerOutsideTheBackendBundleIsRefusedEvenWhenOtherwiseTrusted)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(MockBackend::makePki(dir.path()));
    MockBackend backend({"--server-cert", "other-server"}, dir.path());
    ASSERT_TRUE(backend.running());
    // Precondition: a plain libcurl handle whose trust store holds the
    // server's CA accepts the server.
    CURL* plain = curl_easy_init();
    // libcurl copies string options, so the temporary strings behind c_str() may end with each
    // statement.
    curl_easy_setopt(plain, CURLOPT_URL, backend.url("/vel-data/health").c_str());
    curl_easy_setopt(plain, CURLOPT_CAINFO, dir.file("other-ca.pem").c_str());
    curl_easy_setopt(plain, CURLOPT_SSLCERT, dir.file("client.pem").c_str());
    curl_easy_setopt(plain, CURLOPT_SSLKEY, dir.file("client.key").c_str());
    // Discards the body, which libcurl would otherwise print to stdout. The unary plus turns the
    // lambda into a plain function pointer, needed because curl_easy_setopt takes variadic
    // arguments.
    curl_easy_setopt(plain, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    EXPECT_EQ(curl_easy_perform(plain), CURLE_OK);
    curl_easy_cleanup(plain);

    HttpSession session;
    ASSERT_TRUE(session.init(std::make_shared<HttpSessionConfiguration>(), testsupport::readFile(dir.file("ca.pem"))));
    session.setIdentity(loadIdentity(dir.file("client.pem"), dir.file("client.key")));
    auto request = std::make_shared<HttpRequest>();
    auto options = std::make_shared<HttpRequestOptions>();
    options->url = backend.url("/vel-data/health");
    request->setOptions(options);
    // There is no fixture here, so the test repeats the shared promise pattern of fetch() itself.
    auto promise = std::make_shared<std::promise<ResponseCallbackArgs>>();
    request->setCallback([promise](ResponseCallbackArgs& args) { promise->set_value(args); });
    ASSERT_TRUE(session.queueRequest(request));
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto args = future.get();
    EXPECT_FALSE(args.success);
    EXPECT_EQ(args.errorType, ResponseCallbackArgs::TlsError);
    EXPECT_EQ(backend.requests().size(), 1u); // the precondition's request only
}

// The session trusts the backend bundle alone, never the system's store: in
// a private mount namespace whose system bundle holds the server's CA, a
// default libcurl handle accepts the server and the session still refuses it.
TEST(HttpSessionTls, SystemStoreThatTrustsTheServerIsNotConsulted)
{
    // Skipped, not failed, for ordinary users, since both unshare() and mount() below need the
    // privilege.
    if (geteuid() != 0)
        GTEST_SKIP() << "a private mount namespace needs root";
    testsupport::TempDir dir;
    ASSERT_TRUE(MockBackend::makePki(dir.path()));
    MockBackend backend({"--server-cert", "other-server"}, dir.path());
    ASSERT_TRUE(backend.running());
    const std::string url = backend.url("/vel-data/health");
    const std::string systemBundle = "/etc/ssl/certs/ca-certificates.crt";

    // Exit codes of the child: 0 refused as expected, 10+ a set-up step failed,
    // 20 the system store did not trust the server, 30 the session accepted it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports only through exit codes, because assertion failures recorded in its copy
    // of the test state would never reach the parent. _exit() also skips the destructors of the
    // copied `dir` and `backend`, which still belong to the parent.
    if (child == 0) {
        // A new namespace can still pass mounts on to the one it came from. Marking the whole tree
        // private first keeps the bind mount below inside the child, and it disappears when the
        // child ends.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(10);
        // A bind mount needs an existing target, so a system without a bundle at this path ends
        // with code 11.
        if (mount(dir.file("other-ca.pem").c_str(), systemBundle.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(11);
        // OpenSSL reads this variable to find its default CA file, which covers a build whose
        // default is not the path mounted over. It is set in the child only.
        setenv("SSL_CERT_FILE", dir.file("other-ca.pem").c_str(), 1);
        CURL* plain = curl_easy_init();
        // No CURLOPT_CAINFO is set on this handle, unlike in the test above, so it has to fall
        // back on the default store.
        curl_easy_setopt(plain, CURLOPT_URL, url.c_str());
        curl_easy_setopt(plain, CURLOPT_SSLCERT, dir.file("client.pem").c_str());
        curl_easy_setopt(plain, CURLOPT_SSLKEY, dir.file("client.key").c_str());
        curl_easy_setopt(plain, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
        const CURLcode plainResult = curl_easy_perform(plain);
        curl_easy_cleanup(plain);
        if (plainResult != CURLE_OK)
            _exit(20);

        HttpSession session;
        if (!session.init(std::make_shared<HttpSessionConfiguration>(), testsupport::readFile(dir.file("ca.pem"))))
            _exit(12);
        session.setIdentity(loadIdentity(dir.file("client.pem"), dir.file("client.key")));
        auto request = std::make_shared<HttpRequest>();
        auto options = std::make_shared<HttpRequestOptions>();
        options->url = url;
        request->setOptions(options);
        auto promise = std::make_shared<std::promise<ResponseCallbackArgs>>();
        request->setCallback([promise](ResponseCallbackArgs& args) { promise->set_value(args); });
        if (!session.queueRequest(request))
            _exit(13);
        auto future = promise->get_future();
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            _exit(14);
        const auto args = future.get();
        // Code 0 needs both a failed transfer and a TlsError. A failure of another kind, such as a
        // timeout, also ends as 30.
        _exit(!args.success && args.errorType == ResponseCallbackArgs::TlsError ? 0 : 30);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended by itself; after a crash by signal this
    // check fails first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Only mounts were separated, so the child reached the same backend over the shared network
    // and its requests are counted here.
    EXPECT_EQ(backend.requests().size(), 1u); // the plain handle's request only
}

TEST(HttpSessionTls, Tls11OnlyServerIsRefused)
{
    MockBackend backend({"--tls-max", "1.1"});
    ASSERT_TRUE(backend.running());
    // Precondition: the server does speak TLS 1.1 to a client that allows it.
    testsupport::RunOptions options;
    // "Q" at the start of a line tells s_client to quit, so the probe ends after the handshake and
    // sends no HTTP request. The count of 0 at the end relies on this.
    options.input = "Q\n";
    options.timeout = std::chrono::seconds(15);
    // Security level 0 is needed because newer OpenSSL releases reject TLS 1.1 at their default
    // level, which would make the probe fail on the client's side.
    const auto probe = testsupport::run({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(backend.port()),
                                         "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0", "-cert", backend.pki("client.pem"),
                                         "-key", backend.pki("client.key")},
                                        options);
    ASSERT_NE(probe.out.find("Protocol  : TLSv1.1"), std::string::npos) << probe.out << probe.err;

    HttpSession session;
    // CA and client identity both match this backend, which leaves the protocol version as the
    // reason for the refusal.
    ASSERT_TRUE(session.init(std::make_shared<HttpSessionConfiguration>(), testsupport::readFile(backend.pki("ca.pem"))));
    session.setIdentity(loadIdentity(backend.pki("client.pem"), backend.pki("client.key")));
    auto request = std::make_shared<HttpRequest>();
    auto requestOptions = std::make_shared<HttpRequestOptions>();
    requestOptions->url = backend.url("/vel-data/health");
    request->setOptions(requestOptions);
    auto promise = std::make_shared<std::promise<ResponseCallbackArgs>>();
    request->setCallback([promise](ResponseCallbackArgs& args) { promise->set_value(args); });
    ASSERT_TRUE(session.queueRequest(request));
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto args = future.get();
    EXPECT_FALSE(args.success);
    EXPECT_EQ(args.httpStatus, 0);
    EXPECT_EQ(backend.requests().size(), 0u);
}

// Runs the same session code against a real web server. The key material has to exist before nginx
// starts, so SetUp() creates it first and nginx is held by pointer instead of being built with the
// fixture.
class NginxSession : public SessionFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(MockBackend::makePki(pkiDir.path()));
        pki = pkiDir.path();
        nginx = std::make_unique<Nginx>(pkiDir.file("server.pem"), pkiDir.file("server.key"), pkiDir.file("client-ca.pem"),
                                        "    keepalive_requests 1000;\n"
                                        "    gzip on; gzip_min_length 1; gzip_types application/json;\n");
        ASSERT_TRUE(nginx->running());
        // The padding gives nginx a body that compresses well, and the file is served as /health
        // from its root directory.
        const std::string body = "{\"result\":\"ok\",\"padding\":\"" + std::string(3000, 'y') + "\"}";
        ASSERT_TRUE(testsupport::writeFile(nginx->root() + "/health", body));
        caPem = testsupport::readFile(pkiDir.file("ca.pem"));
    }
    testsupport::TempDir pkiDir;
    // Declared after pkiDir and therefore destroyed before it, so the certificate files outlast
    // the server.
    std::unique_ptr<Nginx> nginx;
    std::string caPem;
};

TEST_F(NginxSession, IdentityAcceptedGzipDecodedAndConnectionReused)
{
    auto session = makeSession(caPem);
    for (int i = 0; i < 3; ++i) {
        const Result result = fetch(*session, nginx->url("/health"));
        ASSERT_TRUE(result.args.success) << result.args.curlCode;
        EXPECT_EQ(result.args.httpStatus, 200);
        // nginx compresses only for clients that ask for it, so this header also shows that the
        // session sent a matching Accept-Encoding.
        EXPECT_EQ(result.args.headers.at("Content-Encoding"), "gzip");
        EXPECT_EQ(nlohmann::json::parse(result.text())["result"], "ok");
    }
    EXPECT_EQ(session->connectionsOpened(), 1u);
}

// Here the handshake completes without a certificate and nginx refuses at the HTTP level. The
// transfer therefore counts as a success with status 400, where the mock backend gives a failure
// with status 0.
TEST_F(NginxSession, WithoutIdentityNginxAnswers400)
{
    auto session = makeSession(caPem, false);
    const Result result = fetch(*session, nginx->url("/health"));
    EXPECT_TRUE(result.args.success);
    EXPECT_EQ(result.args.httpStatus, 400);
}

} // namespace
