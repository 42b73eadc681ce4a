// omvpn-fake-helper: stands in for the privileged helper in tests, serving
// the settings command on the helper's service name.
//
//   omvpn-fake-helper --service <name> --domain <settings domain>
//                     [--answer-false | --never-answer | --exit-mid-call]
//                     [--lifetime <seconds>]
//
// By default it does what the helper does with the command: sets the values
// and removes the keys of the any-user settings in one step, synchronises
// (up to ten attempts, 100 ms apart) and replies whether that succeeded.
// --answer-false replies false without writing; --never-answer holds every
// reply (never sent, never dropped); --exit-mid-call exits as soon as a
// command arrives, before answering. It prints "ready" once it listens and
// "call <n>" for each command it received; it runs until SIGTERM or SIGINT,
// or at most --lifetime seconds (default 120), so a forgotten one ends.
//
// It also answers the calls the engine makes when its first client
// initialises it: the helper's version (--version-text, default "1.0") with
// the helper's endpoint, the engine keychain's secret, and the telemetry
// listener hand-over. With --keychain-secret <s> --identity-p12 <file>
// --p12-password <pw> it first creates the product keychain (locked with
// the password derived from the secret) holding that identity, as the real
// helper does at installation; without a secret it answers an empty one.
// --print-writes prints "write <key>=<value>" for each text, number or byte
// value written (bytes as text on one line; the RID's value is not shown);
// --hold-engine-init never answers the keychain-secret call;
// --vpn-interface <name> is its answer to getVpnInterfaceName: (default
// empty: no tunnel runs); it prints "vpn interface name" for each such call;
// --log-level <n> sets the level of its log lines on standard output
// (default 5, so 6 adds the trace of each settings write, by keys only).
// --engine-uid <uid> serves that user besides root and its own (an engine
// run as its service user); --forward-telemetry <text> forwards, once the
// telemetry listener is handed over, the error line <text> and the fatal
// line "fatal " <text> to it, as the helper forwards its own error lines.
//
// It serves the helper's credential commands too (FakeHelperCredentials.h),
// over the keychains of --keychain-dir <dir>, or with --keychain-secret and
// no folder over the engine's own keychain files under OMVPN_ROOT; without
// --identity-p12 the product keychain then holds a fresh key pair and no
// certificate, as before the engine's first start. --credentials
// <serve|answer-false|never-answer|exit-mid-call> says how those commands
// are answered (default: as --answer-false/--never-answer/--exit-mid-call
// say, else serve). With --keychain-dir alone it needs no --domain and
// refuses settings writes.
#include "common/Log.h"
#include "common/OmVpnTelemetryClient.h"
#include "common/VELCustomization.h"
#include "common/VELKeyChain.h"
#include "common/VELSettingsKeys.h"
#include "helper/protocol/VELHelperToolProtocols.h"
#include "helper/protocol/VELHelperToolSettingsProtocol.h"
#include "tests/tools/fake_helper/FakeHelperCredentials.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/SystemKeychain.h"
#include "platform/prefs/Preferences.h"
#include "platform/xpc/XpcListener.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace OM::Xpc;

