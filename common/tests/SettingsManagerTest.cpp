// SettingsManager against real preference files, with the helper stand-in.
#include "SettingsTestSupport.h"

#include "common/SettingsSecrets.h"
#include "common/VELSettingsKeys.h"
#include "common/VELSystemUtil.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using namespace settingstest;
using OM::PrefValue;
namespace Keys = VELSettingsKeys;

namespace {

std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 512> buffer;
    size_t n;
    while (pipe && (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    if (pipe)
        ::pclose(pipe);
    return out;
}

class SettingsManagerTest : public SettingsFixture {};

// The read-only instance of a fresh process brings up the read-write one
// first, which writes the initial protection values and the RID.
TEST_F(SettingsManagerTest, ReadOnlyInitializationAlsoInitializesTheWritableInstance)
{
    SettingsManager* ro = SettingsManager::initializeReadOnly();
    ASSERT_TRUE(ro->isReadOnly());
    // The fallback passed to each conversion is the opposite of the expected value, or -1 for the
    // modes, so an answer that came from the fallback cannot pass.
    EXPECT_TRUE(onDisk(Keys::kBrowsingProtection)->toBool(false));
    EXPECT_TRUE(onDisk(Keys::kTrackingProtection)->toBool(false));
    EXPECT_EQ(onDisk(Keys::kBrowsingProtectionHttpsMode)->toInt32(-1), 0);
    EXPECT_EQ(onDisk(Keys::kTrackingProtectionHttpsMode)->toInt32(-1), 0);
    // The RID is SHA-256 of the GUID and the built-in salt, as openssl computes it.
    const std::string rid = onDisk(Keys::kRID)->toString();
    EXPECT_EQ(rid, SettingsManager::rid());
    EXPECT_EQ(rid.size(), 64u);
    // printf '%s' adds no newline that would change the digest. With -r the digest comes first on
    // the line, and cut keeps its 64 hex digits (256 bits at 4 bits each) and ends with the
    // newline added to the expected text.
    EXPECT_EQ(run("printf '%s' '" + m_guid + SettingsSecrets::kRidSalt + "' | openssl dgst -sha256 -r | cut -c1-64"),
              rid + "\n");
    EXPECT_EQ(allLog().find(rid), std::string::npos) << "the RID never reaches a log line";
}

// SetUp calls customization() before the test body runs, so these values are installed by the time
// initialize reads them.
class CustomizedDefaultsTest : public SettingsFixture {
    CustomizationMap customization() override
    {
        return {{"BundleId", kDomain},
                {"BrowsingProtectionEnabledByDefault", "0"},
                {"TrackingProtectionEnabledByDefault", "true"},
                {"BrowsingProtectionHTTPSModeDefault", "Disabled"},
                {"TrackingProtectionHTTPSModeDefault", "Bogus"}};
    }
};

TEST_F(CustomizedDefaultsTest, InitialValuesComeFromTheCustomizationAndNeverOverwrite)
{
    // The stored false contradicts the customization's "true", so an overwrite at start-up would
    // show. It has to be seeded before initialize.
    seed({{Keys::kTrackingProtection, PrefValue::boolean(false)}});
    SettingsManager::initialize();
    EXPECT_FALSE(onDisk(Keys::kBrowsingProtection)->toBool(true));
    EXPECT_FALSE(onDisk(Keys::kTrackingProtection)->toBool(true)) << "a stored value is kept";
    // "Disabled" is stored as 2. The unknown name "Bogus" gives 0, the same mode as with no
    // customization value.
    EXPECT_EQ(onDisk(Keys::kBrowsingProtectionHttpsMode)->toInt32(-1), 2);
    EXPECT_EQ(onDisk(Keys::kTrackingProtectionHttpsMode)->toInt32(-1), 0);
}

// A third argument of true keeps a change in the manager until the next write that is not
// deferred. For each key only the latest change is sent: A goes out as 2, B as a value without its
// earlier removal, C as a removal without its earlier value.
TEST_F(SettingsManagerTest, DeferredChangesTravelWithTheNextWriteAndTheLastChangeWins)
{
    SettingsManager* sm = SettingsManager::initialize();
    // Start-up already sends writes of its own, so calls are counted from here.
    const size_t before = m_helper->calls().size();
    sm->setIntValue("A", 1, true);
    sm->setIntValue("A", 2, true);
    sm->remove("B", true);
    sm->setStringValue("B", "back", true); // set after removal: must survive
    sm->setStringValue("C", "gone", true);
    sm->remove("C", true);                 // removal after set: must go
    EXPECT_EQ(m_helper->calls().size(), before) << "nothing sent while deferred";
    sm->setBoolValue("D", true);
    const auto calls = m_helper->calls();
    // One call carries the three deferred keys together with D.
    ASSERT_EQ(calls.size(), before + 1);
    const auto& call = calls.back();
    EXPECT_EQ(call.values.at("A").toInt32(), 2);
    EXPECT_EQ(call.values.count("C"), 0u);
    // Comparing the whole list also proves that the removal of B was dropped when B was set again.
    EXPECT_EQ(call.removals, std::vector<std::string>{"C"});
    EXPECT_EQ(onDisk("A")->toInt32(), 2);
    EXPECT_EQ(onDisk("B")->toString(), "back");
    EXPECT_FALSE(onDisk("C").has_value());
    EXPECT_FALSE(sm->hasPendingChanges());
}

TEST_F(SettingsManagerTest, CacheAnswersWithoutConversionAndRemovalFallsBackToTheStore)
{
    seed({{"K", PrefValue::boolean(true)}, {"N", PrefValue::string("text")}});
    SettingsManager* sm = SettingsManager::initialize();
    // Switched after initialize, so that the start-up writes are still applied. From here on the
    // file keeps K as true while the manager holds its own value, which lets the two sources be
    // told apart.
    m_helper->mode = FakeHelper::Mode::Never; // values stay in this process only
    // Each write below waits for an answer that does not come, so the wait is shortened.
    SettingsManager::setHelperTimeout(std::chrono::milliseconds(50));
    sm->setIntValue("K", 7);
    EXPECT_EQ(sm->getIntValue("K", 99), 7);
    // A conversion of 7 would give true, so false shows that the cached item refuses the other
    // type and that the stored true is not consulted either.
    EXPECT_FALSE(sm->getBoolValue("K", false)) << "cached int read as bool gives the default";
    EXPECT_EQ(sm->getLongLongValue("K"), 0);
    sm->remove("K");
    // The helper never confirmed the removal, yet the cached 7 is gone at once and the file's
    // boolean shows through.
    EXPECT_TRUE(sm->getBoolValue("K", false)) << "after removal the store answers again";
    m_log.clear();
    EXPECT_EQ(sm->getIntValue("N", 5), 5) << "wrong type in the store gives the default";
    EXPECT_EQ(countLog(OM::LogWarning, "key 'N' has invalid type string expected integer"), 1u);
    EXPECT_EQ(sm->getStringListValue("Missing"), SettingsManager::StringList{});
    EXPECT_EQ(sm->getByteArrayValue("Missing", {9}), SettingsManager::Bytes{9});
}

TEST_F(SettingsManagerTest, ReadOnlyInstanceChangesNothing)
{
    SettingsManager* ro = SettingsManager::initializeReadOnly();
    // Taken after initialization, which itself writes through the writable instance.
    const size_t before = m_helper->calls().size();
    ro->setStringValue("Language", "de");
    // On the writable instance this call would empty the process RID; here the RID must survive.
    ro->remove(Keys::kRID);
    EXPECT_EQ(m_helper->calls().size(), before);
    EXPECT_EQ(ro->getStringValue("Language", "none"), "none");
    EXPECT_FALSE(SettingsManager::rid().empty());
    EXPECT_EQ(countLog(OM::LogError, "setStringValue: Failure! Attempt to write settings in readonly mode: Language"), 1u);
}

// A change the helper did not confirm stays queued and is sent again with the
// next write; the process shows it meanwhile, another process does not.
TEST_F(SettingsManagerTest, UnconfirmedWritesAreKeptAndRetried)
{
    struct Row {
        const char* name;
        FakeHelper::Mode mode;
        // Null where no further log line is checked for that mode.
        const char* extraLog;
    };
    const Row rows[] = {
        {"helper answers false", FakeHelper::Mode::Fail, "writeSettings: failed"},
        {"helper never answers", FakeHelper::Mode::Never, "writeSettings: wait timeout."},
        {"helper unreachable", FakeHelper::Mode::Unreachable, nullptr},
    };
    SettingsManager* sm = SettingsManager::initialize();
    // Only the helper that never answers may meet the short wait: the others
    // answer from a thread of their own, which a loaded machine can start
    // later than any short wait.
    const auto shortWait = std::chrono::milliseconds(100);
    const auto longWait = std::chrono::milliseconds(30000);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each mode gets its own key (Key_1 for Fail, Key_2 for Never), so a row cannot find a
        // value that an earlier row's retry put on disk.
        const std::string key = std::string("Key_") + std::to_string(int(row.mode));
        m_log.clear();
        m_helper->mode = row.mode;
        SettingsManager::setHelperTimeout(row.mode == FakeHelper::Mode::Never ? shortWait : longWait);
        sm->setStringValue(key, "new");
        EXPECT_EQ(sm->getStringValue(key, ""), "new");
        EXPECT_FALSE(onDisk(key).has_value());
        EXPECT_TRUE(sm->hasPendingChanges());
        EXPECT_EQ(countLog(OM::LogWarning, "sync: Failed to sync"), 1u);
        // The guard is needed because countLog takes a std::string, which must not be built from a
        // null pointer.
        if (row.extraLog) {
            EXPECT_EQ(countLog(OM::LogWarning, row.extraLog), 1u);
        }

        // With the helper working again, a write to an unrelated key has to carry the queued one
        // along.
        m_helper->mode = FakeHelper::Mode::Apply;
        SettingsManager::setHelperTimeout(longWait);
        sm->setStringValue("Other", row.name);
        EXPECT_EQ(onDisk(key)->toString(), "new") << "retried with the next write";
        EXPECT_FALSE(sm->hasPendingChanges());
    }
    m_log.clear();
    // Only the row with the silent helper left a reply behind, so exactly one late answer is
    // logged. Its value true must not matter, as that wait ended long ago.
    m_helper->answerLate(true);
    EXPECT_EQ(countLog(OM::LogWarning, "writeSettings: wait timeout. ignore callback"), 1u);
}

// No timeout is set here, so the manager's built-in wait applies and the test itself takes about
// ten seconds. The upper bound leaves two seconds for a busy machine.
TEST_F(SettingsManagerTest, HelperThatNeverAnswersTimesOutAfterTenSeconds)
{
    SettingsManager* sm = SettingsManager::initialize();
    m_helper->mode = FakeHelper::Mode::Never;
    const auto start = std::chrono::steady_clock::now();
    sm->setIntValue(Keys::kVpnProtocol, 3);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::seconds(10));
    EXPECT_LT(elapsed, std::chrono::seconds(12));
    // The value stays visible in this process although it was not confirmed: 3 is returned, not
    // the default 1.
    EXPECT_EQ(sm->getIntValue(Keys::kVpnProtocol, 1), 3);
    EXPECT_TRUE(sm->hasPendingChanges());
}

