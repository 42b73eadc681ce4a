// The records an HttpSession works with: the per-session configuration, what
// one request sends and what one transfer returns.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Ombrix {
namespace VEL {

// Headers sent with every request of a session. The owner may change them
// while the worker builds a request's header list, so both sides go through
// the lock: the worker takes a copy, never a reference.
class HttpSessionConfiguration {
public:
    using Headers = std::map<std::string, std::string>;

    void setHeader(const std::string& name, const std::string& value);
    void removeHeader(const std::string& name);
    Headers headers() const;

private:
    mutable std::mutex m_mutex;
    Headers m_headers;
};

struct HttpRequestOptions {
    enum Method : uint32_t { Get = 0, Post = 1 };

    uint32_t method = Get;
    std::string url;
    std::vector<uint8_t> body;
    std::map<std::string, std::string> headers;
    int64_t timeoutMs = 60000;

    void setHeader(const std::string& name, const std::string& value) { headers[name] = value; }
};

struct ResponseCallbackArgs {
    enum ErrorType : int { NoError = 0, TransferError = 1, TlsError = 2 };

    bool success = false;
    std::vector<uint8_t> body;
    int httpStatus = 0;       // the final response's status; 0 when none arrived
    std::string statusLine;   // of the final response, without "\r\n"
    std::map<std::string, std::string> headers; // of the final response, by exact name
    uint64_t contentLength = 0;
    int errorType = NoError;
    int curlCode = 0;
};

} // namespace VEL
} // namespace Ombrix
