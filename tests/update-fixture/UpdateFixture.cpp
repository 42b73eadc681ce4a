/*
 * Builds application updates with a Python script and turns them into the answers of a TLS test
 * server. A test first makes an update, which yields its folder, cookie, digests and archive size,
 * then passes it to the function that maps request targets to answers, and starts the service with
 * that scenario. The digests and the archive id tie the steps together, because they become the
 * paths under which the files are served.
 */
#include "tests/update-fixture/UpdateFixture.h"

#include "tests/support/Subprocess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace updatetest {

std::string MadeUpdate::header() const
{
    return testsupport::readFile(dir + "/header.json");
}

std::map<std::string, MadeUpdate> makeUpdates(const std::string& out, const std::string& rootKey,
                                              const std::vector<std::string>& caseNames, int version,
                                              const std::string& appVersion, const UpdateTarget& target)
{
    testsupport::RunOptions options;
    options.env = {{"KORA2_DIR", OMTEST_KORA2_DIR},
                   {"UPDATE_PKI", OMTEST_UPDATE_PKI},
                   {"MAKE_ARCHIVE", OMTEST_MAKE_ARCHIVE}};
    options.timeout = std::chrono::seconds(90);
    // Derived from the version, so version 3 gets "ck3", and every case of one run shares it.
    const std::string cookie = "ck" + std::to_string(version);
    std::vector<std::string> argv = {"/usr/bin/python3", OMTEST_MAKE_UPDATE, out, "--root-key", rootKey,
                                     "--version", std::to_string(version), "--cookie", cookie,
                                     "--app-version", appVersion, "--channel", target.channel};
    if (!target.packageUid.empty())
        argv.insert(argv.end(), {"--package-uid", target.packageUid});
    if (target.bulkFiles > 0)
        argv.insert(argv.end(), {"--bulk-files", std::to_string(target.bulkFiles)});
    for (const std::string& caseName : caseNames)
        argv.insert(argv.end(), {"--case", caseName});
    const testsupport::RunResult run = testsupport::run(argv, options);
    std::map<std::string, MadeUpdate> made;
    // EXPECT records the failure but does not stop, so the early return keeps the output of a
    // failed run from being parsed.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (run.exitCode != 0)
        return made;
    const nlohmann::json summaries = nlohmann::json::parse(run.out);
    for (const std::string& caseName : caseNames) {
        // Throws when the script reported nothing for a requested case.
        const nlohmann::json& summary = summaries.at(caseName);
        MadeUpdate& update = made[caseName];
        update.dir = out + "/" + caseName;
        update.version = version;
        update.cookie = cookie;
        const nlohmann::json& files = summary.at("files");
        for (auto file = files.begin(); file != files.end(); ++file)
            update.digests[file.key()] = file.value().get<std::string>();
        update.archiveSize = summary.at("archive_size").get<long>();
    }
    return made;
}

MadeUpdate makeUpdate(const std::string& out, const std::string& rootKey, const std::string& caseName, int version,
                      const std::string& appVersion, const UpdateTarget& target)
{
    std::map<std::string, MadeUpdate> made = makeUpdates(out, rootKey, {caseName}, version, appVersion, target);
    // After a failed run the map is empty, and the lookup then yields a default MadeUpdate with an
    // empty folder path.
    return made[caseName];
}

lumotest::Scenario offer(const MadeUpdate& update, const std::string& channel, int previous,
                         const std::string& previousCookie)
{
    const std::string version = std::to_string(update.version);
    // Version 5 on "stable" with previous version 4 and cookie "ck4" gives
    // "/upd/o;t=stable;v=5;c=ck5;pv=4;pc=ck4"; a previous version of 0 leaves out the last two
    // parts.
    const std::string options = "/upd/o;t=" + channel + ";v=" + version + ";c=" + update.cookie
        + (previous > 0 ? ";pv=" + std::to_string(previous) + ";pc=" + previousCookie : std::string());
    // Must be the same in the options answer and in the archive's path below, since the id is what
    // links the two.
    const std::string archiveId = "arch-" + channel + "-" + version;
    const nlohmann::json updates = {
        {"updates", {{{"type", channel}, {"version", update.version}, {"cookie", update.cookie}}}}};
    const nlohmann::json optionsJson = {{"lumo2ar1", {{"id", archiveId}, {"size", update.archiveSize}}}};
    // The header is read from disk here, so the update has to be made already; the archive and the
    // single files are entered by path.
    lumotest::Scenario scenario = {
        // A client that knows no channel yet asks for the list of none.
        {"/upd/u;t=-", {200, R"({"updates": []})", {}}},
        {"/upd/u;t=" + channel, {200, updates.dump(), {}}},
        {"/upd/h;t=" + channel + ";v=" + version + ";c=" + update.cookie, {200, update.header(), {}}},
        {options, {200, optionsJson.dump(), {}}},
    };
    lumotest::Answer archive;
    archive.file = update.archive();
    scenario["/upd/f/" + archiveId] = archive;
    // Files are keyed by digest, not name, so two files with equal content share one entry.
    for (const auto& [name, digest] : update.digests) {
        lumotest::Answer file;
        file.file = update.folder() + "/" + name;
        scenario["/upd/f/" + digest] = file;
    }
    return scenario;
}

// The PKI comes first, as both the CA variable and the server need its files. Members are
// destroyed in reverse order: the server goes first, then the environment variable, then the PKI.
// A failed expectation does not stop construction, which is why running() checks the PKI as well.
UpdateService::UpdateService(const lumotest::Scenario& scenario)
{
    EXPECT_TRUE(m_pki.made());
    m_caEnv = std::make_unique<testsupport::ScopedEnv>("SSL_CERT_FILE", m_pki.file("pki/ca.pem"));
    m_server = std::make_unique<lumotest::UpdateServer>(scenario, m_pki.file("pki/server.pem"),
                                                        m_pki.file("pki/server.key"));
}

} // namespace updatetest