TEST_F(SettingsManagerTest, RemovingTheRidEmptiesTheProcessRid)
{
    SettingsManager* sm = SettingsManager::initialize();
    ASSERT_FALSE(SettingsManager::rid().empty());
    // Removal has two effects to check: the key leaves the file, and the RID held for the whole
    // process is emptied with it.
    sm->remove(Keys::kRID);
    EXPECT_TRUE(SettingsManager::rid().empty());
    EXPECT_FALSE(onDisk(Keys::kRID).has_value());
}

TEST_F(SettingsManagerTest, StoredRidWinsAndMissingGuidClearsIt)
{
    // This text is not the digest of the fixture's GUID, so start-up notices the mismatch, logs it
    // at debug level and still keeps the stored value.
    seed({{Keys::kRID, PrefValue::string("stored-rid")}});
    SettingsManager::initialize();
    EXPECT_EQ(SettingsManager::rid(), "stored-rid");
    EXPECT_EQ(countLog(OM::LogDebug, "RID mismatch detected"), 1u);

    // Plays a second start in the same process on the same file. The customization, helper and
    // provider are installed again before initialize, this time with a provider that returns no
    // GUID, and the process RID ends up empty.
    SettingsManager::resetForTesting();
    installCustomizationMapForTesting(customization());
    SettingsManager::setHelperTransport(m_helper);
    SettingsManager::setMachineGuidProvider([](bool, bool&) { return std::string(); });
    SettingsManager::initialize();
    EXPECT_EQ(SettingsManager::rid(), "");
    EXPECT_EQ(countLog(OM::LogError, "unable to resolve device guid"), 1u);
}

