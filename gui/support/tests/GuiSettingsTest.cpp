// The client's read-only view of the system settings, with the store written
// the way the engine side leaves it: by another process (python3 writing the
// store's JSON file), never by the client. Also the User-Agent built from
// the os-release file below the root prefix, the custom CA bundle, the
// generated-GUID flag and a delegate write another process reads.
#include "common/SettingsManager.h"
#include "common/SettingsSecrets.h"
#include "common/VELMachineGuid.h"
#include "common/VELSettingsDelegate.h"
#include "common/VELCustomization.h"
#include "platform/prefs/Preferences.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Merges typed entries (key, type, value as JSON) into a domain file and
// replaces it in one rename, as a writer in another process does.
const char kPythonWriter[] = R"(
import json, os, sys, tempfile
path = sys.argv[1]
try:
    with open(path) as f:
        store = json.load(f)
except FileNotFoundError:
    store = {}
args = sys.argv[2:]
for key, kind, value in zip(args[0::3], args[1::3], args[2::3]):
    store[key] = {"type": kind, "value": json.loads(value)}
os.makedirs(os.path.dirname(path), exist_ok=True)
fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path))
with os.fdopen(fd, "w") as f:
    json.dump(store, f)
os.chmod(tmp, 0o644)
os.replace(tmp, path)
)";

// One setting as it is handed to the python writer: three consecutive arguments, which the script
// stores under the key as a type and a value.
struct Entry {
    std::string key;
    // The type tag goes into the store as given and the script doesn't compare it with the value,
    // so a test chooses both. The pair "integer" and "3" is stored as {"type": "integer", "value":
    // 3}.
    std::string type;
    // JSON text, because the script runs it through json.loads. A text value therefore carries its
    // own quotes: "\"de\"" is stored as the text de, while "2" becomes the number 2.
    std::string json;
};

// Gives each test a temporary root, a settings domain of its own and a process marked read-only. A
// test first calls writeFromPython() to fill the store and then opens the instance with
// initializeReadOnly(); later calls to writeFromPython() change the file beneath the open
// instance.
class GuiSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The preferences and the manager keep state for the whole process, so both are reset
        // before the customization, the read-only mark and the GUID provider are put in place. A
        // test that resets the manager itself has to repeat those steps before it opens an
        // instance.
        OM::Preferences::resetProcessState();
        SettingsManager::resetForTesting();
        // The call is virtual and runs after construction, so a derived fixture's map is the one
        // installed here.
        installCustomizationMapForTesting(customization());
        // As the client's start-up does.
        SettingsManager::setReadOnlyProcess();
        // A fixed GUID, reported as not generated, keeps the RID independent of the machine that
        // runs the test. GeneratedGuidIsRememberedForTheProcess swaps in the real provider.
        SettingsManager::setMachineGuidProvider([](bool, bool& generated) {
            generated = false;
            return std::string("4C4C4544-0042-3510-8052-B4C04F4E3132");
        });
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the temporary root still exists while the
        // process-wide state is dropped.
        SettingsManager::resetForTesting();
        clearCustomizationForTesting();
        OM::Preferences::resetProcessState();
    }
    // BundleId is the same domain that storePath() uses, which makes the manager read the very
    // file that python writes.
    virtual CustomizationMap customization() { return {{"BundleId", m_domain}, {"Version", "3.1.0.7"}}; }

    // The machine-wide scope: what the tests write here is what the client's instance reads back.
    std::string storePath() const { return OM::Preferences::domainPath(m_domain, OM::PrefScope::AnyUser); }

    // Merges the entries into the store, so keys from earlier calls stay unless they are named
    // again. A failed assertion in here returns from this helper only.
    void writeFromPython(const std::vector<Entry>& entries)
    {
        // With -c, python's sys.argv[0] is "-c" itself, so the store's path arrives as sys.argv[1]
        // and the entries start at sys.argv[2]. Two entries make ten arguments in all: these four
        // and twice three.
        std::vector<std::string> argv{"/usr/bin/python3", "-c", kPythonWriter, storePath()};
        for (const Entry& entry : entries)
            argv.insert(argv.end(), {entry.key, entry.type, entry.json});
        const auto result = testsupport::run(argv, std::string());
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    // Declared first, so it is built before the log recorder and removed after it.
    testsupport::TempRoot m_root{"omvpn-gui-settings", testsupport::TempRoot::UserConfig::Inside};
    // The process id keeps the domains of test processes running at the same time apart.
    const std::string m_domain = "com.example.gui-settings-" + std::to_string(::getpid());
    testsupport::LogRecorder m_log;
};

