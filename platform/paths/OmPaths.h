// OmPaths: every absolute path the system uses, in one place.
//
// All locations live below a root prefix taken from the environment variable
// OMVPN_ROOT (default "/"), so tests, the demo and CI run in a temporary tree
// and never write to the host's real system folders. The prefix is read on
// every call, so a test that sets OMVPN_ROOT sees its own tree at once. A
// set-id process takes it only where only root can have made the tree
// (InstallationVariables).
//
// File names and folder names inside these locations are chosen by the
// callers; this module only knows where the folders are.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class OmPaths {
public:
    // "NAME=value" for the variables that choose which installation a process
    // acts on (OMVPN_ROOT, OMVPN_SIGNING_ANCHOR), as set, not empty and taken
    // by this process (InstallationVariables): what a program started through
    // a tool that may clear the environment must be handed so it acts on the
    // same installation.
    static std::vector<std::string> installationEnvironment();

    // The root prefix without a trailing slash: "" for "/", otherwise an
    // absolute path (a relative OMVPN_ROOT is taken from the working folder).
    static std::string root();

    // `absolutePath` (which must begin with "/") below the root prefix.
    static std::string underRoot(const std::string& absolutePath);

    // The maker's folder for product data shared by all users
    // (/var/lib/ombrix); a product's support folder is a child of it.
    static std::string makerSupportFolder();
    // The maker's folder for product data of the current user
    // ($XDG_DATA_HOME/ombrix, default ~/.local/share/ombrix). For root it is
    // the shared folder, so root's own data and the system's are one.
    static std::string userMakerSupportFolder();
    // The current user's keychains ($XDG_DATA_HOME/keychains, default
    // ~/.local/share/keychains), for root as for any other user.
    static std::string userKeychainsFolder();
    // The maker's log folder (/var/log/ombrix).
    static std::string makerLogFolder();
    // The log folder of the current user's own programs (the per-user
    // agents): $XDG_STATE_HOME/ombrix/log, default ~/.local/state/ombrix/log,
    // which only that user writes. For root it is the maker's log folder.
    static std::string userLogFolder();
    // That folder for the user whose home is `home` when their environment
    // names no state folder (how root finds another user's logs: it knows
    // the home, not the environment). Taken as it stands, like the home.
    static std::string defaultUserLogFolder(const std::string& home);

    // Folder of the service users' homes and of the installed frameworks
    // (/var/lib/omvpn); `serviceUserFolder` is one user's folder in it.
    static std::string omvpnFolder();
    static std::string serviceUserFolder(const std::string& userName);

    // Folder of the users' home folders (/home).
    static std::string homesFolder();

    // Property lists of supervised jobs.
    static std::string launchDaemonsFolder();
    static std::string launchAgentsFolder();
    // Privileged helper tools (/usr/libexec/ombrix).
    static std::string privilegedHelperToolsFolder();
    // The job supervisor and the tool that asks it to load, list and stop
    // jobs (/usr/sbin/omvpn-launchd, /usr/sbin/omvpn-launchctl).
    static std::string launchdProgram();
    static std::string launchctlTool();

    // The application bundle (/opt/ombrix/Tavelo.app) and its inner folders.
    static std::string applicationsFolder();
    static std::string appBundle();
    static std::string appContents();
    static std::string appExecutables();   // Contents/MacOS
    static std::string appResources();     // Contents/Resources
    static std::string appFrameworks();    // Contents/Frameworks
    static std::string appPlugIns();       // Contents/PlugIns

    // What every user's desktop reads (the XDG locations of the system):
    // the applications menu's entries (/usr/share/applications), the
    // entries started at log-in (/etc/xdg/autostart) and the icon theme
    // every desktop falls back to (/usr/share/icons/hicolor).
    static std::string desktopApplicationsFolder();
    static std::string desktopAutostartFolder();
    static std::string hicolorIconsFolder();

    // Preference files: shared by all users, and of the current user
    // ($XDG_CONFIG_HOME/ombrix, default ~/.config/ombrix).
    static std::string preferencesAnyUser();
    static std::string preferencesCurrentUser();

    // Folder of the product's programs' machine-wide lock
    // (/var/lib/ombrix/locks): root's and the product's group's, made by
    // the set-up; nobody else may enter it.
    static std::string sharedLockFolder();

    // Root-owned folder of the named services' sockets (/run/ombrix) and the
    // socket of one service. A service name that is empty, "." or "..", or
    // holds a "/" or a NUL, gives "": it must never reach another folder.
    static std::string runFolder();
    static std::string serviceSocket(const std::string& serviceName);
    // Run folder of the current user's agents ($XDG_RUNTIME_DIR/ombrix,
    // default /run/user/<uid>/ombrix) and the socket of one agent there; the
    // same rules for the name as serviceSocket.
    static std::string userRunFolder();
    static std::string userServiceSocket(const std::string& serviceName);
    // The same for the agents of another user (root reaching the console
    // user's agent): that user's session folder, /run/user/<uid>/ombrix; for
    // the current user the folder above.
    static std::string userRunFolder(uid_t uid);
    static std::string userServiceSocket(const std::string& serviceName, uid_t uid);

    // `folder` + "/" + `component`; an empty component leaves the folder as
    // it is, like appending an empty path component.
    static std::string join(const std::string& folder, const std::string& component);

private:
    static std::string userHome();
};
