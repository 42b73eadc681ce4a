// The synchronous commands: each waits at most the command time limit for
// the helper's reply and otherwise gives its default; a reply that comes
// after the wait has given up is dropped ("wait timeout. ignore callback").
#include "sdk/helpertool/VELHelperToolClient.h"

#include "common/Log.h"
#include "helper/protocol/VELHelperToolCommandCompletion.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "helper/protocol/VELHelperToolSettingsProtocol.h"
#include "platform/xpc/XpcConnection.h"
#include "sdk/helpertool/VELHelperToolClientPrivate.h"

#include <mutex>

using OM::Xpc::RemoteProxy;
using OM::Xpc::Value;
using OM::Xpc::ValueList;
namespace S = VELHelperToolSelectors;

namespace {

const char* yesNoText(bool value)
{
    return value ? "yes" : "no";
}

// The result a late reply must not touch once the caller has read it.
template <typename T>
struct ResultHolder {
    // Held by the reply callback while it stores and by the waiting caller while it reads, so the
    // two never touch value at once.
    std::mutex mutex;
    T value;
};

// Sends `selector` and waits. `store` turns the reply into the holder's
// value and logs it; it runs only while the caller still waits.
template <typename T>
T waitForCommand(VELHelperToolClientPrivate& d, const char* name, const std::string& selector, ValueList args,
                 T defaultValue, std::function<T(const ValueList&)> convert)
{
    // Both objects are shared because the closures below hold copies of the pointers: a reply may
    // still arrive after this function has returned, and it must then find live objects instead of
    // a stack frame that is gone.
    auto completion = std::make_shared<VELHelperToolCommandCompletion>();
    auto holder = std::make_shared<ResultHolder<T>>();
    // Set before anything is sent, so this is what the caller gets when no reply is stored,
    // whether the time ran out or the connection failed.
    holder->value = defaultValue;
    // Copied so that the closures own the text and do not depend on the caller's pointer after
    // this call returns.
    const std::string function = name;
    d.connectAndRun(
        [=](const RemoteProxy& proxy) {
            proxy.call(selector, args, [=](const ValueList& reply) {
                // The conversion, with its log record, comes before the timeout check and outside
                // the lock. A late reply is therefore still logged with its content, and the
                // warning below follows it; only the store is skipped.
                T value = convert(reply);
                std::lock_guard<std::mutex> lock(holder->mutex);
                // Tested under the same lock the caller takes to read, so a reply found to be late
                // leaves the holder untouched.
                if (completion->timedOut()) {
                    OM::Log(OM::LogWarning, function.c_str()) << "wait timeout. ignore callback";
                    return;
                }
                // Stored before complete(), because the caller may wake at once and read. It then
                // waits at its own lock until this callback has left.
                holder->value = std::move(value);
                completion->complete();
            });
        },
        [function](VELHelperToolClientEventArgs&) {
            // The caller waits its full time; the log tells the cases apart.
            OM::Log(OM::LogError, function.c_str()) << "Service connection failure";
        });
    // Running out of time is only logged; the function goes on to the common return below.
    if (!completion->wait(d.options().commandTimeLimit))
        OM::Log(OM::LogWarning, name) << "wait timeout.";
    // Needed after a timeout too, since a reply that passed its check just before may still be
    // storing its value.
    std::lock_guard<std::mutex> lock(holder->mutex);
    return holder->value;
}

// `replyName`: the function name of the reply's record, when it is not `name`.
bool waitForBool(VELHelperToolClientPrivate& d, const char* name, const std::string& selector, ValueList args,
                 OM::LogLevel level = OM::LogDebug, const char* replyName = nullptr)
{
    // Affects only the record of the reply. With setupNetwork, for example, a timeout is logged
    // under "setupNetwork" and the answer under "setupNetworkWithReply".
    const std::string function = replyName ? replyName : name;
    // The default is false, so callers cannot tell a helper that refused from one that did not
    // answer in time; only the log shows which it was.
    return waitForCommand<bool>(d, name, selector, std::move(args), false, [function, level](const ValueList& reply) {
        const bool ok = reply[0].asBool();
        OM::Log(level, function.c_str()) << " success:" << yesNoText(ok);
        return ok;
    });
}

} // namespace

// Does not use waitForCommand because a failed connection must end the wait at once here, while
// that template lets the caller wait its full time. The reply is otherwise handled the same way:
// check for timeout under the lock, store, then complete.
bool VELHelperToolClient::writeSettings(const OM::Preferences::ValueMap& values,
                                        const std::vector<std::string>& keysToRemove)
{
    // Points to a string literal, so the closures may keep the bare pointer for as long as they
    // live.
    const char* function = "writeSettings";
    auto completion = std::make_shared<VELHelperToolCommandCompletion>();
    // A new record has success false, which is the result when neither a reply nor a connection
    // failure is recorded in time.
    auto holder = std::make_shared<ResultHolder<VELHelperToolClientEventArgs>>();
    // Encoded here, before connecting, so the closures carry finished copies and the caller's map
    // and vector are not needed after the call returns.
    const ValueList args = {Value(VELHelperToolSettingsProtocol::encodeValues(values)),
                            Value(VELHelperToolSettingsProtocol::encodeKeys(keysToRemove))};
    d->connectAndRun(
        [=](const RemoteProxy& proxy) {
            // A slow connection may outlast the wait: nothing is sent then.
            if (completion->timedOut()) {
                OM::Log(OM::LogWarning, function) << "wait timeout. ignore callback";
                return;
            }
            proxy.call(S::kWriteSettings, args, [=](const ValueList& reply) {
                const bool ok = reply[0].asBool();
                // Logged before the timeout check, so a refusal by the helper shows in the log
                // even when it comes too late to be returned.
                if (!ok)
                    OM::Log(OM::LogWarning, function) << "failed";
                std::lock_guard<std::mutex> lock(holder->mutex);
                if (completion->timedOut()) {
                    OM::Log(OM::LogWarning, function) << "wait timeout. ignore callback";
                    return;
                }
                holder->value.setSuccess(ok);
                completion->complete();
            });
        },
        [=](VELHelperToolClientEventArgs& failure) {
            // Settings that cannot reach the helper are reported at once.
            {
                // The inner block frees the lock before complete(), so the woken caller can take
                // it without waiting for this callback to end.
                std::lock_guard<std::mutex> lock(holder->mutex);
                holder->value.setSuccess(failure.isSuccess());
            }
            // Must follow the store above: the caller reads the record as soon as it wakes.
            completion->complete();
        });
    if (!completion->wait(d->options().commandTimeLimit))
        OM::Log(OM::LogWarning, function) << "wait timeout.";
    std::lock_guard<std::mutex> lock(holder->mutex);
    return holder->value.isSuccess();
}

