// TLS stream handles and HTTPS through the request object, against openssl
// s_server, nginx and python3 TLS peers with a PKI made by the openssl CLI
// at test time: the trust verdicts, the end of a body at the peer's close,
// writes that wait for room, redirects that would leave HTTPS, and reads
// and handshakes that outlast the one-second progress pace.
#include "clib/tests/HttpFetch.h"
#include "clib/tests/HttpPeers.h"
#include "clib/tests/LogCapture.h"
#include "om/omerror.h"
#include "om/omhandle_tcp.h"
#include "om/omtls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

using namespace clibtest;

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// SSL_CERT_FILE names the system store for the lifetime of the object.
class SystemStore {
public:
    explicit SystemStore(const std::string& file) { ::setenv("SSL_CERT_FILE", file.c_str(), 1); }
    ~SystemStore() { ::unsetenv("SSL_CERT_FILE"); }
};

om_handle* connectTcp(int port)
{
    om_handle* tcp = om_handle_tcp_create();
    om_handle_set_write_timeout(tcp, 5, 0);
    om_handle_set_read_timeout(tcp, 5, 0);
    if (om_handle_connect(tcp, "127.0.0.1", port) != 0) {
        om_handle_destroy(tcp);
        return nullptr;
    }
    return tcp;
}

class ClibTls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pki.made()); }
    std::string file(const std::string& name) const { return pki.file("pki/" + name); }

    TestPki pki;
};

