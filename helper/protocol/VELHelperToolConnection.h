// VELHelperToolConnection: a client's connection to the privileged helper,
// the one road every helper command of a client program takes.
//
// The helper acts as root on what it receives (settings for every user,
// certificates, IPsec archives and their passwords), so whoever listens on
// its service name receives all of it: the connection checks that the
// listening process runs as root, and meets the caller's further check (its
// signature) when one is given, before a single byte goes out. A server that
// fails the checks is sent nothing.
//
// One connection is kept and made again when the helper went away (it may
// be restarted at any time). Everything is bounded by the time limit (10 s
// unless a test shortens it): connecting, every blocked write, and the wait
// of a waited command. A reply that arrives after its wait has given up is
// dropped with "wait timeout. ignore callback", and the caller goes on as if
// the helper had refused.
#pragma once

#include "helper/protocol/VELHelperToolCommandCompletion.h"
#include "platform/xpc/XpcConnection.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

class VELHelperToolConnection {
public:
    static constexpr std::chrono::milliseconds kTimeLimit = VELHelperToolCommandCompletion::kTimeout;

    struct Options {
        // Stays true in the product; tests that run unprivileged turn it off.
        bool requireRoot = true;
        std::chrono::milliseconds timeLimit = kTimeLimit;
        // A further check of the listening process, run before anything is sent.
        OM::Xpc::Connection::PeerCheck peerCheck;
        // The helper's table this client calls (the engine's role by default).
        OM::Xpc::Interface remote;
    };

    explicit VELHelperToolConnection(std::string serviceName);
    VELHelperToolConnection(std::string serviceName, Options options);
    ~VELHelperToolConnection(); // fails a reply still outstanding, once

    VELHelperToolConnection(const VELHelperToolConnection&) = delete;
    VELHelperToolConnection& operator=(const VELHelperToolConnection&) = delete;

    const std::string& serviceName() const { return m_serviceName; }
    std::chrono::milliseconds timeLimit() const { return m_options.timeLimit; }

    // The live connection, made (again) when there is none or the helper
    // went away; null, with the reason in `error`, when the helper cannot be
    // reached or fails the checks.
    std::shared_ptr<OM::Xpc::Connection> connection(std::string& error);
    // Forgets the connection: the next command connects afresh.
    void reset();

    // A command whose answer comes later: exactly one of onReply and onError
    // runs, on the connection's queue (a failure is logged under `caller`
    // first). False, logged, when the helper cannot be reached; then neither runs.
    bool send(const char* caller, const std::string& selector, OM::Xpc::ValueList args,
              OM::Xpc::Connection::ReplyHandler onReply, OM::Xpc::Connection::ErrorHandler onError);

    // A command waited for at most the time limit: true with the reply's
    // values. False, logged under `caller`, when the helper cannot be reached
    // ("Cannot reach helper tool"), does not answer in time ("wait timeout.")
    // or fails the call ("helper tool call failed:"). Not for the
    // connection's own queue, which delivers the reply it would wait for.
    bool callAndWait(const char* caller, const std::string& selector, OM::Xpc::ValueList args,
                     OM::Xpc::ValueList& reply);

private:
    // connection(), with a failure logged under `caller`.
    std::shared_ptr<OM::Xpc::Connection> connectionFor(const char* caller);

    const std::string m_serviceName;
    const Options m_options;
    std::mutex m_mutex; // guards m_connection
    std::shared_ptr<OM::Xpc::Connection> m_connection;
};