// The stored type decides how a value is read. Text is true only when it is exactly "true", so
// "TRUE" and "1" read as false, while a number is true when it isn't zero.
TEST_F(GuiSettingsTest, BooleansWrittenByAnotherProcessReadByTheirStoredForm)
{
    writeFromPython({{"TextTrue", "string", "\"true\""},
                     {"TextCaps", "string", "\"TRUE\""},
                     {"TextOne", "string", "\"1\""},
                     {"NumberTwo", "integer", "2"},
                     {"NumberZero", "integer", "0"},
                     {"FlagTrue", "boolean", "true"},
                     {"FlagFalse", "boolean", "false"},
                     {"List", "stringlist", "[\"a\"]"}});
    SettingsManager* settings = SettingsManager::initializeReadOnly();
    ASSERT_TRUE(settings->isReadOnly());
    const struct {
        const char* key;
        // For the stored booleans, numbers and texts this is the opposite of the expected value,
        // so falling back to the default would fail the row. Only the missing key and the list
        // expect the default itself.
        bool defaultValue;
        bool expected;
    } rows[] = {
        {"TextTrue", false, true},   {"TextCaps", true, false},   {"TextOne", true, false},
        {"NumberTwo", false, true},  {"NumberZero", true, false}, {"FlagTrue", false, true},
        {"FlagFalse", true, false},  {"Missing", true, true},     {"Missing", false, false},
        {"List", true, true}, // neither boolean, number nor text: the default
    };
    for (const auto& row : rows)
        EXPECT_EQ(settings->getBoolValue(row.key, row.defaultValue), row.expected)
            << row.key << " default " << row.defaultValue;
}

// The result key alone decides whether an installation is found; the time is an optional extra.
// With only a time stored, the call returns false and doesn't hand out even that time.
TEST_F(GuiSettingsTest, InstallationResultsWrittenByAnotherProcess)
{
    writeFromPython({{"inst_res_both", "integer", "3"},
                     {"inst_time_both", "integer", "1700000000"},
                     {"inst_res_resultOnly", "integer", "-2"},
                     {"inst_time_timeOnly", "integer", "1600000000"}});
    SettingsManager* settings = SettingsManager::initializeReadOnly();
    const struct {
        // The suffix of both keys: "both" is looked up as inst_res_both and inst_time_both.
        const char* id;
        bool found;
        int32_t result; // 77 and 88: left untouched
        int32_t time;
    } rows[] = {
        {"both", true, 3, 1700000000},
        {"resultOnly", true, -2, 88},
        {"timeOnly", false, 77, 88},
        {"missing", false, 77, 88},
    };
    for (const auto& row : rows) {
        // Set anew for each row, so a value left from the row before can't pass for one that was
        // read or left untouched.
        int32_t result = 77;
        int32_t time = 88;
        EXPECT_EQ(settings->getInstallationResult(row.id, result, time), row.found) << row.id;
        EXPECT_EQ(result, row.result) << row.id;
        EXPECT_EQ(time, row.time) << row.id;
    }
}

TEST_F(GuiSettingsTest, AcceptLanguageFollowsAnotherProcessOnlyOnAForcedRefresh)
{
    writeFromPython({{"Language", "string", "\"de\""}});
    SettingsManager* settings = SettingsManager::initializeReadOnly();
    // The first call builds the header from the stored language and keeps it. The stored language
    // comes first with q=1.0 and English follows with q=0.5.
    EXPECT_EQ(settings->getAcceptLanguage(), "de;q=1.0, en;q=0.5");

    writeFromPython({{"Language", "string", "\"pt_BR\""}});
    EXPECT_EQ(settings->getAcceptLanguage(), "de;q=1.0, en;q=0.5") << "kept until a forced refresh";
    // The forced call reads the store again and turns the underscore of pt_BR into the hyphen the
    // header uses.
    EXPECT_EQ(settings->getAcceptLanguage(true), "pt-BR;q=1.0, en;q=0.5");
    // The refreshed header has replaced the kept one, so a plain call now returns it too.
    EXPECT_EQ(settings->getAcceptLanguage(), "pt-BR;q=1.0, en;q=0.5");

    // A client's language with a line break never reaches the header.
    writeFromPython({{"Language", "string", "\"de\\r\\nX-Injected: 1\""}});
    // The writer's json.loads turns the escapes into a real carriage return and line feed. The
    // whole language is then dropped, not just the part after the break, and "en" takes its place,
    // which is why English appears twice.
    EXPECT_EQ(settings->getAcceptLanguage(true), "en;q=1.0, en;q=0.5");
}

