// VELLaunchDaemon: one job of the job supervisor, as the helper installs,
// checks and removes it, and the paths of the property lists it writes.
//
// Every operation asks the supervisor afresh through its tool
// (OM::runLaunchctl) and waits, bounded, for the tool's exit code and
// output; nothing is cached. A job record lives for one call. The
// operations are plain blocking calls, safe from any thread.
#pragma once

#include <sys/types.h>

#include <string>

class VELLaunchDaemon {
public:
    // Domain "system", property list getLaunchDaemonPlistPath(name).
    VELLaunchDaemon(std::string name, bool required);
    VELLaunchDaemon(std::string name, bool required, std::string plistPath, std::string domain);

    const std::string& mDaemonName() const { return m_daemonName; }
    const std::string& mPlistPath() const { return m_plistPath; }
    const std::string& mDomain() const { return m_domain; }
    bool mRequired() const { return m_required; }

    // "list" of the job: its code is 0 and the output holds a `"PID" = ` line.
    // A job of a gui domain (which "list" does not answer for): "print" of
    // it shows a pid.
    bool isRunning() const;
    // "print" system/<name>: its code is 0 (the job's own domain is not asked).
    bool isInstalled() const;
    // "enable" <domain>/<name> (logged only), then "bootstrap" <domain>
    // <plist>, whose code decides.
    bool launch() const;

    // "bootout" <domain> <plist>; true when its code is 0.
    static bool unlaunchPlist(const std::string& plistPath, const std::string& domain);
    // The label of the list, then launch() of a job that is not required;
    // false without running the tool when the list has no label.
    static bool launchPlist(const std::string& plistPath, const std::string& domain);
    // "remove" <label>, logged.
    static void removePlist(const std::string& label);

private:
    std::string m_daemonName;
    std::string m_plistPath;
    std::string m_domain;
    bool m_required = false;
};

// The "Label" of a property list; "" (logged) when the file cannot be read,
// is no dictionary or has no text label.
std::string getLabelFromPlist(const std::string& plistPath);

// Paths of the property lists (below the daemons and agents folders) and of
// the privileged helper tools.
std::string getLaunchDaemonPlistPath(const std::string& label); // "" for ""
std::string getLaunchAgentPlistPath(const std::string& label);  // "" for ""
std::string getHelperToolPath(const std::string& name);
std::string getGuiAgentPlistPath();
std::string getUninstallAgentPlistPath();
std::string getIkeAgentPlistPath();

// The console user: false (with the warning "Unable to get current user")
// when there is none; an empty name for the login screen's user
// ("loginwindow"). uid and gid are set whenever a user is found.
bool getCurrentUser(std::string& name, uid_t& uid, gid_t& gid);
// The name rule alone: the login screen's user is nobody.
std::string consoleUserName(const std::string& sessionUser);

// Sets the settings domain's "Language" for every user once: left alone
// when present, else the first supported language the console user (uid)
// prefers, else "en".
void VelPreferredLanguageForUidFromSupportedLanguages(uid_t uid);
