/*
 * Hands out one shared connection to the helper and runs commands over it. Both send() and
 * callAndWait() get the connection through connectionFor(), which logs a failure of connection(),
 * so a dead connection is replaced on the next command. m_mutex guards only the m_connection
 * pointer, and old connections are invalidated after it is released. A waited command shares a
 * heap-held answer with its reply handlers, so either side may finish first.
 */
#include "helper/protocol/VELHelperToolConnection.h"

#include "common/Log.h"
#include "helper/protocol/VELHelperToolProtocols.h"

using OM::Xpc::Connection;
using OM::Xpc::Error;
using OM::Xpc::ValueList;

namespace {

// An empty table means the caller chose none. It is filled in here, before the constructor stores
// the options, because m_options is const afterwards.
VELHelperToolConnection::Options withTable(VELHelperToolConnection::Options options)
{
    if (options.remote.empty())
        options.remote = VELHelperToolProtocolService();
    return options;
}

// What a waited command's reply handler leaves for the waiting caller; shared
// because the handler may run after the caller has given up.
struct WaitedAnswer {
    VELHelperToolCommandCompletion completion;
    Error error;
    ValueList values;
};

} // namespace

VELHelperToolConnection::VELHelperToolConnection(std::string serviceName)
    : VELHelperToolConnection(std::move(serviceName), Options())
{
}

VELHelperToolConnection::VELHelperToolConnection(std::string serviceName, Options options)
    : m_serviceName(std::move(serviceName)), m_options(withTable(std::move(options)))
{
}

VELHelperToolConnection::~VELHelperToolConnection()
{
    reset();
}

std::shared_ptr<Connection> VELHelperToolConnection::connection(std::string& error)
{
    std::shared_ptr<Connection> stale;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_connection && m_connection->isActive())
            return m_connection;
        // Moving the pointer out leaves m_connection null, so of several callers that find the
        // same dead connection only one gets to invalidate it.
        stale = std::move(m_connection);
    }
    // Outside the lock: invalidate() waits for the connection's handlers,
    // and a caller's reply or error handler may well call us again.
    if (stale)
        stale->invalidate();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connection && m_connection->isActive())
        return m_connection;  // made meanwhile by another caller
    m_connection.reset();
    Connection::Options options;
    options.privileged = m_options.requireRoot;
    options.ioLimit = m_options.timeLimit;
    auto connection = Connection::toService(m_serviceName, options);
    // The call table and the peer check are set before resume(), because resume() is where the
    // listener is connected to and checked.
    connection->setRemoteInterface(m_options.remote);
    if (m_options.peerCheck)
        connection->setPeerRequirement(m_options.peerCheck);
    connection->resume(); // connects and checks the listener before anything is sent
    if (!connection->isActive()) {
        error = connection->failure().message;
        return nullptr;
    }
    // Stored only once it is active. After a failed attempt m_connection stays null, and the next
    // command tries again from the start.
    m_connection = connection;
    return connection;
}

void VELHelperToolConnection::reset()
{
    std::shared_ptr<Connection> closing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        closing = std::move(m_connection);
    }
    if (closing)
        closing->invalidate();  // outside the lock, as in connection()
}

std::shared_ptr<Connection> VELHelperToolConnection::connectionFor(const char* caller)
{
    std::string why;
    auto conn = connection(why);
    if (!conn)
        OM::Log(OM::LogWarning, caller) << "Cannot reach helper tool " << m_serviceName << ": " << why;
    return conn;
}

bool VELHelperToolConnection::send(const char* caller, const std::string& selector, ValueList args,
                                   Connection::ReplyHandler onReply, Connection::ErrorHandler onError)
{
    auto conn = connectionFor(caller);
    if (!conn)
        return false;
    // Copied into a string because the error handler may run long after this method has returned,
    // when the caller's pointer need not be valid any more.
    const std::string name = caller;
    conn->call(selector, std::move(args), std::move(onReply), [name, onError = std::move(onError)](const Error& error) {
        OM::Log(OM::LogWarning, name.c_str())
            << "helper tool call failed: " << OM::Xpc::errorCodeName(error.code) << " " << error.message;
        // An empty onError is allowed: the failure is then only logged.
        if (onError)
            onError(error);
    });
    return true;
}

bool VELHelperToolConnection::callAndWait(const char* caller, const std::string& selector, ValueList args,
                                          ValueList& reply)
{
    auto conn = connectionFor(caller);
    if (!conn)
        return false;
    auto answer = std::make_shared<WaitedAnswer>();
    // Both handlers hold a copy of settle, and each copy holds a reference to the answer, which
    // therefore outlives this call when the reply comes late.
    auto settle = [answer, name = std::string(caller)](Error error, ValueList values) {
        if (answer->completion.timedOut()) {
            OM::Log(OM::LogWarning, name.c_str()) << "wait timeout. ignore callback";
            return;
        }
        // Error and values are stored before complete(). The mutex inside the completion then
        // makes them visible to the waiter, which reads them only after wait() has returned true.
        answer->error = std::move(error);
        answer->values = std::move(values);
        answer->completion.complete();
    };
    conn->call(
        selector, std::move(args), [settle](const ValueList& values) { settle(Error(), values); },
        [settle](const Error& error) { settle(error, {}); });
    // The limit counts from here, after call() has returned; time spent connecting comes on top of
    // it.
    if (!answer->completion.wait(m_options.timeLimit)) {
        OM::Log(OM::LogWarning, caller) << "wait timeout.";
        return false;
    }
    // The success handler passes a default Error, which tests false here. On each failing path
    // `reply` is left as the caller had it.
    if (answer->error) {
        OM::Log(OM::LogWarning, caller) << "helper tool call failed: " << OM::Xpc::errorCodeName(answer->error.code)
                                        << " " << answer->error.message;
        return false;
    }
    reply = std::move(answer->values);
    return true;
}