namespace {

enum class Mode { Apply, AnswerFalse, NeverAnswer, ExitMidCall };

struct Options {
    std::string service;
    std::string domain;
    Mode mode = Mode::Apply;
    int lifetimeSeconds = 120;
    std::string versionText = "1.0";
    std::string keychainSecret;
    std::string identityP12;
    std::string p12Password;
    bool printWrites = false;
    bool holdEngineInit = false;
    std::string vpnInterface;
    bool haveKeychainDir = false;
    bool credentialsGiven = false;
    fakehelper::CredentialsBehaviour credentials = fakehelper::CredentialsBehaviour::Serve;
    int engineUid = -1;
    std::string forwardTelemetry;
};

std::mutex gMutex;
std::vector<Reply> gHeld; // --never-answer: kept so that no error reaches the caller either
std::atomic<int> gCalls{0};

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--service" && hasValue)
            options.service = argv[++i];
        else if (arg == "--domain" && hasValue)
            options.domain = argv[++i];
        else if (arg == "--lifetime" && hasValue)
            options.lifetimeSeconds = std::atoi(argv[++i]);
        else if (arg == "--version-text" && hasValue)
            options.versionText = argv[++i];
        else if (arg == "--keychain-secret" && hasValue)
            options.keychainSecret = argv[++i];
        else if (arg == "--identity-p12" && hasValue)
            options.identityP12 = argv[++i];
        else if (arg == "--p12-password" && hasValue)
            options.p12Password = argv[++i];
        else if (arg == "--hold-engine-init")
            options.holdEngineInit = true;
        else if (arg == "--vpn-interface" && hasValue)
            options.vpnInterface = argv[++i];
        else if (arg == "--log-level" && hasValue)
            OM::Log::setLevel(std::atoi(argv[++i]));
        else if (arg == "--engine-uid" && hasValue)
            options.engineUid = std::atoi(argv[++i]);
        else if (arg == "--forward-telemetry" && hasValue)
            options.forwardTelemetry = argv[++i];
        else if (arg == "--print-writes")
            options.printWrites = true;
        else if (arg == "--answer-false")
            options.mode = Mode::AnswerFalse;
        else if (arg == "--never-answer")
            options.mode = Mode::NeverAnswer;
        else if (arg == "--exit-mid-call")
            options.mode = Mode::ExitMidCall;
        else if (arg == "--credentials" && hasValue) {
            if (!fakehelper::parseCredentialsBehaviour(argv[++i], options.credentials))
                return false;
            options.credentialsGiven = true;
        } else if (fakehelper::parseCredentialsOption(argc, argv, i))
            options.haveKeychainDir = true;
        else
            return false;
    }
    // The answer mode covers the credential commands too unless they have their own.
    if (!options.credentialsGiven) {
        static const std::pair<Mode, fakehelper::CredentialsBehaviour> kSame[] = {
            {Mode::Apply, fakehelper::CredentialsBehaviour::Serve},
            {Mode::AnswerFalse, fakehelper::CredentialsBehaviour::AnswerFalse},
            {Mode::NeverAnswer, fakehelper::CredentialsBehaviour::NeverAnswer},
            {Mode::ExitMidCall, fakehelper::CredentialsBehaviour::ExitMidCall},
        };
        for (const auto& [mode, behaviour] : kSame)
            if (options.mode == mode)
                options.credentials = behaviour;
    }
    // A helper for credential commands alone needs no settings domain.
    const bool domainOk = options.domain.empty() ? options.haveKeychainDir : OM::Preferences::isValidDomain(options.domain);
    return !options.service.empty() && domainOk && options.lifetimeSeconds > 0;
}