TEST_F(ClibTls, HandshakeVerdicts)
{
    // A peer that answers a client hello with plain HTTP and closes.
    testsupport::TempDir dir;
    testsupport::Child plain({"/usr/bin/python3", "-c",
                              "import socket\n"
                              "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(8)\n"
                              "print('port', s.getsockname()[1], flush=True)\n"
                              "while True:\n"
                              "    c, _ = s.accept(); c.recv(4096)\n"
                              "    c.sendall(b'HTTP/1.0 400 Bad Request\\r\\n\\r\\n'); c.close()\n"},
                             {}, dir.file("plain.out"));
    const int plainPort = waitForPortLine(plain, "port ");
    ASSERT_GT(plainPort, 0);

    struct Row {
        const char* name;
        std::string server;       // certificate s_server presents; "plain" for the HTTP peer
        std::vector<std::string> serverArgs;
        std::string host;
        bool system;
        std::string systemFile;   // SSL_CERT_FILE, when not empty
        std::string cafile;
        std::string capath;
        int result;
    };
    const std::string ca = file("ca.pem");
    const Row rows[] = {
        {"trusted", "server.pem", {}, "localhost", false, "", ca, "", 0},
        {"trusted through a DER CA file", "server.pem", {}, "localhost", false, "", file("ca.der"), "", 0},
        {"trusted through the second of two PEM certificates", "server.pem", {}, "localhost", false, "",
         file("bundle.pem"), "", 0},
        {"an IP address is checked against the certificate's addresses", "server.pem", {}, "127.0.0.1", false, "",
         ca, "", 0},
        {"the system store alone", "server.pem", {}, "localhost", true, ca, "", "", 0},
        {"the CA file beside the system store", "server.pem", {}, "localhost", true, file("other-ca.pem"), ca, "",
         0},
        {"the CA file alone ignores the system store", "server.pem", {}, "localhost", false, ca,
         file("other-ca.pem"), "", OM_ERROR_UNTRUSTED_ROOT_CA},
        {"expired", "expired.pem", {}, "localhost", false, "", ca, "", OM_ERROR_UNTRUSTED_ROOT_CA},
        {"issued for another name", "wrongname.pem", {}, "localhost", false, "", ca, "", OM_ERROR_UNTRUSTED_ROOT_CA},
        {"asked for another name", "server.pem", {}, "other.test", false, "", ca, "", OM_ERROR_UNTRUSTED_ROOT_CA},
        {"self-signed", "selfsigned.pem", {}, "localhost", false, "", ca, "", OM_ERROR_UNTRUSTED_ROOT_CA},
        {"unknown CA", "unknown.pem", {}, "localhost", false, "", ca, "", OM_ERROR_UNTRUSTED_ROOT_CA},
        {"refused: the server wants a client certificate", "server.pem", {"-tls1_2", "-Verify", "1"}, "localhost",
         false, "", ca, "", OM_ERROR_PROTOCOL},
        {"not a TLS server", "plain", {}, "localhost", false, "", ca, "", OM_ERROR_GENERIC},
        {"an empty host name cannot be checked", "server.pem", {}, "", false, "", ca, "", OM_ERROR_GENERIC},
        {"a host name too long for SNI", "server.pem", {}, std::string(300, 'a'), false, "", ca, "",
         OM_ERROR_GENERIC},
        {"a CA path", "server.pem", {}, "localhost", true, "", ca, dir.path(), OM_ERROR_NOT_IMPLEMENTED},
        {"no trust source", "server.pem", {}, "localhost", false, "", "", "", OM_ERROR_INVALID_ARGUMENT},
        {"a missing CA file", "server.pem", {}, "localhost", false, "", file("absent.pem"), "", OM_ERROR_NOT_FOUND},
    };
    std::map<std::string, std::unique_ptr<OpensslServer>> servers;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int port = plainPort;
        if (row.server != "plain") {
            std::string key = row.server;
            for (const auto& a : row.serverArgs)
                key += " " + a;
            auto& server = servers[key];
            if (!server)
                server = std::make_unique<OpensslServer>(file(row.server), file("server.key"), row.serverArgs);
            ASSERT_TRUE(server->running());
            port = server->port();
        }
        std::unique_ptr<SystemStore> store;
        if (!row.systemFile.empty())
            store = std::make_unique<SystemStore>(row.systemFile);
        om_handle* tcp = connectTcp(port);
        ASSERT_NE(tcp, nullptr);
        om_tls* tls = om_tls_create();
        ASSERT_NE(tls, nullptr);
        if (row.system)
            om_tls_enable_system_ca(tls);
        ASSERT_EQ(om_tls_set_ca_file_utf8(tls, row.cafile.empty() ? nullptr : row.cafile.c_str()), 0);
        ASSERT_EQ(om_tls_set_ca_path_utf8(tls, row.capath.empty() ? nullptr : row.capath.c_str()), 0);
        om_handle* wrapped = reinterpret_cast<om_handle*>(1);
        LogCapture log;
        EXPECT_EQ(om_tls_client_wrap_utf8(tls, &wrapped, tcp, row.host.c_str()), row.result) << log.all();
        EXPECT_EQ(wrapped != nullptr, row.result == 0);
        if (wrapped) {
            // The handle talks: s_server answers its own status page.
            const char request[] = "GET / HTTP/1.0\r\n\r\n";
            EXPECT_EQ(om_handle_write(wrapped, request, sizeof request - 1), sizeof request - 1);
            char line[64];
            const size_t got = om_handle_read_line(wrapped, line, sizeof line);
            EXPECT_EQ(std::string(line, got), "HTTP/1.0 200 ok\r\n");
            om_handle_destroy(wrapped);
        }
        om_tls_destroy(tls);
        om_handle_destroy(tcp);
    }
}