// Both identifiers are what sha256sum makes of the GUID and the salt; the
// device id never asks for a generated GUID.
TEST_F(SettingsManagerTest, DeviceIdAndRidHashAreSaltedDigestsOfTheGuid)
{
    // The text is placed between single quotes in a shell command, so it must not contain one
    // itself. The result keeps the newline from cut, which is why the comparisons below append
    // one.
    const auto sha256 = [](const std::string& text) {
        return run("printf '%s' '" + text + "' | sha256sum | cut -c1-64");
    };
    SettingsManager* sm = SettingsManager::initializeReadOnly();
    EXPECT_EQ(sm->getDeviceId() + "\n", sha256(m_guid + SettingsSecrets::kDeviceIdSalt));
    EXPECT_EQ(SettingsManager::rid() + "\n", sha256(m_guid + SettingsSecrets::kRidSalt));
    // The RID hash is a digest of the RID text itself, with no further salt.
    EXPECT_EQ(SettingsManager::getRidHash() + "\n", sha256(SettingsManager::rid()));
    // Both come from the same GUID; the different salts keep them apart.
    EXPECT_NE(sm->getDeviceId(), SettingsManager::rid());

    bool askedToGenerate = false;
    // Remembers whether any call asked for a generated GUID; the || keeps an earlier true from
    // being overwritten by a later call.
    SettingsManager::setMachineGuidProvider([&](bool generate, bool& generated) {
        askedToGenerate = askedToGenerate || generate;
        generated = false;
        return std::string();
    });
    // With no GUID the id is the digest of "defaultid" and the salt. The new provider takes effect
    // at once, so the id is not simply repeated from the call above.
    EXPECT_EQ(sm->getDeviceId() + "\n", sha256(std::string("defaultid") + SettingsSecrets::kDeviceIdSalt));
    EXPECT_FALSE(askedToGenerate);

    const std::string log = allLog();
    for (const std::string& secret : {SettingsManager::rid(), std::string(SettingsSecrets::kRidSalt),
                                     std::string(SettingsSecrets::kDeviceIdSalt), sm->getDeviceId()})
        EXPECT_EQ(log.find(secret), std::string::npos) << "never logged";
}

