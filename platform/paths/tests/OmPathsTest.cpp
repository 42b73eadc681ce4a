/*
 * Checks the folder, tool and socket paths OmPaths gives against literal strings. ScopedEnv sets
 * OMVPN_ROOT, the XDG variables and HOME for one scope, and the tests call OmPaths inside it, so
 * the answers must follow the environment as it stands at the call. kLocations pairs the fixed
 * locations with their path below the root, and one test walks that table under several prefixes.
 * The other tests cover paths that depend on the user, the session or a given name; some expect
 * another answer when run as root. The environment belongs to the whole process, so the tests
 * count on running one at a time.
 */
#include "platform/paths/OmPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace {

// Sets or clears environment variables for one test and restores them.
class ScopedEnv {
public:
    // Copies the old value before changing anything, because the pointer from getenv may no longer
    // be valid after setenv or unsetenv. A value of nullopt removes the variable, which is not the
    // same as setting it to an empty string.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Guards on the same variable may nest: they are destroyed in reverse order, so the outer one
    // restores last and the first value comes back.
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Kept as a pointer, so the name must outlive the guard; the tests pass string literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

struct Location {
    const char* name;
    // Functions that take an argument are wrapped in a lambda, so the table can call every
    // location alike.
    std::function<std::string()> get;
    const char* path; // below the root prefix
};

const Location kLocations[] = {
    {"makerSupportFolder", OmPaths::makerSupportFolder, "/var/lib/ombrix"},
    {"makerLogFolder", OmPaths::makerLogFolder, "/var/log/ombrix"},
    {"omvpnFolder", OmPaths::omvpnFolder, "/var/lib/omvpn"},
    {"serviceUserFolder", [] { return OmPaths::serviceUserFolder("_omvpn_production"); },
     "/var/lib/omvpn/_omvpn_production"},
    {"launchDaemonsFolder", OmPaths::launchDaemonsFolder, "/etc/ombrix/launchd/daemons"},
    {"launchAgentsFolder", OmPaths::launchAgentsFolder, "/etc/ombrix/launchd/agents"},
    {"privilegedHelperToolsFolder", OmPaths::privilegedHelperToolsFolder, "/usr/libexec/ombrix"},
    {"launchdProgram", OmPaths::launchdProgram, "/usr/sbin/omvpn-launchd"},
    {"launchctlTool", OmPaths::launchctlTool, "/usr/sbin/omvpn-launchctl"},
    {"appBundle", OmPaths::appBundle, "/opt/ombrix/Tavelo.app"},
    {"appExecutables", OmPaths::appExecutables, "/opt/ombrix/Tavelo.app/Contents/MacOS"},
    {"appResources", OmPaths::appResources, "/opt/ombrix/Tavelo.app/Contents/Resources"},
    {"desktopApplicationsFolder", OmPaths::desktopApplicationsFolder, "/usr/share/applications"},
    {"desktopAutostartFolder", OmPaths::desktopAutostartFolder, "/etc/xdg/autostart"},
    {"hicolorIconsFolder", OmPaths::hicolorIconsFolder, "/usr/share/icons/hicolor"},
    {"appFrameworks", OmPaths::appFrameworks, "/opt/ombrix/Tavelo.app/Contents/Frameworks"},
    {"appPlugIns", OmPaths::appPlugIns, "/opt/ombrix/Tavelo.app/Contents/PlugIns"},
    {"preferencesAnyUser", OmPaths::preferencesAnyUser, "/var/lib/ombrix/preferences"},
    {"sharedLockFolder", OmPaths::sharedLockFolder, "/var/lib/ombrix/locks"},
    {"runFolder", OmPaths::runFolder, "/run/ombrix"},
    {"serviceSocket", [] { return OmPaths::serviceSocket("omvpn-service.production"); },
     "/run/ombrix/omvpn-service.production.sock"},
};

TEST(OmPaths, LocationsFollowTheRootPrefix)
{
    // Each prefix form must give the same tree: unset and "/" are the host's
    // real folders, trailing slashes are ignored.
    const struct {
        std::optional<std::string> env;
        // Both what root() must return and what stands before each table path: "/tmp/omroot//"
        // gives "/tmp/omroot", so runFolder becomes "/tmp/omroot/run/ombrix".
        std::string prefix;
    } roots[] = {
        {std::nullopt, ""},
        {"/", ""},
        {"/tmp/omroot", "/tmp/omroot"},
        {"/tmp/omroot//", "/tmp/omroot"},
    };
    for (const auto& r : roots) {
        // Undone at the end of each pass, so no row sees the prefix of the one before. The table's
        // functions must be called while it is alive.
        ScopedEnv env("OMVPN_ROOT", r.env);
        EXPECT_EQ(OmPaths::root(), r.prefix);
        for (const auto& location : kLocations)
            EXPECT_EQ(location.get(), r.prefix + location.path) << location.name << " root=" << r.env.value_or("<unset>");
    }
}

TEST(OmPaths, RelativeRootIsTakenFromTheWorkingFolder)
{
    ScopedEnv env("OMVPN_ROOT", std::string("relroot"));
    char cwd[4096];
    // ASSERT and not EXPECT, since cwd holds no usable text if getcwd fails.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(OmPaths::root(), std::string(cwd) + "/relroot");
    EXPECT_EQ(OmPaths::runFolder(), std::string(cwd) + "/relroot/run/ombrix");
}

TEST(OmPaths, CurrentUserPreferencesFollowXdgAndHome)
{
    ScopedEnv rootEnv("OMVPN_ROOT", std::string("/tmp/r"));
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::string("/home/u/cfg/"));
        // The root prefix goes in front even of an absolute XDG folder, and the folder's trailing
        // slash must not leave a double one.
        EXPECT_EQ(OmPaths::preferencesCurrentUser(), "/tmp/r/home/u/cfg/ombrix");
    }
    {
        // A relative XDG value is not a valid base folder and is ignored.
        ScopedEnv xdg("XDG_CONFIG_HOME", std::string("cfg"));
        ScopedEnv home("HOME", std::string("/home/u"));
        EXPECT_EQ(OmPaths::preferencesCurrentUser(), "/tmp/r/home/u/.config/ombrix");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        // Without HOME the account database gives the folder.
        std::string prefs = OmPaths::preferencesCurrentUser();
        // The home folder depends on the account running the test, so only the prefix and the
        // folder names are checked. rfind with position 0 can match only at the start, which makes
        // it a starts-with test.
        EXPECT_EQ(prefs.rfind("/tmp/r/", 0), 0u) << prefs;
        EXPECT_NE(prefs.find("/.config/ombrix"), std::string::npos) << prefs;
    }
}