TEST_F(GuiSettingsTest, RefusedWriteLeavesTheStoreAsItWas)
{
    writeFromPython({{"DefaultSite", "string", "\"site-7\""}});
    SettingsManager* settings = SettingsManager::initializeReadOnly();
    const std::string before = readFile(storePath());
    // Without this check a missing store would read as empty both before and after, and the last
    // comparison would prove nothing.
    ASSERT_FALSE(before.empty());

    // One key that exists and one that doesn't, since changing a value and adding one must both be
    // refused.
    settings->setStringValue("DefaultSite", "site-9");
    settings->setStringValue("NewKey", "x");
    EXPECT_TRUE(m_log.contains(OM::LogError, "Failure! Attempt to write settings in readonly mode: DefaultSite"));
    EXPECT_TRUE(m_log.contains(OM::LogError, "Failure! Attempt to write settings in readonly mode: NewKey"));
    // Reading back through the same instance shows that the refused values weren't kept in memory
    // either.
    EXPECT_EQ(settings->getStringValue("DefaultSite", ""), "site-7");
    EXPECT_EQ(settings->getStringValue("NewKey", "default"), "default");
    EXPECT_FALSE(settings->isPresent("NewKey"));
    EXPECT_EQ(readFile(storePath()), before);
}

// Adds the build's own values, which the getters fall back on while the store has no entry: the
// update URL, the channel name and the support folder's name.
class NamedSettingsTest : public GuiSettingsTest {
protected:
    CustomizationMap customization() override
    {
        return {{"BundleId", m_domain}, {"UpdateUrl", "https://updates.example/check"},
                {"Lumo2UpdateChannelName", "stable"}, {"SupportFolder", "Tavelo"}};
    }
};