TEST_F(ClibTls, APeersCloseEndsABodyWithoutLengthWith202AndKeepsEveryByte)
{
    OpensslServer server(file("server.pem"), file("server.key"), {});
    ASSERT_TRUE(server.running());
    ScriptedHttpPeer peer({{"/closing", {send("HTTP/1.0 200 OK\r\n\r\nthe whole body"), unwrap()}},
                           {"/measured", {send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody"), unwrap()}}},
                          "127.0.0.1", file("server.pem"), file("server.key"));
    ASSERT_TRUE(peer.running());
    HttpObject http = makeClient();
    ASSERT_EQ(om_http_set_ca_file(http.get(), file("ca.pem").c_str()), 0);

    Fetched got = fetch(http.get(), "https://localhost:" + std::to_string(server.port()) + "/");
    EXPECT_EQ(got.result, OM_ERROR_GENERIC);
    EXPECT_EQ(got.status, 200);
    EXPECT_NE(got.body.find("</pre>"), std::string::npos) << got.body;

    // The last bytes come with the close notification: they are handed on.
    got = fetch(http.get(), "https://localhost:" + std::to_string(peer.port()) + "/closing");
    EXPECT_EQ(got.result, OM_ERROR_GENERIC);
    EXPECT_EQ(got.body, "the whole body");
    got = fetch(http.get(), "https://localhost:" + std::to_string(peer.port()) + "/measured");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.body, "body");
}

TEST_F(ClibTls, RedirectsStayOnHttps)
{
    ScriptedHttpPeer plain({{"/x", {send(kOk)}}});
    ASSERT_TRUE(plain.running());
    ScriptedHttpPeer peer({}, "127.0.0.1", file("server.pem"), file("server.key"));
    ASSERT_TRUE(peer.running());
    // Over TLS a body ends at its length: a close is an error.
    const std::string empty = "\r\nContent-Length: 0\r\n\r\n";
    ScriptedHttpPeer secure({{"/down", {send("HTTP/1.0 302 Found\r\nLocation: " + plain.url("/x") + empty)}},
                             {"/across", {send("HTTP/1.0 301 Moved\r\nLocation: https://localhost:" +
                                               std::to_string(peer.port()) + "/y" + empty)}},
                             {"/within", {send("HTTP/1.0 302 Found\r\nLocation: /y" + empty)}},
                             {"/y", {send(kOk)}}},
                            "127.0.0.1", file("server.pem"), file("server.key"));
    ASSERT_TRUE(secure.running());
    HttpObject http = makeClient();
    ASSERT_EQ(om_http_set_ca_file(http.get(), file("ca.pem").c_str()), 0);
    const std::string base = "https://localhost:" + std::to_string(secure.port());

    LogCapture log;
    Fetched got = fetch(http.get(), base + "/down");
    EXPECT_EQ(got.result, OM_ERROR_UNSUPPORTED);
    EXPECT_EQ(got.status, 302);
    EXPECT_TRUE(log.has("refusing the redirect from '" + base + "' to '" + plain.url("/x") +
                        "', which leaves HTTPS"))
        << log.all();
    EXPECT_TRUE(plain.requests().empty());

    got = fetch(http.get(), base + "/within");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.body, "ok");
    // Another https server is followed (and answers 404).
    got = fetch(http.get(), base + "/across");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST_F(ClibTls, SilencesLongerThanTheProgressPaceDoNotBreakTheConnection)
{
    ScriptedHttpPeer late({{"/x", {send(kOk)}}}, "127.0.0.1", file("server.pem"), file("server.key"), 1.3);
    ScriptedHttpPeer paused({{"/x", {send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n"), pause(0.1),
                                     send("01234"), pause(1.3), send("56789")}}},
                            "127.0.0.1", file("server.pem"), file("server.key"));
    ASSERT_TRUE(late.running());
    ASSERT_TRUE(paused.running());
    HttpObject http = makeClient();
    ASSERT_EQ(om_http_set_ca_file(http.get(), file("ca.pem").c_str()), 0);
    int calls = 0;
    for (const ScriptedHttpPeer* peer : {&late, &paused}) {
        om_http_reset(http.get());
        om_http_set_download_progress_callback(
            http.get(), [](int64_t, int64_t, void* data, om_http_progress*) { ++*static_cast<int*>(data); return 0; },
            &calls);
        ASSERT_EQ(om_http_set_url(http.get(), ("https://localhost:" + std::to_string(peer->port()) + "/x").c_str()),
                  0);
        EXPECT_EQ(om_http_perform(http.get()), 0);
        EXPECT_EQ(om_http_get_status_code(http.get()), 200);
    }
    char* body = nullptr;
    ASSERT_EQ(om_http_get_response_body(http.get(), &body), 0);
    EXPECT_STREQ(body, "0123456789");
    om_free(body);
}

TEST_F(ClibTls, AWriteLargerThanTheConnectionTakesWaitsForRoom)
{
    const size_t size = 8u << 20;
    ScriptedHttpPeer peer({{"/sink", {pause(0.3), drain(static_cast<long>(size)), send(kOk)}}}, "127.0.0.1",
                          file("server.pem"), file("server.key"));
    ASSERT_TRUE(peer.running());
    om_handle* tcp = connectTcp(peer.port());
    ASSERT_NE(tcp, nullptr);
    om_tls* tls = om_tls_create();
    ASSERT_EQ(om_tls_set_ca_file_utf8(tls, file("ca.pem").c_str()), 0);
    om_handle* wrapped = nullptr;
    ASSERT_EQ(om_tls_client_wrap_utf8(tls, &wrapped, tcp, "localhost"), 0);
    om_handle_set_write_timeout(wrapped, 10, 0);
    om_handle_set_read_timeout(wrapped, 10, 0);
    const std::string head = "POST /sink HTTP/1.0\r\n\r\n";
    ASSERT_EQ(om_handle_write(wrapped, head.data(), head.size()), head.size());
    const std::string payload(size, 'p');
    EXPECT_EQ(om_handle_write(wrapped, payload.data(), payload.size()), size);
    EXPECT_EQ(om_handle_get_error(wrapped), 0);
    char line[64];
    const size_t got = om_handle_read_line(wrapped, line, sizeof line);
    EXPECT_EQ(std::string(line, got), "HTTP/1.0 200 OK\r\n");
    om_handle_destroy(wrapped);
    om_tls_destroy(tls);
    om_handle_destroy(tcp);
}

TEST_F(ClibTls, NginxServesRangesOverHttpAndHttps)
{
    NginxPeer plain;
    NginxPeer secure(file("server.pem"), file("server.key"));
    ASSERT_TRUE(plain.running());
    ASSERT_TRUE(secure.running());
    for (const NginxPeer* server : {&plain, &secure}) {
        SCOPED_TRACE(server->url("/"));
        ASSERT_TRUE(testsupport::writeFile(server->root() + "/archive.bin", "0123456789abcdefghij"));
        HttpObject http = makeClient();
        ASSERT_EQ(om_http_set_ca_file(http.get(), file("ca.pem").c_str()), 0);
        Fetched got = fetch(http.get(), server->url("/archive.bin"), {"Range: bytes=10-"});
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.status, 206);
        EXPECT_EQ(got.body, "abcdefghij");
        EXPECT_STREQ(om_http_get_response_header(http.get(), "Content-Range"), "bytes 10-19/20");
        got = fetch(http.get(), server->url("/archive.bin"));
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, "0123456789abcdefghij");

        // A file of many TLS records and read pieces, whole and from an
        // offset that is no multiple of either.
        std::string large;
        for (int i = 0; large.size() < 1000003; ++i)
            large += std::to_string(i) + ",";
        large.resize(1000003);
        ASSERT_TRUE(testsupport::writeFile(server->root() + "/large.bin", large));
        got = fetch(http.get(), server->url("/large.bin"));
        EXPECT_EQ(got.result, 0);
        EXPECT_TRUE(got.body == large) << got.body.size() << " bytes";
        got = fetch(http.get(), server->url("/large.bin"), {"Range: bytes=131071-"});
        EXPECT_EQ(got.status, 206);
        EXPECT_TRUE(got.body == large.substr(131071)) << got.body.size() << " bytes";
    }
}

} // namespace
