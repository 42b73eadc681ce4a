// The asynchronous commands: each calls its callback exactly once, with the
// reply's record, the failure's record or the refusal's record.
#include "sdk/helpertool/VELHelperToolClient.h"

#include "common/Log.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "helper/protocol/VELHelperToolSettingsProtocol.h"
#include "platform/xpc/XpcConnection.h"
#include "sdk/helpertool/VELHelperToolClientPrivate.h"
#include "sdk/helpertool/VELHelperToolMainQueue.h"

#include <atomic>

using OM::Xpc::RemoteProxy;
using OM::Xpc::Value;
using OM::Xpc::ValueList;
namespace S = VELHelperToolSelectors;

namespace {

// A callback that runs at most once, however many of the reply, the error
// handler and the send path try (a one-way message's error may come after
// its success was already reported).
template <typename Record>
std::function<void(Record&)> callOnce(std::function<void(Record&)> callback)
{
    // The flag is shared because std::function copies its target: the reply and failure handlers
    // hold separate copies that must still count as one.
    auto called = std::make_shared<std::atomic<bool>>(false);
    return [called, callback = std::move(callback)](Record& record) {
        // exchange sets the flag and returns its old value in one step, so of two racing threads
        // only the one that sees false calls back. An empty callback becomes a harmless no-op,
        // which is why the code below calls the wrapper without testing it.
        if (!called->exchange(true) && callback)
            callback(record);
    };
}

// Runs the callback on the caller's thread, before the command returns. It does not test for an
// empty callback, so commands pass the callOnce wrapper.
void refuse(const char* command, const std::function<void(VELHelperToolClientEventArgs&)>& callback, bool resultSet)
{
    OM::Log(OM::LogError, command) << "Invalid connection type";
    VELHelperToolClientEventArgs record(false, resultSet);
    callback(record);
}

// A command answered by one boolean: {ok, resultSet}; failures pass the
// failure's record on.
void runBoolCommand(VELHelperToolClientPrivate& d, const std::string& selector, ValueList args,
                    VELHelperToolClient::EventCallback callback, bool resultSet)
{
    // The handlers capture copies, since connecting may finish long after this function has
    // returned.
    d.connectAndRun(
        [selector, args, callback, resultSet](const RemoteProxy& proxy) {
            proxy.call(selector, args, [callback, resultSet](const ValueList& reply) {
                // A false from the helper arrives here as an ordinary reply: with resultSet true
                // the record is (false, true). The second handler is for failures that have a
                // record of their own.
                VELHelperToolClientEventArgs record(reply[0].asBool(), resultSet);
                callback(record);
            });
        },
        [callback](VELHelperToolClientEventArgs& failure) { callback(failure); });
}

} // namespace

void VELHelperToolClient::launchOpenVpn(LaunchOpenVpnCallback callback)
{
    auto once = callOnce(std::move(callback));
    // Launching belongs to the service connection. refuse() cannot serve here because this
    // callback takes a different record type, so a default one is sent.
    if (d->isUserConnection()) {
        OM::Log(OM::LogError, "launchOpenVpn") << "Invalid connection type";
        VELHelperToolLaunchOpenVpnResponse record;
        once(record);
        return;
    }
    const auto authorization = d->authorizationData();
    d->connectAndRun(
        [once, authorization](const RemoteProxy& proxy) {
            proxy.call(S::kLaunchVpn, {Value(authorization)}, [once](const ValueList& reply) {
                VELHelperToolLaunchOpenVpnResponse record;
                record.pid = static_cast<int32_t>(reply[0].asInt());
                once(record);
            });
        },
        [once](VELHelperToolClientEventArgs&) {
            // The failure's details are dropped: the caller gets the same default record as for a
            // refused connection type, and only the log tells the two apart.
            VELHelperToolLaunchOpenVpnResponse record;
            once(record);
        });
}

void VELHelperToolClient::setOpenVpnConfig(const std::string& configuration, EventCallback callback)
{
    auto once = callOnce(std::move(callback));
    // The resultSet given to refuse() matches the one given to runBoolCommand, here and in the
    // other commands, so a refusal looks like a negative reply to the same command.
    if (d->isUserConnection())
        return refuse("setOpenVpnConfig", once, true);
    runBoolCommand(*d, S::kSetOpenVpnConfig, {Value(configuration), Value(d->authorizationData())}, once, true);
}

void VELHelperToolClient::stopOpenVpn(EventCallback callback)
{
    auto once = callOnce(std::move(callback));
    if (d->isUserConnection())
        return refuse("stopOpenVpn", once, true);
    d->connectAndRun(
        [once](const RemoteProxy& proxy) {
            proxy.send(S::kStopVpn, {});
            // No reply: the end of openvpn comes later as an event.
            VELHelperToolClientEventArgs record(true, true);
            // Success means only that the request was handed to the connection, not that openvpn
            // has stopped. An error reported later finds the callback already used and is ignored.
            once(record);
        },
        [once](VELHelperToolClientEventArgs& failure) { once(failure); });
}