// False means either that the helper reported it off or that no answer came in time; the
// "enabled:" record is written only for an answer.
bool VELHelperToolClient::isKillSwitchEnabled()
{
    return waitForCommand<bool>(*d, "isKillSwitchEnabled", S::kGetKillSwitchStatus, {}, false,
                                [](const ValueList& reply) {
                                    const bool enabled = reply[0].asBool();
                                    OM::Log(OM::LogDebug, "isKillSwitchEnabled") << "enabled:" << yesNoText(enabled);
                                    return enabled;
                                });
}

// Blocks like the other commands but returns nothing: a refusal, a timeout or a failed connection
// can be seen only in the log.
void VELHelperToolClient::enableKillSwitch(bool enable, const std::vector<std::string>& allowedAddresses,
                                           bool dnsBypassAllowed, bool isInitial, bool isLoweredProtection,
                                           bool isIkev2InUse)
{
    // The addresses travel as one nested list, so they fill a single argument position however
    // many there are, also when there are none.
    ValueList addresses;
    for (const auto& address : allowedAddresses)
        addresses.push_back(Value(address));
    // The values are positional and must keep this order: enable, addresses, DNS bypass, initial,
    // lowered protection, IKEv2. The result is dropped on purpose of the void signature.
    waitForCommand<bool>(*d, "enableKillSwitch", S::kEnableKillSwitch,
                         {Value(enable), Value(std::move(addresses)), Value(dnsBypassAllowed), Value(isInitial),
                          Value(isLoweredProtection), Value(isIkev2InUse)},
                         false, [enable, dnsBypassAllowed](const ValueList& reply) {
                             const bool ok = reply[0].asBool();
                             OM::Log(OM::LogDebug, "enableKillSwitch")
                                 << "enable:" << yesNoText(enable) << " dnsbypass:" << yesNoText(dnsBypassAllowed)
                                 << " success:" << yesNoText(ok);
                             return ok;
                         });
}

// An empty string stands for a timeout or a failed connection, and equally for an empty name sent
// by the helper.
std::string VELHelperToolClient::getVpnInterfaceName()
{
    return waitForCommand<std::string>(*d, "getVpnInterfaceName", S::kGetVpnInterfaceName, {}, std::string(),
                                       [](const ValueList& reply) {
                                           const std::string name = reply[0].asString();
                                           OM::Log(OM::LogDebug, "getVpnInterfaceName") << "interface name:" << name;
                                           return name;
                                       });
}

std::string VELHelperToolClient::createTemporaryPrivateKey()
{
    return waitForCommand<std::string>(*d, "createTemporaryPrivateKey", S::kCreateTemporaryPrivateKey, {},
                                       std::string(), [](const ValueList& reply) {
                                           // Records only that the reply came; the returned text
                                           // itself is kept out of the log.
                                           OM::Log(OM::LogDebug, "operator()_block_invoke")
                                               << "createTemporaryPrivateKey, completion";
                                           return reply[0].asString();
                                       });
}

// The certificate is sent as given; nothing is checked on this side, and false also covers a
// missing answer.
bool VELHelperToolClient::startUsingTemporaryPrivateKey(const std::string& certificate)
{
    return waitForBool(*d, "startUsingTemporaryPrivateKey", S::kStartUsingTemporaryPrivateKey, {Value(certificate)});
}

bool VELHelperToolClient::startVpnService()
{
    // Written before connecting, so a start that never gets an answer still leaves a trace. The
    // reply is logged at the same info level instead of the default debug.
    OM::Log(OM::LogInfo, "startVpnService") << "starting service component";
    return waitForBool(*d, "startVpnService", S::kStartVpnService, {}, OM::LogInfo);
}

bool VELHelperToolClient::setupNetwork(bool forVpn)
{
    return waitForBool(*d, "setupNetwork", S::kSetupNetwork, {Value(forVpn)}, OM::LogDebug, "setupNetworkWithReply");
}

bool VELHelperToolClient::setTelemetryListenerEndpoint(const OM::Xpc::Endpoint& endpoint)
{
    OM::Log(OM::LogInfo, "setTelemetryListenerEndpoint") << "set listener";
    return waitForBool(*d, "setTelemetryListenerEndpoint", S::kSetTelemetryListenerEndpoint, {Value(endpoint)});
}
