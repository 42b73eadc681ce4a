/*
 * Controls launchd jobs through launchctl and works out where their plists lie. An object ties a
 * label to its plist path and launchd domain; the queries and launch() run launchctl afresh on
 * each call and judge by its exit code, with isRunning() also reading the output. launchPlist()
 * starts from a file alone: it reads the label, builds a temporary object and launches that. The
 * path functions only join strings and do not look at the disk.
 */
#include "helper/VELLaunchDaemon.h"

#include "common/Log.h"
#include "common/VELCustomization.h"
#include "platform/launchd/Launchctl.h"
#include "platform/launchd/PropertyList.h"
#include "platform/paths/OmPaths.h"

#include <utility>

namespace {

// For commands that change something, where a nonzero exit is an error. The queries log at debug
// level instead, since a nonzero exit there can simply mean "no".
OM::LogLevel levelFor(int exitCode)
{
    return exitCode == 0 ? OM::LogInfo : OM::LogError;
}

} // namespace

// A job in the system domain with its plist in the usual folder. The path is made from
// m_daemonName because `name` has been moved from by then, so m_daemonName must be declared before
// m_plistPath in the class.
VELLaunchDaemon::VELLaunchDaemon(std::string name, bool required)
    : m_daemonName(std::move(name)), m_plistPath(getLaunchDaemonPlistPath(m_daemonName)), m_domain("system"),
      m_required(required)
{
}

// For a plist elsewhere or another domain. The domain is put before the label with a slash, so
// "gui/501" gives the target "gui/501/<label>".
VELLaunchDaemon::VELLaunchDaemon(std::string name, bool required, std::string plistPath, std::string domain)
    : m_daemonName(std::move(name)), m_plistPath(std::move(plistPath)), m_domain(std::move(domain)),
      m_required(required)
{
}

bool VELLaunchDaemon::isRunning() const
{
    // "list" answers for root's own domain alone: a user's agent (the
    // analytics agent) is asked for in its gui domain.
    if (m_domain != "system") {
        const OM::LaunchctlResult result = OM::runLaunchctl({"print", m_domain + "/" + m_daemonName});
        OM::Log(OM::LogDebug, "isRunning") << "daemon:" << m_daemonName << ", print exit code:" << result.exitCode
                                           << ", op:" << result.output;
        // A loaded job without a process also exits with 0, so the pid line has to be there too.
        // The leading tab keeps a longer key that ends in "pid" from matching.
        return result.exitCode == 0 && result.output.find("\tpid = ") != std::string::npos;
    }
    const OM::LaunchctlResult result = OM::runLaunchctl({"list", m_daemonName});
    OM::Log(OM::LogDebug, "isRunning") << "daemon:" << m_daemonName << ", list exit code:" << result.exitCode
                                       << ", op:" << result.output;
    // "list" prints its keys in quotes and upper case, unlike "print" above, so the two searches
    // cannot be shared.
    return result.exitCode == 0 && result.output.find("\"PID\" = ") != std::string::npos;
}

// True when launchd knows the label in the system domain, with or without a running process. The
// plist file is not looked at.
bool VELLaunchDaemon::isInstalled() const
{
    const OM::LaunchctlResult result = OM::runLaunchctl({"print", "system/" + m_daemonName});
    OM::Log(OM::LogDebug, "isInstalled") << "daemon:" << m_daemonName << ", print exit code:" << result.exitCode
                                         << ", op:" << result.output;
    return result.exitCode == 0;
}

// Enables first, because launchd refuses to bootstrap a job that is marked disabled.
bool VELLaunchDaemon::launch() const
{
    const OM::LaunchctlResult enabled = OM::runLaunchctl({"enable", m_domain + "/" + m_daemonName});
    OM::Log(levelFor(enabled.exitCode), "enable") << "mDaemonName:" << m_daemonName
                                                  << ", enable exit code:" << enabled.exitCode;
    // The enable result is only logged: the bootstrap decides.
    const OM::LaunchctlResult booted = OM::runLaunchctl({"bootstrap", m_domain, m_plistPath});
    OM::Log(levelFor(booted.exitCode), "launch") << "plist:" << m_plistPath
                                                 << ", bootstrap exit code:" << booted.exitCode;
    return booted.exitCode == 0;
}

bool VELLaunchDaemon::unlaunchPlist(const std::string& plistPath, const std::string& domain)
{
    const OM::LaunchctlResult result = OM::runLaunchctl({"bootout", domain, plistPath});
    OM::Log(levelFor(result.exitCode), "unlaunchPlist") << "plistPath:" << plistPath
                                                        << ", bootout exit code:" << result.exitCode;
    return result.exitCode == 0;
}

// The label has to come from the file because "enable" addresses a job by label while "bootstrap"
// takes the path. Without a label no command is run.
bool VELLaunchDaemon::launchPlist(const std::string& plistPath, const std::string& domain)
{
    const std::string label = getLabelFromPlist(plistPath);
    if (label.empty())
        return false;
    return VELLaunchDaemon(label, false, plistPath, domain).launch();
}

// Removes the job from launchd by label; the plist file stays on disk. Failure shows only in the
// log.
void VELLaunchDaemon::removePlist(const std::string& label)
{
    const OM::LaunchctlResult result = OM::runLaunchctl({"remove", label});
    OM::Log(levelFor(result.exitCode), "removePlist") << "label:" << label
                                                      << ", remove exit code:" << result.exitCode;
}

// Returns an empty string alike for an unreadable file, a missing Label and a Label that is not a
// string, so callers need one check.
std::string getLabelFromPlist(const std::string& plistPath)
{
    OM::PlistValue plist;
    std::string error;
    const OM::PlistValue* label = nullptr;
    if (OM::PropertyList::readFile(plistPath, plist, error))
        label = plist.find("Label");
    if (!label || !label->is(OM::PlistValue::Type::String)) {
        OMLOG(OM::LogError) << "Plist:" << plistPath << " Label: could not be found.";
        return std::string();
    }
    OMLOG(OM::LogInfo) << "Plist:" << plistPath << " Label:" << label->asString();
    return label->asString();
}

std::string getLaunchDaemonPlistPath(const std::string& label)
{
    // Without this an empty label would give a path ending in "/.plist".
    if (label.empty())
        return std::string();
    return OmPaths::launchDaemonsFolder() + "/" + label + ".plist";
}

std::string getHelperToolPath(const std::string& name)
{
    return OmPaths::privilegedHelperToolsFolder() + "/" + name;
}

std::string getGuiAgentPlistPath()
{
    return OmPaths::launchAgentsFolder() + "/" + getDaemonPrefix() + ".gui.plist";
}

// Lies in the daemons folder, although the name says agent.
std::string getUninstallAgentPlistPath()
{
    return OmPaths::launchDaemonsFolder() + "/" + getDaemonPrefix() + ".uninstall.plist";
}

std::string getLaunchAgentPlistPath(const std::string& label)
{
    if (label.empty())
        return std::string();
    return OmPaths::launchAgentsFolder() + "/" + label + ".plist";
}

// Built from the configuration name between two fixed parts, not from getDaemonPrefix() as the two
// paths above.
std::string getIkeAgentPlistPath()
{
    return OmPaths::launchAgentsFolder() + "/com.ombrix.omvpn-ike-agent." + getConfigName() + ".macos.plist";
}
