// Ombrix::VEL::HttpSession: the engine's HTTP(S) client over one libcurl easy
// handle.
//
// Contract:
// - Requests are sent one at a time, in queue order, on a worker thread that
//   exists while there is work. One handle serves all of them, so connections
//   and TLS sessions are reused.
// - HTTPS peers are verified against the CA bundle given to `init` /
//   `initCACertificate` and nothing else: the backend is trusted through its
//   own bundle, never through the host's trust store. Without a bundle no
//   HTTPS peer is trusted.
// - The client identity (certificate and key, in memory) is installed into
//   every new TLS context. A changed identity takes effect with a fresh handle
//   the next time the worker is idle, so no connection made with the old
//   certificate is reused.
// - The session reports transport outcomes: `success` means the transfer
//   completed, whatever its HTTP status. `httpStatus` is the final response's
//   status (an interim 100 never replaces it). Bodies above the size cap
//   abort the transfer.
// - No session lock is held while a transfer or a callback runs. Teardown
//   aborts a running transfer through libcurl's progress hook and waits for
//   the worker at most `kTeardownWait`; no callback follows a teardown.
#pragma once

#include "engine/provisioning/HttpRequest.h"
#include "engine/provisioning/HttpSessionTypes.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class VELIdentity;

namespace Ombrix {
namespace VEL {

class HttpSessionPrivate;

class HttpSession {
public:
    static constexpr std::chrono::seconds kTeardownWait{32};
    static constexpr uint64_t kDefaultMaxBodyBytes = 16u * 1024u * 1024u;

    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    bool init(std::shared_ptr<HttpSessionConfiguration> configuration, const std::string& caPem);
    // Replaces the CA list; true when at least one certificate was parsed.
    bool initCACertificate(const std::string& caPem);
    bool setIdentity(std::shared_ptr<VELIdentity> identity, bool applyNow = false);
    // True when the request was queued and will be sent.
    bool queueRequest(std::shared_ptr<HttpRequest> request);
    bool isInitialized() const;

    void setMaxBodyBytes(uint64_t bytes);
    // TCP connections the handle has opened so far (for diagnostics and to
    // show connection reuse).
    uint64_t connectionsOpened() const;

private:
    std::shared_ptr<HttpSessionPrivate> d;
};

} // namespace VEL
} // namespace Ombrix
