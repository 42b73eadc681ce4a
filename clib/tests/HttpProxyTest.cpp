// The HTTP/1.0 client through a proxy (a python3 proxy on loopback that
// forwards to python3 backends): the absolute URL for plain HTTP, CONNECT
// tunnels for HTTPS, and Basic answers to 407.
#include "clib/tests/HttpFetch.h"
#include "clib/tests/HttpPeers.h"
#include "om/omerror.h"

#include <gtest/gtest.h>

namespace {

using namespace clibtest;

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The request line and header lines of a head, without the blank line.
std::string head(const std::string& raw)
{
    return raw.substr(0, raw.find("\r\n\r\n") + 2);
}

TEST(ClibHttpProxy, PlainHttpNamesTheWholeUrlAndThePortOnlyWhenNot80)
{
    ScriptedHttpPeer backend({{"/x?y", {send(kOk)}}});
    ASSERT_TRUE(backend.running()) << backend.output();
    ScriptedProxy proxy({{"origin.test:80", backend.port()}, {"origin.test:8080", backend.port()}});
    ASSERT_TRUE(proxy.running());
    HttpObject http = makeClient();
    ASSERT_EQ(om_http_set_proxy(http.get(), "127.0.0.1", static_cast<unsigned>(proxy.port())), 0);

    Fetched got = fetch(http.get(), "http://origin.test/x?y", {"Proxy-Authorization: Basic Zm9vOmJhcg=="});
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.body, "ok");
    got = fetch(http.get(), "http://origin.test:8080/x?y");
    EXPECT_EQ(got.body, "ok");

    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    // A caller's proxy credentials go to a plain-HTTP proxy.
    EXPECT_EQ(seen[0], "GET http://origin.test/x?y HTTP/1.0\r\nHost: origin.test\r\n"
                       "Proxy-Authorization: Basic Zm9vOmJhcg==\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(head(seen[1]), "GET http://origin.test:8080/x?y HTTP/1.0\r\nHost: origin.test:8080\r\n"
                             "Content-Length: 0\r\n");
}

TEST(ClibHttpProxy, A407IsAnsweredOnceWithBasicCredentials)
{
    ScriptedHttpPeer backend({{"/x", {send(kOk)}}});
    ASSERT_TRUE(backend.running());
    ScriptedProxy proxy({{"origin.test:80", backend.port()}}, "user", "secret");
    ASSERT_TRUE(proxy.running());
    HttpObject http = makeClient();
    ASSERT_EQ(om_http_set_proxy(http.get(), "127.0.0.1", static_cast<unsigned>(proxy.port())), 0);

    ASSERT_EQ(om_http_set_proxy_auth(http.get(), "user", "secret"), 0);
    Fetched got = fetch(http.get(), "http://origin.test/x");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "ok");
    auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].find("roxy-Authorization"), std::string::npos);
    // base64("user:secret")
    EXPECT_NE(seen[1].find("\r\nproxy-authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), std::string::npos) << seen[1];

    // Wrong credentials: the second 407 is the answer, not an error.
    ASSERT_EQ(om_http_set_proxy_auth(http.get(), "user", "wrong"), 0);
    got = fetch(http.get(), "http://origin.test/x");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.status, 407);
    EXPECT_EQ(proxy.requests().size(), 4u);
}

TEST(ClibHttpProxy, HttpsGoesThroughConnectAndKeepsProxyCredentialsOutOfTheTunnel)
{
    TestPki pki;
    ASSERT_TRUE(pki.made());
    HttpObject http = makeClient();
    ASSERT_EQ(om_http_set_ca_file(http.get(), pki.file("pki/ca.pem").c_str()), 0);
    struct Row {
        const char* name;
        const char* host;        // the backend's address and the URL's host
        const char* password;    // the client's; the proxy wants "secret"
        int status;
        size_t proxyRequests;
    };
    const Row rows[] = {
        {"IPv4 name, answered once", "127.0.0.1", "secret", 200, 2},
        {"IPv6 literal in brackets", "::1", "secret", 200, 2},
        {"wrong credentials end with the 407", "127.0.0.1", "wrong", 407, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedHttpPeer backend({{"/x", {send(kOk)}}}, row.host, pki.file("pki/server.pem"),
                                 pki.file("pki/server.key"));
        ASSERT_TRUE(backend.running()) << backend.output();
        const bool v6 = std::string(row.host) == "::1";
        const std::string authority = v6 ? "[::1]:" + std::to_string(backend.port()) : "localhost:443";
        ScriptedProxy proxy({{authority, backend.port()}}, "user", "secret", row.host);
        ASSERT_TRUE(proxy.running());
        ASSERT_EQ(om_http_set_proxy(http.get(), "127.0.0.1", static_cast<unsigned>(proxy.port())), 0);
        ASSERT_EQ(om_http_set_proxy_auth(http.get(), "user", row.password), 0);

        // The caller's own proxy credentials (wrong ones) open the first
        // CONNECT; the proxy's 407 makes them replaced by the configured ones.
        const Fetched got = fetch(http.get(), "https://" + (v6 ? authority : std::string("localhost")) + "/x",
                                  {"User-Agent: t", "Proxy-Authorization: Basic Y2FsbGVyOng="});
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.status, row.status);
        const auto seen = proxy.requests();
        ASSERT_EQ(seen.size(), row.proxyRequests);
        EXPECT_EQ(seen[0], "CONNECT " + authority + " HTTP/1.0\r\nHost: " + authority +
                               "\r\nProxy-Authorization: Basic Y2FsbGVyOng=\r\n\r\n");
        EXPECT_EQ(head(seen[1]), "CONNECT " + authority + " HTTP/1.0\r\nHost: " + authority +
                                     "\r\nproxy-authorization: Basic " +
                                     (row.status == 200 ? "dXNlcjpzZWNyZXQ=" : "dXNlcjp3cm9uZw==") + "\r\n");
        if (row.status == 200) {
            EXPECT_EQ(got.body, "ok");
            // Inside the tunnel no Proxy-Authorization line, the caller's or
            // the configured one.
            ASSERT_EQ(backend.requests().size(), 1u);
            EXPECT_EQ(backend.requests()[0], "GET /x HTTP/1.0\r\nHost: " + authority +
                                                 "\r\nUser-Agent: t\r\nContent-Length: 0\r\n\r\n");
        } else {
            EXPECT_TRUE(backend.requests().empty());
        }
    }
}

} // namespace