TEST_F(SettingsManagerTest, InstallationResultNeedsItsResultKey)
{
    // The keys are built from a prefix and the installation id: inst_res_ for the result and
    // inst_time_ for the time. One id has both, one only a result and one only a time.
    seed({{"inst_res_both", PrefValue::integer(3)},
          {"inst_time_both", PrefValue::integer(1700000000)},
          {"inst_res_resultOnly", PrefValue::integer(-2)},
          {"inst_time_timeOnly", PrefValue::integer(1600000000)}});
    SettingsManager* ro = SettingsManager::initializeReadOnly();
    const struct {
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
    // The result key decides. "resultOnly" is found with -2 and leaves time at 88, whereas
    // "timeOnly" is not found and its stored time is not handed out either.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        int32_t result = 77;
        int32_t time = 88;
        EXPECT_EQ(ro->getInstallationResult(row.id, result, time), row.found);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(time, row.time);
    }
}

TEST_F(SettingsManagerTest, DerivedValues)
{
    SettingsManager* sm = SettingsManager::initialize();
    // The mode is stored as text, and only "3" and "4" switch prevention on. Absent, empty and the
    // other listed numbers give false.
    struct DnsRow {
        const char* stored; // nullptr: absent
        bool expected;
    };
    for (const DnsRow& row : {DnsRow{nullptr, false}, DnsRow{"", false}, DnsRow{"0", false}, DnsRow{"1", false},
                              DnsRow{"2", false}, DnsRow{"3", true}, DnsRow{"4", true}, DnsRow{"5", false}}) {
        if (row.stored)
            sm->setStringValue(Keys::kOverrideDnsLeakPreventionMode, row.stored);
        else
            sm->remove(Keys::kOverrideDnsLeakPreventionMode);
        EXPECT_EQ(sm->getDnsLeakPreventionMode(), row.expected) << (row.stored ? row.stored : "absent");
    }

    // The list holds at most three sites, newest first. Adding D to A, B, C drops C, while adding
    // B again leaves the order as it was instead of moving B to the front. A stored list of four
    // is cut to three on the next addition.
    struct RecentRow {
        SettingsManager::StringList before;
        const char* added;
        SettingsManager::StringList after;
    };
    const RecentRow recent[] = {
        {{"A", "B", "C"}, "D", {"D", "A", "B"}},
        {{"A", "B", "C"}, "B", {"A", "B", "C"}},
        {{}, "A", {"A"}},
        {{"A", "B", "C", "E"}, "D", {"D", "A", "B"}},
    };
    for (const auto& row : recent) {
        sm->setStringListValue(Keys::kRecentlyUsedSites, row.before);
        sm->addRecentlyUsedSite(row.added);
        EXPECT_EQ(sm->getStringListValue(Keys::kRecentlyUsedSites), row.after) << row.added;
    }
    EXPECT_EQ(onDisk(Keys::kRecentlyUsedSites)->toStringList(), recent[3].after);

    // No language is stored yet, so the default "en" is used, followed by the fixed English
    // fallback.
    EXPECT_EQ(sm->getAcceptLanguage(), "en;q=1.0, en;q=0.5");
    sm->setStringValue(Keys::kLanguage, "pt_BR");
    EXPECT_EQ(sm->getAcceptLanguage(), "en;q=1.0, en;q=0.5") << "kept until refreshed";
    // The argument true rebuilds the kept header from the stored language, turning each underscore
    // into a hyphen.
    EXPECT_EQ(sm->getAcceptLanguage(true), "pt-BR;q=1.0, en;q=0.5");
    // The stored language is a client's text: only a plain locale name may
    // reach the header.
    const struct {
        const char* stored;
        const char* header;
    } languages[] = {
        {"de", "de;q=1.0, en;q=0.5"},
        {"zh_Hant_TW", "zh-Hant-TW;q=1.0, en;q=0.5"},
        {"de\r\nX-Injected: 1", "en;q=1.0, en;q=0.5"},
        {"fr\n", "en;q=1.0, en;q=0.5"},
        {"es-ES", "en;q=1.0, en;q=0.5"},
        {"de;q=0", "en;q=1.0, en;q=0.5"},
        {"", "en;q=1.0, en;q=0.5"},
    };
    // The whole text has to fit, so a single trailing newline is enough to turn "fr" into the
    // default. "es-ES" is refused as well: the stored form uses underscores, and hyphens appear
    // only in the header.
    for (const auto& row : languages) {
        sm->setStringValue(Keys::kLanguage, row.stored);
        EXPECT_EQ(sm->getAcceptLanguage(true), row.header) << row.stored;
    }

    sm->setByteArrayValue("Cfg", {});
    // The configuration is passed as bytes but stored as text, so the two bytes read back as the
    // string "{}".
    sm->setProtectionLogConfig("user-1", {'{', '}'});
    EXPECT_EQ(onDisk(Keys::kProtLogUserId)->toString(), "user-1");
    EXPECT_EQ(onDisk(Keys::kProtLogConfig)->toString(), "{}");
    sm->storeSystemNotificationTime("msg42");
    // The key is the message id followed by "_sysnf". The time itself varies, so only its length
    // is compared, 17 characters.
    EXPECT_EQ(onDisk("msg42_sysnf")->toString().size(), std::string("12/14/26 05:04:48").size());
}