TEST(OmPaths, UserSupportFolderOfRootIsTheSharedOne)
{
    ScopedEnv rootEnv("OMVPN_ROOT", std::string("/tmp/r"));
    ScopedEnv dataHome("XDG_DATA_HOME", std::string("/home/u/data"));
    // The right answer depends on who runs the test: root shares makerSupportFolder, here
    // "/tmp/r/var/lib/ombrix", while another user gets a folder under XDG_DATA_HOME.
    if (geteuid() == 0)
        EXPECT_EQ(OmPaths::userMakerSupportFolder(), OmPaths::makerSupportFolder());
    else
        EXPECT_EQ(OmPaths::userMakerSupportFolder(), "/tmp/r/home/u/data/ombrix");
}

// A user's own programs log where that user alone writes; root's log with
// the system's.
TEST(OmPaths, UserLogFolderFollowsXdgStateHomeExceptForRoot)
{
    ScopedEnv rootEnv("OMVPN_ROOT", std::string("/tmp/r"));
    ScopedEnv stateHome("XDG_STATE_HOME", std::string("/home/u/state/"));
    if (geteuid() == 0) {
        EXPECT_EQ(OmPaths::userLogFolder(), OmPaths::makerLogFolder());
        return;
    }
    EXPECT_EQ(OmPaths::userLogFolder(), "/tmp/r/home/u/state/ombrix/log");
    // Hides the value set above until the test ends. A relative folder is passed over, and the
    // path is built from HOME and .local/state.
    ScopedEnv relative("XDG_STATE_HOME", std::string("state"));
    ScopedEnv home("HOME", std::string("/home/u"));
    EXPECT_EQ(OmPaths::userLogFolder(), "/tmp/r/home/u/.local/state/ombrix/log");
}