bool applySettings(const std::string& domain, const OM::Preferences::ValueMap& values,
                   const std::vector<std::string>& removals)
{
    OM::Preferences::setMultiple(values, removals, domain, OM::PrefScope::AnyUser);
    constexpr int kAttempts = 10;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (OM::Preferences::synchronize(domain, OM::PrefScope::AnyUser))
            return true;
        if (attempt < kAttempts) {
            OM::Log(OM::LogWarning, "writeSettings") << attempt << ". retry";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    OM::Log(OM::LogError, "writeSettings") << "Failed to synchronize";
    return false;
}

void handleWrite(const Options& options, Invocation& invocation)
{
    say("call " + std::to_string(++gCalls));
    switch (options.mode) {
    case Mode::ExitMidCall:
        _exit(3);
    case Mode::NeverAnswer: {
        std::lock_guard<std::mutex> lock(gMutex);
        gHeld.push_back(invocation.reply);
        return;
    }
    case Mode::AnswerFalse:
        invocation.reply({Value(false)});
        return;
    case Mode::Apply:
        break;
    }
    if (options.domain.empty()) {
        OM::Log(OM::LogError, "writeSettings") << "Refused: no settings domain";
        invocation.reply({Value(false)});
        return;
    }
    OM::Preferences::ValueMap values;
    std::vector<std::string> removals;
    std::string error;
    if (!VELHelperToolSettingsProtocol::decodeArguments(invocation.args[0].asMap(), invocation.args[1].asArray(),
                                                        values, removals, error)) {
        OM::Log(OM::LogError, "writeSettings") << "Refused: " << error;
        invocation.reply({Value(false)});
        return;
    }
    if (options.printWrites)
        for (const auto& [key, value] : values) {
            if (key == VELSettingsKeys::kRID) {
                say("write " + key + " (value not shown)");
            } else if (value.type() == OM::PrefType::String) {
                say("write " + key + "=" + value.toString());
            } else if (value.isNumber()) {
                say("write " + key + "=" + std::to_string(value.toInt64()));
            } else if (value.type() == OM::PrefType::Bytes) {
                // Stored replies are text; one line each.
                const auto bytes = value.toBytes();
                std::string text(bytes.begin(), bytes.end());
                for (char& c : text)
                    if (c == '\n' || c == '\r')
                        c = ' ';
                say("write " + key + "=" + text);
            }
        }
    // Keys only: the values include secrets such as the RID.
    std::string keys;
    for (const auto& entry : values)
        keys += (keys.empty() ? "" : ",") + entry.first;
    OM::Log(OM::LogTrace, "writeSettings") << "write:" << std::to_string(values.size()) << " keys (" << keys << ")"
                                           << " remove:" << invocation.args[1].describe();
    invocation.reply({Value(applySettings(options.domain, values, removals))});
}

// The product keychain with the given identity (or only a fresh key pair),
// and its secret in the system keychain, as installation leaves them.
bool makeProductKeychain(const Options& options)
{
    if (!loadCustomization()) {
        std::fprintf(stderr, "no customization data\n");
        return false;
    }
    std::vector<uint8_t> archive;
    if (!options.identityP12.empty()) {
        std::ifstream in(options.identityP12, std::ios::binary);
        archive.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (archive.empty()) {
            std::fprintf(stderr, "cannot read %s\n", options.identityP12.c_str());
            return false;
        }
    }
    VELKeyChain engineSide(false);
    VELKeyChain engineTemporary(true);
    if (!options.haveKeychainDir)
        fakehelper::setKeychainPaths(engineSide.productKeychainPath(), engineTemporary.productKeychainPath(),
                                     engineSide.systemKeychainPath());
    std::error_code ignored;
    for (const std::string& file : {engineSide.productKeychainPath(), engineSide.systemKeychainPath()})
        std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    const auto password = VELKeyChain::makeKeychainPassword(options.keychainSecret, getCustomizationValue("SupportFolder", ""));
    std::shared_ptr<OM::Keychain> keychain;
    if (OM::Keychain::create(engineSide.productKeychainPath(), password.data(), password.size(), keychain) != 0) {
        std::fprintf(stderr, "cannot create the product keychain\n");
        return false;
    }
    int added = 0;
    if (!archive.empty()) {
        added = keychain->importPkcs12(archive, options.p12Password, "OmVpn Client Certificate");
    } else {
        std::shared_ptr<EVP_PKEY> key(EVP_RSA_gen(2048), EVP_PKEY_free);
        added = !key ? -1
                     : keychain->addKey(key.get(), OM::KeychainKeyClass::Private, "client") != 0
                ? -1
                : keychain->addKey(key.get(), OM::KeychainKeyClass::Public, "client");
    }
    keychain->lock();
    std::shared_ptr<OM::Keychain> system;
    if (added != 0 || OM::SystemKeychain::openOrCreate(engineSide.systemKeychainPath(), system) != OM::errSecSuccess
        || system->addGenericPassword(getKeychainServiceName(), "OmVpn Access", "OmVpn Access",
                                      options.keychainSecret.data(), options.keychainSecret.size())
            != OM::errSecSuccess) {
        std::fprintf(stderr, "cannot create the product keychain\n");
        return false;
    }
    system->lock();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s --service <name> (--domain <domain> | --keychain-dir <dir>) "
                             "[--answer-false|--never-answer|--exit-mid-call] [--credentials <mode>] "
                             "[--lifetime <s>]\n",
                     argv[0]);
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before any thread starts, so only sigtimedwait below sees them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The keychain passwords derive from the customization's support folder.
    if (options.haveKeychainDir && !loadCustomization()) {
        std::fprintf(stderr, "no customization data\n");
        return 1;
    }
    if (!options.keychainSecret.empty() && !makeProductKeychain(options))
        return 1;
    std::string error;
    // The helper's own endpoint, which the engine receives at initialisation.
    auto endpointListener = Listener::anonymous(&error);
    if (!endpointListener) {
        std::fprintf(stderr, "cannot listen on an endpoint: %s\n", error.c_str());
        return 1;
    }
    endpointListener->setAcceptHook([](const std::shared_ptr<Connection>&) { return false; });
    endpointListener->resume();
    const Endpoint helperEndpoint = endpointListener->endpoint();
    auto listener = Listener::forService(options.service, &error);
    if (!listener) {
        std::fprintf(stderr, "cannot listen on %s: %s\n", options.service.c_str(), error.c_str());
        return 1;
    }
    const uid_t self = getuid();
    listener->setAcceptHook([&options, self, helperEndpoint](const std::shared_ptr<Connection>& connection) {
        // The real helper vets the client's signature; the stand-in at least
        // serves no other user than root and its own.
        const uid_t peer = connection->peer().uid();
        if (peer != 0 && peer != self && (options.engineUid < 0 || peer != static_cast<uid_t>(options.engineUid)))
            return false;
        ExportedObject object(VELHelperToolProtocolService());
        fakehelper::addCredentialsHandlers(object, options.credentials);
        object.on(VELHelperToolSelectors::kWriteSettings,
                  [&options](Invocation& invocation) { handleWrite(options, invocation); });
        object.on(VELHelperToolSelectors::kGetVersionAndEndpoint, [&options, helperEndpoint](Invocation& invocation) {
            invocation.reply({Value(options.versionText), Value(helperEndpoint)});
        });
        object.on(VELHelperToolSelectors::kInitWithCertificateForMigration, [&options](Invocation& invocation) {
            say("engine init");
            if (options.holdEngineInit) {
                std::lock_guard<std::mutex> lock(gMutex);
                gHeld.push_back(invocation.reply);
                return;
            }
            // The secret of the product keychain; no reinstallation needed.
            invocation.reply({Value(options.keychainSecret), Value(false)});
        });
        object.on(VELHelperToolSelectors::kGetVpnInterfaceName, [&options](Invocation& invocation) {
            say("vpn interface name");
            invocation.reply({Value(options.vpnInterface)});
        });
        object.on(VELHelperToolSelectors::kSetTelemetryListenerEndpoint, [&options](Invocation& invocation) {
            say("telemetry endpoint");
            invocation.reply({Value(true)});
            if (!options.forwardTelemetry.empty()) {
                OmVpnTelemetryClient::instance().setListenerEndpoint(invocation.args[0].asEndpoint());
                OmVpnTelemetryClient::instance().sendTelemetryError("fakeHelper", options.forwardTelemetry, false);
                OmVpnTelemetryClient::instance().sendTelemetryError("", "fatal " + options.forwardTelemetry, true);
            }
        });
        connection->setExportedObject(std::move(object));
        return true;
    });
    listener->resume();
    say("ready");

    timespec limit{options.lifetimeSeconds, 0};
    sigtimedwait(&stopSignals, nullptr, &limit);
    listener->invalidate();
    endpointListener->invalidate();
    _exit(0); // held replies and live connections end with the process
}