void VELHelperToolClient::setupApp(EventCallback callback)
{
    auto once = callOnce(std::move(callback));
    const auto appPath = d->appPath();
    // Either connection type may call this, but without an application path there is nothing to
    // send, so it fails before any connecting starts.
    if (!appPath) {
        OM::Log(OM::LogError, "setupApp") << "unable to init app";
        VELHelperToolClientEventArgs record(false, true);
        once(record);
        return;
    }
    runBoolCommand(*d, S::kSetupApp, {Value(*appPath), Value(d->authorizationData())}, once, true);
}

void VELHelperToolClient::storeClientCertificate(const std::string& certificatePem, EventCallback callback)
{
    auto once = callOnce(std::move(callback));
    if (d->isUserConnection())
        return refuse("storeClientCertificate", once, true);
    runBoolCommand(*d, S::kStoreClientCertificate, {Value(certificatePem), Value(d->authorizationData())}, once,
                   true);
}

void VELHelperToolClient::storeIpsecData(const char* identityData, const char* passphrase,
                                         const char* localIdentifier, EventCallback callback)
{
    auto once = callOnce(std::move(callback));
    if (d->isUserConnection())
        return refuse("storeIpsecData", once, false);
    // Building a std::string from a null pointer is undefined, so null becomes empty text and the
    // helper cannot tell the two apart. The copies also free the caller to release its buffers
    // once the call returns.
    const auto text = [](const char* value) { return std::string(value ? value : ""); };
    runBoolCommand(*d, S::kStoreIpsecData,
                   {Value(text(identityData)), Value(text(passphrase)), Value(text(localIdentifier))}, once, false);
}

void VELHelperToolClient::createIkeAgentPlist(EventCallback callback)
{
    auto once = callOnce(std::move(callback));
    if (d->isUserConnection())
        return refuse("createIkeAgentPlist", once, false);
    runBoolCommand(*d, S::kCreateIkeAgentPlist, {}, once, false);
}

void VELHelperToolClient::startUpgrade(const std::string& packagePath, uint32_t requester, EventCallback callback)
{
    const auto authorization = d->authorizationData();
    // The helper gets two arguments on a user connection and three on a service one. The requester
    // is widened to a signed 64-bit value, so even 4294967295 stays positive instead of turning
    // into -1.
    ValueList args = d->isUserConnection()
                         ? ValueList{Value(packagePath), Value(authorization)}
                         : ValueList{Value(packagePath), Value(authorization), Value(static_cast<int64_t>(requester))};
    runBoolCommand(*d, S::kUpdateWithPkg, std::move(args), callOnce(std::move(callback)), true);
}

void VELHelperToolClient::writeSettingsAsync(const OM::Preferences::ValueMap& values,
                                             const std::vector<std::string>& keysToRemove, EventCallback callback)
{
    auto once = callOnce(std::move(callback));
    if (d->isUserConnection())
        return refuse("writeSettingsAsync", once, true);
    // Both collections are encoded before connecting, so the caller may change or destroy them as
    // soon as the call returns.
    runBoolCommand(*d, S::kWriteSettings,
                   {Value(VELHelperToolSettingsProtocol::encodeValues(values)),
                    Value(VELHelperToolSettingsProtocol::encodeKeys(keysToRemove))},
                   once, true);
}

void VELHelperToolClient::gatherDiagnostics(DiagnosticsCallback callback)
{
    auto once = callOnce(std::move(callback));
    // The reverse of most commands here: only the user connection may gather diagnostics, and a
    // service connection is refused before anything is sent.
    if (!d->isUserConnection()) {
        VELHelperToolDiagnosticsResponse record;
        record.setSuccess(false);
        record.message = "Invalid connection type";
        OM::Log(OM::LogError, "gatherDiagnostics") << record.message;
        once(record);
        return;
    }
    // Taken before connecting and held by the handlers, so the queue stays alive until the reply,
    // and a later setMainQueue() does not redirect this request.
    const auto mainQueue = d->mainQueue();
    d->connectAndRun(
        [once, mainQueue, authorization = d->authorizationData()](const RemoteProxy& proxy) {
            proxy.call(S::kGatherDiagnostics, {Value(authorization)}, [once, mainQueue](const ValueList& reply) {
                // Copied out of the reply first, because the posted work may run after the reply
                // list is gone.
                const bool ok = reply[0].asBool();
                const std::string path = reply[1].asString();
                auto deliver = [once, ok, path] {
                    VELHelperToolDiagnosticsResponse record;
                    record.setSuccess(ok);
                    // On a reply, message carries the helper's second value, whatever the success
                    // flag says; the refusal and the connection failure put fixed text there. A
                    // caller must check success before using it as a path.
                    record.message = path;
                    once(record);
                };
                if (mainQueue)
                    mainQueue->post(deliver);
                else
                    deliver();
            });
        },
        [once](VELHelperToolClientEventArgs&) {
            VELHelperToolDiagnosticsResponse record;
            record.setSuccess(false);
            record.message = "Service connection failure";
            once(record);
        });
}