// Each named setting gives its default on an empty store and what another
// process stored once it is there.
TEST_F(NamedSettingsTest, DefaultsThenStoredValues)
{
    using Get = std::function<std::string(const SettingsManager&)>;
    // Turns a boolean into text, so boolean and string getters share one table.
    const auto flag = [](bool value) { return std::string(value ? "yes" : "no"); };
    const struct {
        const char* name;
        Get get;
        // The entry this getter reads, with a value that gives a different answer from the empty
        // store. The types vary on purpose: the integer 0 and the text "false" also switch a
        // setting off.
        Entry stored;
        // The answer with nothing stored: a built-in default, the customization's value or, for
        // the https override, the true passed in by the row.
        std::string empty;
        std::string after;
    } rows[] = {
        {"route check", [&](const SettingsManager& s) { return flag(s.isRouteCheckNotificationEnabled()); },
         {"RouteCheckNotificationEnabled", "boolean", "true"}, "no", "yes"},
        {"launch at start", [&](const SettingsManager& s) { return flag(s.isLaunchTaveloWhenSystemStartsEnabled()); },
         {"LaunchTaveloWhenSystemStarts", "boolean", "false"}, "yes", "no"},
        {"system proxy", [&](const SettingsManager& s) { return flag(s.isSystemProxyConfigUsageEnabled()); },
         {"SystemProxyConfigUsageEnabled", "integer", "0"}, "yes", "no"},
        {"captive dialog", [&](const SettingsManager& s) { return flag(s.isCaptivePortalDialogEnabled()); },
         {"CaptivePortalDialogEnabled", "string", "\"false\""}, "yes", "no"},
        {"improve service", [&](const SettingsManager& s) { return flag(s.isImproveServiceEnabled()); },
         {"ImproveServiceEnabled", "boolean", "true"}, "no", "yes"},
        {"https override", [&](const SettingsManager& s) { return flag(s.isLumo2HttpsDisabledOverride(true)); },
         {"OverrideLumo2HttpsDisabled", "boolean", "false"}, "yes", "no"},
        {"config", [](const SettingsManager& s) { return s.getConfigName(); }, {"config", "string", "\"beta\""}, "",
         "beta"},
        {"update url", [](const SettingsManager& s) { return s.getUpdateUrl(); },
         {"UpdateUrl", "string", "\"https://other.example\""}, "https://updates.example/check",
         "https://other.example"},
        {"update channel", [](const SettingsManager& s) { return s.getUpdateChannelName(); },
         {"OverrideUpdateChannelName", "string", "\"beta channel\""}, "stable", "beta channel"},
        {"captive page", [](const SettingsManager& s) { return s.getCaptivePortalLoginUrl(); },
         {"CaptivePortalLoginUrl", "string", "\"http://portal.test/\""}, "http://network-test.debian.org/nm",
         "http://portal.test/"},
        {"ini value", [](const SettingsManager& s) { return s.getConflictingAppIniValueName(); },
         {"ConflictingAppIniValueName", "string", "\"Name\""}, "VPNNameAtSystemPreferences", "Name"},
        {"notification shown", [&](const SettingsManager& s) { return flag(s.isBackendMessageSystemNotificationShown("m7")); },
         {"m7_sysnf", "string", "\"12/14/26 05:04:48\""}, "no", "yes"},
        {"sites", [](const SettingsManager& s) { return std::to_string(s.getRecentlyUsedSites().size()); },
         {"RecentlyUsedSites", "stringlist", "[\"a\", \"b\"]"}, "0", "2"},
    };
    // Opened before the store file exists and used for both loops, so the second loop also shows
    // that the getters look at the store again.
    SettingsManager* settings = SettingsManager::initializeReadOnly();
    for (const auto& row : rows)
        EXPECT_EQ(row.get(*settings), row.empty) << row.name;
    std::vector<Entry> all;
    for (const auto& row : rows)
        all.push_back(row.stored);
    // All entries go in with one write, and only after each getter has given its default; an
    // earlier write would spoil the first loop.
    writeFromPython(all);
    for (const auto& row : rows)
        EXPECT_EQ(row.get(*settings), row.after) << row.name;
    EXPECT_TRUE(m_log.contains(OM::LogDebug, "getUpdateChannelName: Using update channel override:beta channel"));
    // The path lies below the temporary root because the root prefix is put in front of it.
    EXPECT_EQ(settings->getConflictingAppIniFilePath(), m_root.path() + "/var/lib/ombrix/ommac/OmVpnConfiguration.ini");
    EXPECT_FALSE(settings->isNativeEventFilterEnabled());
    EXPECT_EQ(getUserIdString(), std::to_string(::getuid()));

    const std::string cache = SettingsManager::getDataPipelineCachePath();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the cache path begins with the credentials path.
    EXPECT_EQ(cache.rfind(SettingsManager::credentialsPath(), 0), 0u) << cache;
    EXPECT_NE(cache.find("/Tavelo/DataPipeline.cache"), std::string::npos) << cache;
}

// The web engine setting depends on the processor family.
TEST_F(NamedSettingsTest, WebEngineSettingFollowsTheProcessor)
{
    // The directory must exist before cpuinfo can be written into it.
    m_root.makeDirs("proc");
    writeFromPython({{"UseWkWebEngineForAppleSilicon", "boolean", "true"}});
    SettingsManager* settings = SettingsManager::initializeReadOnly();
    ASSERT_TRUE(writeFile(m_root.file("proc/cpuinfo"), "processor\t: 0\nmodel name\t: Intel(R) Xeon(R) CPU\n"));
    EXPECT_TRUE(settings->isQtWebEngineUsed()) << "Intel: UseQtWebEngineForIntel, true by default";
    writeFromPython({{"UseQtWebEngineForIntel", "boolean", "false"}});
    // The other engine setting is still true, so this false can only come from the setting for
    // this processor family.
    EXPECT_FALSE(settings->isQtWebEngineUsed());
    ASSERT_TRUE(writeFile(m_root.file("proc/cpuinfo"), "processor\t: 0\nmodel name\t: AMD EPYC 7B13\n"));
    // The same instance changes its answer once cpuinfo is rewritten, so the processor is looked
    // up again on the call. The first family's setting is still false and has no effect here.
    EXPECT_TRUE(settings->isQtWebEngineUsed()) << "otherwise UseWkWebEngineForAppleSilicon";
}

