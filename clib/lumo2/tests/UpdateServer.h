// The fake update server (tests/update-server/update_server.py) as a child
// process on 127.0.0.1, with a scenario the test sets and changes, and every
// request it received. Stopped with its process group when the object goes.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumotest {

struct Answer {
    int status = 200;
    std::string body;
    std::map<std::string, std::string> headers;
    double delay = 0; // seconds before the answer goes out
    // A binary body from a file, and how it goes out (see update_server.py).
    std::string file{};
    std::string range{}; // "honour", "misplace", or empty: Range is ignored
    bool drip = false; // one byte per write
    long cut = -1;     // close after this many body bytes
    long long tail = 0; // zero bytes after the file, the body ending only
                        // when the client goes away
    double trickle = 0; // seconds between the bytes of the whole answer
};
// Request target ("/upd/u;t=stable") -> answer.
using Scenario = std::map<std::string, Answer>;

struct Request {
    std::string line; // "GET /upd/u;t=stable HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(const std::string& name) const;
};

class UpdateServer {
public:
    // With certificate and key: over TLS.
    explicit UpdateServer(const Scenario& scenario = {}, const std::string& certificate = std::string(),
                          const std::string& key = std::string());
    bool running() const { return m_port > 0; }
    int port() const { return m_port; }
    // The base URL the tests give the transport: "<scheme>://<host>:<port>/upd/".
    std::string base(const std::string& host = "127.0.0.1") const;
    void setScenario(const Scenario& scenario);
    std::vector<Request> requests() const;
    // The request targets received so far, oldest first.
    std::vector<std::string> targets() const;

private:
    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::Child> m_child;
    bool m_tls = false;
    int m_port = 0;
};

} // namespace lumotest
