// omvpn-sdkclient: a small command-line client on the SDK's public API.
//
//   omvpn-sdkclient [options] command...
//
// It initialises the SDK (with the backend's address and CA bundle when
// given), runs the commands in order and prints every callback as one JSON
// line, each command's outcome as {"command": ..., "result": ...}, with
// {"error": text} when a wait for the engine ran out. It exits 0 when every
// command succeeded, 1 when one failed or a wait ran out (the later
// commands are not run), 2 on a usage error.
//
// Options:
//   --user-agent TEXT  --language CODE
//   --backend-url URL  --backend-ca FILE   (the engine's backend override)
//   --time-limit SECONDS                   each wait's bound (default 30)
// Commands:
//   sites               wait for the site list, print it
//   site ID|first       choose a site (first: the list's first) once the
//                       engine sent its site list
//   connect | disconnect
//   wait-status N       wait until the connection status is N
//   protocol N          choose a VPN protocol (once the engine told which
//                       it offers)
//   killswitch|tracking|browsing|automatic|startup on|off
//   status-request      ask the engine for the client status and wait for
//                       its completion
//   request JSON        send one JSON request as it stands through the SDK's
//                       private request call, as the product's window sends
//                       the settings the public API has no call for (launch
//                       at log-in, notifications, the protection log, ...);
//                       it succeeds when the engine took it
#include "sdk/OmVpn.h"
#include "sdk/OmVpnPrivate.h"
#include "sdk/client/SdkClientPrinter.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

struct Options {
    std::string userAgent, language, backendUrl, backendCa;
    bool hasUserAgent = false, hasLanguage = false, hasBackend = false;
    std::chrono::milliseconds limit{30000};
    std::vector<std::string> commands;
};

int usage(const std::string& why)
{
    std::fprintf(stderr, "omvpn-sdkclient: %s\n", why.c_str());
    std::fprintf(stderr, "usage: omvpn-sdkclient [--user-agent T] [--language L] [--backend-url U --backend-ca F] "
                         "[--time-limit S] command...\n");
    return 2;
}

// A CA bundle is a few kB; a file past this is none.
constexpr off_t kMaxCaBytes = 1 << 20;

// The whole of a regular file the user may read (the program runs with its
// user's file rights alone, whatever group it was installed with). Every
// failure is the same false: what the answer says of a path the user cannot
// read is what the user's own tools say, nothing of what lies there.
bool readWhole(const std::string& path, std::string& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxCaBytes;
    std::string text;
    char buffer[4096];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
        ok = text.size() <= static_cast<size_t>(kMaxCaBytes);
    }
    ::close(fd);
    if (ok)
        out = std::move(text);
    return ok;
}