// The client's process has the read-only instance alone: opening it writes
// nothing, queues nothing for the helper and caches nothing, so what the
// engine stores later is what the client reads.
TEST_F(GuiSettingsTest, ReadOnlyProcessNeverWritesAndReadsTheStoreAsItChanges)
{
    writeFromPython({{"Version", "string", "\"3.1.0.7\""}});
    const std::string before = readFile(storePath());
    SettingsManager* settings = SettingsManager::initializeReadOnly();
    // In a process marked read-only, the ordinary entry point returns the read-only instance
    // instead of opening a writable one.
    EXPECT_EQ(SettingsManager::initialize(), settings) << "one instance in the process";
    ASSERT_TRUE(settings->isReadOnly());
    EXPECT_FALSE(settings->hasPendingChanges());
    EXPECT_FALSE(m_log.contains("Failed to sync")) << m_log.text();
    EXPECT_EQ(readFile(storePath()), before);
    // An RID exists although the store holds none, and the next check shows that it wasn't written
    // there.
    EXPECT_EQ(SettingsManager::rid().size(), 64u) << "kept in memory only";
    EXPECT_FALSE(settings->isPresent("RID"));

    // Asked while the key is missing, so the answer is the default. If that default were
    // remembered, the read after the next write would still give true.
    EXPECT_TRUE(settings->getBoolValue("BrowsingProtection", true));
    writeFromPython({{"BrowsingProtection", "boolean", "false"}, {"RID", "string", "\"engine-rid\""}});
    EXPECT_FALSE(settings->getBoolValue("BrowsingProtection", true)) << "the engine's value, no cached default";
    EXPECT_EQ(settings->getStringValue("RID", ""), "engine-rid");

    // Going through initialize() doesn't get round the refusal: the error is logged and the stored
    // false stays.
    SettingsManager::initialize()->setBoolValue("BrowsingProtection", true);
    EXPECT_TRUE(m_log.contains(OM::LogError, "Failure! Attempt to write settings in readonly mode: BrowsingProtection"));
    EXPECT_FALSE(settings->getBoolValue("BrowsingProtection", true));
}

// The operating system's version comes from os-release below the root
// prefix; the product fragment only with a configured prefix.
class UserAgentTest : public GuiSettingsTest {
protected:
    CustomizationMap customization() override { return m_customization; }
    // Still empty when SetUp() asks for it; the test fills it for each row and installs it itself.
    CustomizationMap m_customization;
};