// Root keeps a keychain of its own like any user, unlike its support folder.
TEST(OmPaths, UserKeychainsFolderFollowsXdgDataHomeForEveryUser)
{
    ScopedEnv rootEnv("OMVPN_ROOT", std::string("/tmp/r"));
    {
        ScopedEnv dataHome("XDG_DATA_HOME", std::string("/home/u/data/"));
        // The keychains sit directly in the data folder, without the "ombrix" level that
        // userMakerSupportFolder adds.
        EXPECT_EQ(OmPaths::userKeychainsFolder(), "/tmp/r/home/u/data/keychains");
    }
    {
        ScopedEnv dataHome("XDG_DATA_HOME", std::string("data"));
        ScopedEnv home("HOME", std::string("/home/u"));
        EXPECT_EQ(OmPaths::userKeychainsFolder(), "/tmp/r/home/u/.local/share/keychains");
    }
}

TEST(OmPaths, ServiceSocketRefusesNamesThatLeaveTheRunFolder)
{
    ScopedEnv rootEnv("OMVPN_ROOT", std::nullopt);
    const char* refused[] = {"", ".", "..", "../etc/passwd", "a/b"};
    for (const char* name : refused)
        EXPECT_EQ(OmPaths::serviceSocket(name), "") << name;
    // The length is given because a plain literal would end at the NUL, and the name tested would
    // be just "a".
    EXPECT_EQ(OmPaths::serviceSocket(std::string("a\0b", 3)), "");
    // The dots are refused only as the whole names "." and ".."; a longer name that begins with
    // them stays inside the run folder.
    EXPECT_EQ(OmPaths::serviceSocket("..hidden"), "/run/ombrix/..hidden.sock");
}

TEST(OmPaths, UserRunFolderFollowsXdgRuntimeDir)
{
    ScopedEnv rootEnv("OMVPN_ROOT", std::string("/tmp/r"));
    // For user 1000 this is "/tmp/r/run/user/1000/ombrix".
    const std::string byUid = "/tmp/r/run/user/" + std::to_string(geteuid()) + "/ombrix";
    const struct {
        std::optional<std::string> runtimeDir;
        std::string folder;
    } rows[] = {
        {std::string("/run/user/1000/"), "/tmp/r/run/user/1000/ombrix"},
        {std::string("/custom/rt"), "/tmp/r/custom/rt/ombrix"},
        // Unset or relative: the session manager's usual folder of this user.
        {std::nullopt, byUid},
        {std::string("rt"), byUid},
    };
    for (const auto& row : rows) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", row.runtimeDir);
        EXPECT_EQ(OmPaths::userRunFolder(), row.folder) << row.runtimeDir.value_or("<unset>");
        EXPECT_EQ(OmPaths::userServiceSocket("omvpn-upstream.production"), row.folder + "/omvpn-upstream.production.sock");
    }
    for (const char* name : {"", ".", "..", "../x", "a/b"}) {
        EXPECT_EQ(OmPaths::userServiceSocket(name), "") << name;
        // An id other than our own takes the way that does not look at XDG_RUNTIME_DIR, so the
        // refusal is checked there too.
        EXPECT_EQ(OmPaths::userServiceSocket(name, geteuid() + 1), "") << name;
    }
}

TEST(OmPaths, AnotherUsersRunFolderIsTheirSessionFolder)
{
    ScopedEnv rootEnv("OMVPN_ROOT", std::string("/tmp/r"));
    // Our own XDG_RUNTIME_DIR says nothing about another user's folder.
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::string("/custom/rt"));
    // Any id but our own will do; the second number is for a test run as user 4242.
    const uid_t other = geteuid() == 4242 ? 4343 : 4242;
    EXPECT_EQ(OmPaths::userServiceSocket("omvpn-upstream.production", other),
              "/tmp/r/run/user/" + std::to_string(other) + "/ombrix/omvpn-upstream.production.sock");
    // Giving our own id must lead to the same folder as giving none, so XDG_RUNTIME_DIR counts
    // again.
    EXPECT_EQ(OmPaths::userRunFolder(geteuid()), "/tmp/r/custom/rt/ombrix");
}

TEST(OmPaths, JoinSkipsEmptyComponent)
{
    // An empty component adds no trailing slash, and a base that already ends in a slash gets no
    // second one.
    EXPECT_EQ(OmPaths::join("/var/lib/ombrix", ""), "/var/lib/ombrix");
    EXPECT_EQ(OmPaths::join("/var/lib/ombrix", "Tavelo"), "/var/lib/ombrix/Tavelo");
    EXPECT_EQ(OmPaths::join("/var/lib/ombrix/", "Tavelo"), "/var/lib/ombrix/Tavelo");
}

} // namespace