// False (with the reason) on an option it cannot take.
bool parseOptions(int argc, char** argv, Options& options, std::string& why)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg.rfind("--", 0) != 0) {
            options.commands.assign(argv + i, argv + argc);
            return true;
        }
        if (!hasValue) {
            why = arg + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        if (arg == "--user-agent") {
            options.userAgent = value;
            options.hasUserAgent = true;
        } else if (arg == "--language") {
            options.language = value;
            options.hasLanguage = true;
        } else if (arg == "--backend-url") {
            options.backendUrl = value;
            options.hasBackend = true;
        } else if (arg == "--backend-ca") {
            if (!readWhole(value, options.backendCa)) {
                why = "cannot read " + value;
                return false;
            }
        } else if (arg == "--time-limit") {
            char* end = nullptr;
            const long seconds = std::strtol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || seconds <= 0 || seconds > 3600) {
                why = "--time-limit takes 1 to 3600 seconds";
                return false;
            }
            options.limit = std::chrono::seconds(seconds);
        } else {
            why = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

class Runner {
public:
    Runner(OmVpnSDK::OmVpn& sdk, SdkClientPrinter& printer, std::chrono::milliseconds limit)
        : m_sdk(sdk), m_printer(printer), m_limit(limit)
    {
    }

    // Runs the command at words[at] with its arguments and advances `at`
    // past them; false when it failed (usageError: it could not be read).
    bool run(const std::vector<std::string>& words, size_t& at, bool& usageError)
    {
        const std::string command = words[at++];
        auto argument = [&](std::string& out) {
            if (at >= words.size()) {
                usageError = true;
                return false;
            }
            out = words[at++];
            return true;
        };
        bool ok = false;
        json detail;
        std::string value;
        static const std::map<std::string, bool (OmVpnSDK::OmVpn::*)(bool)> toggles = {
            {"killswitch", &OmVpnSDK::OmVpn::setKillswitchEnabled},
            {"tracking", &OmVpnSDK::OmVpn::setTrackingProtectionEnabled},
            {"browsing", &OmVpnSDK::OmVpn::setBrowsingProtectionEnabled},
            {"automatic", &OmVpnSDK::OmVpn::setAutomaticSiteSelectionEnabled},
            {"startup", &OmVpnSDK::OmVpn::setConnectAtStartup},
        };
        std::string error;
        if (command == "sites") {
            ok = waitForSites(error);
            detail = sitesJson();
        } else if (command == "site") {
            if (!argument(value))
                return false;
            // The SDK takes only a site of the list the engine sends after
            // the start, in its own time: the choice waits for that list.
            if (waitForSites(error)) {
                const auto ids = siteIds();
                if (value == "first" && !ids.empty())
                    value = ids.front();
                ok = m_sdk.setCurrentSite(value.c_str());
                if (!ok && std::find(ids.begin(), ids.end(), value) == ids.end())
                    error = "no such site";
            }
            detail = value;
        } else if (command == "connect" || command == "disconnect") {
            ok = m_sdk.setVpnEnabled(command == "connect");
        } else if (command == "wait-status") {
            if (!argument(value))
                return false;
            const int wanted = std::atoi(value.c_str());
            ok = m_printer.waitFor([&] { return m_sdk.getVpnConnectionStatus() == wanted; }, m_limit);
            detail = m_sdk.getVpnConnectionStatus();
        } else if (command == "protocol") {
            if (!argument(value))
                return false;
            // The SDK takes only a protocol the engine offers, which it
            // learns with the engine's first status after the start.
            if (m_printer.waitFor([&] { return m_sdk.getNumberOfSupportedVpnProtocols() > 0; }, m_limit))
                ok = m_sdk.setVpnProtocol(static_cast<OmVpnSDK::VpnProtocol>(std::atoi(value.c_str())));
            else
                error = "the engine offered no protocols within " + limitText();
        } else if (toggles.count(command)) {
            if (!argument(value) || (value != "on" && value != "off")) {
                usageError = true;
                return false;
            }
            ok = (m_sdk.*toggles.at(command))(value == "on");
        } else if (command == "request") {
            if (!argument(value))
                return false;
            // Only a JSON object is a request; the engine would drop the rest.
            const json parsed = json::parse(value, nullptr, false);
            if (!parsed.is_object()) {
                usageError = true;
                return false;
            }
            detail = parsed;
            std::unique_ptr<OmVpnSDK::OmVpnIpcData> reply(OmVpnSDK::OmVpnPrivate::instance()->sendRequest(
                reinterpret_cast<const uint8_t*>(value.data()), value.size()));
            ok = reply && reply->isSuccess();
        } else if (command == "status-request") {
            const size_t before = m_printer.count("onRequestSucceeded") + m_printer.count("onRequestFailed");
            ok = m_sdk.requestStatusFromServer(&m_printer)
                 && m_printer.waitFor(
                     [&] { return m_printer.count("onRequestSucceeded") + m_printer.count("onRequestFailed") > before; },
                     m_limit)
                 && m_printer.count("onRequestFailed") == 0;
        } else {
            usageError = true;
            return false;
        }
        json line = {{"command", command}, {"result", ok}};
        if (!detail.is_null())
            line["detail"] = detail;
        if (!error.empty())
            line["error"] = error;
        m_printer.print(line.dump(-1, ' ', false, json::error_handler_t::replace));
        return ok;
    }

private:
    // Waits (at most the time limit) until the engine's site list holds a
    // site; the reason when it did not come.
    bool waitForSites(std::string& error)
    {
        if (m_printer.waitFor([&] { return !siteIds().empty(); }, m_limit))
            return true;
        error = "the engine sent no sites within " + limitText();
        return false;
    }
    std::string limitText() const
    {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_limit).count()) + " s";
    }
    std::vector<std::string> siteIds()
    {
        std::vector<std::string> ids;
        OmVpnSDK::SiteList* list = m_sdk.getAllSites();
        if (!list)
            return ids;
        for (size_t i = 0; i < list->numSites(); ++i)
            ids.push_back(list->getSiteAt(i)->getId());
        OmVpnSDK::OmVpn::freeSiteList(list);
        return ids;
    }
    json sitesJson()
    {
        json sites = json::array();
        OmVpnSDK::SiteList* list = m_sdk.getAllSites();
        if (!list)
            return sites;
        for (size_t i = 0; i < list->numSites(); ++i) {
            const OmVpnSDK::Site* site = list->getSiteAt(i);
            sites.push_back({{"id", site->getId()}, {"name", site->getDisplayNameLong()}});
        }
        OmVpnSDK::OmVpn::freeSiteList(list);
        return sites;
    }

    OmVpnSDK::OmVpn& m_sdk;
    SdkClientPrinter& m_printer;
    const std::chrono::milliseconds m_limit;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string why;
    if (!parseOptions(argc, argv, options, why))
        return usage(why);
    if (options.hasBackend != !options.backendCa.empty())
        return usage("--backend-url and --backend-ca go together");

    SdkClientPrinter printer;
    OmVpnSDK::OmVpn* sdk = OmVpnSDK::OmVpn::instance();
    sdk->registerStatusCallback(printer);
    sdk->registerErrorCallback(printer);
    sdk->registerBackendMessageCallback(printer);
    sdk->registerTelemetryCallback(printer);
    sdk->registerCaptivePortalDetectionCallback(printer);

    const bool initialized = sdk->initialize(options.hasUserAgent ? options.userAgent.c_str() : nullptr,
                                             options.hasLanguage ? options.language.c_str() : nullptr,
                                             options.hasBackend ? options.backendUrl.c_str() : nullptr,
                                             options.hasBackend ? options.backendCa.c_str() : nullptr);
    printer.print(json({{"command", "initialize"}, {"result", initialized},
                        {"detail", sdk->initializationErrorReason()}})
                      .dump());
    int code = initialized ? 0 : 1;
    for (size_t at = 0; code == 0 && at < options.commands.size();) {
        bool usageError = false;
        const std::string command = options.commands[at];
        const bool ok = Runner(*sdk, printer, options.limit).run(options.commands, at, usageError);
        if (usageError)
            code = usage("cannot run " + command + " with what follows it");
        else if (!ok)
            code = 1;
    }
    // Callbacks stop before the printer goes.
    sdk->uninitialize();
    sdk->unregisterStatusCallback(printer);
    sdk->unregisterErrorCallback(printer);
    sdk->unregisterBackendMessageCallback(printer);
    sdk->unregisterTelemetryCallback(printer);
    sdk->unregisterCaptivePortalDetectionCallback(printer);
    return code;
}