TEST_F(UserAgentTest, BaseProductFragmentAndOsVersionFromOsRelease)
{
    const struct {
        const char* name;
        CustomizationMap customization;
        const char* osRelease; // nullptr: no file
        const char* agent;
    } rows[] = {
        {"no prefix", {}, "NAME=\"Debian\"\nVERSION_ID=\"11.2.3\"\n", "Agent/1  OS-Version/11.2.3.0"},
        {"major only", {{"UserAgentPrefix", "OmVpn"}}, "VERSION_ID=12\n", "Agent/1 OmVpn/3.1.0.7 OS-Version/12.0.0.0"},
        {"no os-release", {{"UserAgentPrefix", "OmVpn"}}, nullptr, "Agent/1 OmVpn/3.1.0.7"},
        {"unreadable version", {}, "VERSION_ID=\"rolling\"\n", "Agent/1 "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(m_root.file("etc/os-release").c_str());
        // The previous row's file has just been removed, so a row without one really runs with no
        // os-release.
        if (row.osRelease) {
            m_root.makeDirs("etc");
            ASSERT_TRUE(writeFile(m_root.file("etc/os-release"), row.osRelease));
        }
        // Each row gets a new instance, and its customization is installed before that instance is
        // opened.
        SettingsManager::resetForTesting();
        SettingsManager::setReadOnlyProcess();
        m_customization = row.customization;
        m_customization["BundleId"] = m_domain;
        // Set for the rows without a prefix as well, so there the fragment is absent because of
        // the missing prefix and not for want of a version.
        m_customization["Version"] = "3.1.0.7";
        installCustomizationMapForTesting(m_customization);
        EXPECT_EQ(SettingsManager::initializeReadOnly()->createUserAgent("Agent/1"), row.agent);
    }
}

TEST_F(GuiSettingsTest, CustomCasAreTheBuildsBundleAsOpensslReadsIt)
{
    const std::string cas = SettingsManager::initializeReadOnly()->getCas();
    EXPECT_EQ(cas, readFile(OMVPN_TEST_CA_BUNDLE));
    // The PEM text goes to openssl's standard input. The x509 command reads just the first
    // certificate of a bundle, so the comparison of the whole text above is what covers the rest.
    const auto fingerprint = [](const std::string& pem) {
        return testsupport::run({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256"}, pem);
    };
    const auto ours = fingerprint(cas);
    const auto build = fingerprint(readFile(OMVPN_TEST_CA_BUNDLE));
    // Two failed runs could have equal, empty output, so success is required before the outputs
    // are compared.
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    EXPECT_NE(ours.out.find("Fingerprint="), std::string::npos) << ours.out;
    EXPECT_EQ(ours.out, build.out);
}

// The RID of a machine without an identifier of its own is generated, and
// the process remembers that; the device id never generates one.
TEST_F(GuiSettingsTest, GeneratedGuidIsRememberedForTheProcess)
{
    // Replaces the fixture's fixed provider with the real one, which reads etc/machine-id below
    // the temporary root.
    SettingsManager::setMachineGuidProvider(&getMachineGUID);
    m_root.makeDirs("etc");
    ASSERT_TRUE(writeFile(m_root.file("etc/machine-id"), "0123456789abcdef0123456789abcdef\n"));
    SettingsManager* settings = SettingsManager::initializeReadOnly();
    EXPECT_EQ(SettingsManager::rid().size(), 64u);
    EXPECT_FALSE(isMachineGuidGenerated());

    ASSERT_EQ(::unlink(m_root.file("etc/machine-id").c_str()), 0);
    // With the identifier gone, the device id falls back to the salted hash of a constant, so it
    // stays the same from call to call.
    EXPECT_EQ(settings->getDeviceId(), makeSaltedSha256Hex("defaultid", SettingsSecrets::kDeviceIdSalt));
    EXPECT_FALSE(isMachineGuidGenerated()) << "the device id never generates a GUID";
    EXPECT_FALSE(m_log.contains("RID not generated, use unique"));

    // Stands for a new process start, this time without a machine-id file. The steps of SetUp()
    // are repeated before the instance is opened.
    SettingsManager::resetForTesting();
    installCustomizationMapForTesting(customization());
    SettingsManager::setReadOnlyProcess();
    SettingsManager::setMachineGuidProvider(&getMachineGUID);
    SettingsManager::initializeReadOnly();
    // Checked before rid() is called: opening the instance is enough to generate the GUID and set
    // the flag.
    EXPECT_TRUE(isMachineGuidGenerated());
    EXPECT_TRUE(m_log.contains(OM::LogWarning, "RID not generated, use unique"));
    EXPECT_EQ(SettingsManager::rid().size(), 64u);
}

// The helper programs' delegate writes; a python3 process reading the file
// sees the values once synchronized.
TEST_F(GuiSettingsTest, DelegateWriteIsSeenByAnotherProcessAfterSynchronize)
{
    // Prints the entry's type and its value as JSON, or "absent". A store file that doesn't exist
    // counts as absent too, which the check before synchronize() relies on.
    const auto readByPython = [&](const std::string& key) {
        return testsupport::run({"/usr/bin/python3", "-c",
                                 "import json, sys\n"
                                 "try:\n"
                                 "    store = json.load(open(sys.argv[1]))\n"
                                 "except FileNotFoundError:\n"
                                 "    store = {}\n"
                                 "entry = store.get(sys.argv[2])\n"
                                 "print('absent' if entry is None else entry['type'] + ' ' + json.dumps(entry['value']))\n",
                                 storePath(), key},
                                std::string())
            .out;
    };
    // The delegate is used directly and not through SettingsManager, so the read-only mark set in
    // SetUp() doesn't stop it.
    auto delegate = VELSettingsPrivate::create();
    delegate->setString("LastUpdateAttemptPkgVersion", "2.64.767.0");
    delegate->setBool("LastUpdateAttemptFailed", true);
    // 2 to the power of 35 is 34359738368, too large for 32 bits, so a shortened value would show.
    // It is stored with the type integer64.
    delegate->setInt64("LastCrashLogScanTime", 1LL << 35);
    EXPECT_EQ(readByPython("LastUpdateAttemptFailed"), "absent\n") << "not before synchronize";
    ASSERT_TRUE(delegate->synchronize());
    EXPECT_EQ(readByPython("LastUpdateAttemptPkgVersion"), "string \"2.64.767.0\"\n");
    EXPECT_EQ(readByPython("LastUpdateAttemptFailed"), "boolean true\n");
    EXPECT_EQ(readByPython("LastCrashLogScanTime"), "integer64 34359738368\n");
}

} // namespace