// Allows a client to replace the backend address, and names the host that is used as long as no
// readable replacement is stored.
class OverrideAllowedTest : public SettingsFixture {
    CustomizationMap customization() override
    {
        return {{"BundleId", kDomain}, {"AllowProvisioningUrlOverride", "true"}, {"ProvisionHost", "prov.example"},
                {"UserAgentPrefix", "OmVpn"}, {"Version", "3.1.0.7"}};
    }
};

TEST_F(OverrideAllowedTest, ClientBackendAddressIsStoredEncipheredAndGetsTheScheme)
{
    SettingsManager* sm = SettingsManager::initialize();
    EXPECT_EQ(sm->getApiAddress(), "https://prov.example");
    for (const auto& [given, expected] : std::vector<std::pair<std::string, std::string>>{
             {"backend.example:8443", "https://backend.example:8443"},
             {"https://secure.example", "https://secure.example"}}) {
        ASSERT_TRUE(sm->storeBackendUrlFromClient(given));
        // The file holds bytes that end in a zero, and the address must not be found among them as
        // plain text.
        const auto stored = onDisk(Keys::kServiceInitData1)->toBytes();
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back(), 0);
        EXPECT_EQ(std::string(stored.begin(), stored.end()).find(given), std::string::npos) << "not in the clear";
        EXPECT_EQ(sm->getApiAddress(), expected);
        // The updater's reachability check resolves the customization's host,
        // whatever address a client stored.
        EXPECT_EQ(sm->getProvisioningHost(), "prov.example");
    }
    ASSERT_TRUE(sm->storeBackendCasFromClient("-----BEGIN CERTIFICATE-----\nX\n"));
    EXPECT_EQ(sm->getCas(), "-----BEGIN CERTIFICATE-----\nX\n");

    // These bytes end in a zero like a stored address, but nothing can be extracted from them. The
    // manager then returns to the customization's host and logs one debug line.
    sm->setByteArrayValue(Keys::kServiceInitData1, {1, 2, 3, 0});
    EXPECT_EQ(sm->getApiAddress(), "https://prov.example");
    EXPECT_EQ(countLog(OM::LogDebug, "getBackendUrlOverride: Could not extract data"), 1u);

    int major = 0, minor = 0, patch = 0;
    const std::string agent = sm->createUserAgent("app/1");
    // rfind with position 0 can match only at the start, so this tests the beginning of the text:
    // the caller's part, then prefix and version.
    EXPECT_EQ(agent.rfind("app/1 OmVpn/3.1.0.7", 0), 0u) << agent;
    // The system part is checked only where the version can be determined.
    if (getOSVersion(major, minor, patch)) {
        EXPECT_NE(agent.find(" OS-Version/" + std::to_string(major) + "."), std::string::npos) << agent;
    }
}

// Two processes: this one writes through the helper, a child opens the
// read-only manager on the same store and sees the value.
TEST_F(SettingsManagerTest, ReadOnlyManagerInAnotherProcessSeesWrittenValues)
{
    SettingsManager* sm = SettingsManager::initialize();
    sm->setStringValue(Keys::kDefaultSite, "site-7");
    sm->setIntValue(Keys::kHealthCheckDelay, "x"[0]); // 120
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child starts with a copy of the parent's memory, including its managers and cached
        // values. Both resets must come before the read-only manager is opened, or the values
        // could come from that copy and not from the file.
        SettingsManager::resetForTesting();
        OM::Preferences::resetProcessState();
        installCustomizationMapForTesting(customization());
        SettingsManager* ro = SettingsManager::initializeReadOnly();
        // The third key was never written, so its default of 10000 must come back. The outcome
        // travels as the exit status because a failed expectation in the child would not reach the
        // parent's test result; _exit also skips the exit handlers inherited from the parent.
        const bool ok = ro->getStringValue(Keys::kDefaultSite, "") == "site-7"
            && ro->getIntValue(Keys::kHealthCheckDelay, 15000) == 120
            && ro->getIntValue(Keys::kRouteCheckDelay, 10000) == 10000;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WIFEXITED comes first because a child ended by a signal has no exit status to compare.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
