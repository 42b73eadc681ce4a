// The Lumo2 mechanism's checks against what the update folder keeps: the
// folder is a small tmpfs of the test's own, mounted in a child process with
// a mount namespace of its own (needs root), and the update server on
// 127.0.0.1 over TLS offers, after a verified first version, versions whose
// archives break off and versions that carry no signed manifest.
#include "gui/updater/Lumo2UpdateHandler.h"

#include "clib/lumo2/tests/ArchiveKit.h"
#include "clib/lumo2/tests/ArchiveReader.h"
#include "clib/lumo2/tests/LumoFixture.h"
#include "clib/tests/PrivateNamespace.h"
#include "gui/updater/tests/UpdaterTestKit.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TempDir.h"
#include "tests/update-fixture/UpdateFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const size_t kDisk = 32 << 20;
const size_t kPart = 512 << 10;

long long usedBytes(const std::string& folder)
{
    struct statvfs info;
    if (::statvfs(folder.c_str(), &info) != 0)
        return -1;
    return static_cast<long long>(info.f_blocks - info.f_bfree) * static_cast<long long>(info.f_frsize);
}

// Every entry under folder with its size (folders -1), by path.
void listTree(const std::string& folder, const std::string& relative, std::map<std::string, long long>& tree)
{
    DIR* dir = ::opendir((folder + relative).c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat seen;
        const std::string path = relative + "/" + name;
        if (::lstat((folder + path).c_str(), &seen) != 0)
            continue;
        tree[path] = S_ISDIR(seen.st_mode) ? -1 : static_cast<long long>(seen.st_size);
        if (S_ISDIR(seen.st_mode))
            listTree(folder, path, tree);
    }
    ::closedir(dir);
}

std::string describe(const std::map<std::string, long long>& tree)
{
    std::string text;
    for (const auto& [path, size] : tree)
        text += path + " (" + std::to_string(size) + ") ";
    return text;
}

// The end of the log, where a check that went wrong tells why.
std::string logTail(const testsupport::LogRecorder& log)
{
    const std::string text = log.text();
    return text.size() > 4000 ? "..." + text.substr(text.size() - 4000) : text;
}

// The folders of versions under the channel's folder.
size_t versionFolders(const std::string& channelFolder)
{
    std::map<std::string, long long> tree;
    listTree(channelFolder, "", tree);
    size_t count = 0;
    for (const auto& [path, size] : tree)
        count += size == -1 && path.find('/', 1) == std::string::npos &&
                 path.find_first_not_of("0123456789", 1) == std::string::npos;
    return count;
}

// The server's answers that offer version `version` (its header and
// archive) to a client whose local copy is version 1 with `cookie`.
lumotest::Scenario offerVersion(int version, const std::string& header, const lumotest::Answer& archive,
                                const std::string& cookie)
{
    const std::string v = std::to_string(version);
    const long size = static_cast<long>(testsupport::readFile(archive.file).size());
    return {{"/upd/u;t=stable", {200, lumotest::updatesJson("stable", version, "ck" + v), {}}},
            {"/upd/h;t=stable;v=" + v + ";c=ck" + v, {200, header, {}}},
            {"/upd/o;t=stable;v=" + v + ";c=ck" + v + ";pv=1;pc=" + cookie,
             {200, lumotest::optionsJson("arch" + v, size), {}}},
            {"/upd/f/arch" + v, archive}};
}

// Unmounts the update folder's tmpfs before the client's root prefix goes.
struct Unmount {
    std::string folder;
    ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
};

// After a verified version 1, five checks each offer a newer version whose
// archive breaks off inside its third file, then five checks each offer a
// newer version without a signed manifest. Every check fails; the folder
// keeps at most one unfinished version beside version 1 (each new offer
// removes the one before), a version that fails its manifest check leaves
// nothing behind, and version 1 is the update on offer throughout.
TEST(Lumo2Disk, FailedChecksKeepOneUnfinishedVersionAndTheVerifiedOneOnOffer)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a private mount namespace needs root";
    testsupport::TempDir store("omvpn-kora2-store");
    testsupport::ScopedEnv global("KORA_GLOBAL", store.path());
    testsupport::TempDir work("omvpn-lumo2-disk");
    const updatetest::MadeUpdate first = updatetest::makeUpdate(work.path(), OMTEST_UPDATE_ROOT_KEY, "valid");
    updatetest::UpdateService service(updatetest::offer(first));
    ASSERT_TRUE(service.running());

    struct Offer {
        int version;
        std::string header;
        lumotest::Answer archive;
        const char* signal; // how the check ends
    };
    std::vector<Offer> offers;
    for (int version = 2; version <= 6; ++version) {
        // Three files, the archive cut halfway through the third.
        std::string files = "[", archive;
        for (int i = 0; i < 3; ++i) {
            const std::string content = lumotest::randomBytes(kPart, static_cast<uint32_t>(version * 10 + i));
            const std::string digest = lumotest::sha256Text(content);
            files += std::string(i ? ", " : "") + R"({"filename": "part)" + std::to_string(i) + R"(", "size": )" +
                     std::to_string(kPart) + R"(, "sha256": ")" + digest + "\"}";
            archive += lumotest::entryBytes("PLAIN", digest, content);
        }
        Offer offer{version, lumotest::headerJson("stable", version, "ck" + std::to_string(version), files + "]"),
                    {}, "downloadFailed:1"};
        offer.archive.file = work.file("archive" + std::to_string(version));
        offer.archive.cut = static_cast<long>(archive.size() - kPart / 2);
        ASSERT_TRUE(testsupport::writeFile(offer.archive.file, archive));
        offers.push_back(offer);
    }
    for (int version = 7; version <= 11; ++version) {
        // A whole update, but no manifest signs it.
        const std::string package = lumotest::randomBytes(1 << 20, static_cast<uint32_t>(version));
        const std::string info = R"({"version": "7.9.)" + std::to_string(version) + "\"}";
        const std::string files = R"([{"filename": "TaveloUpdate.zip", "size": )" + std::to_string(package.size()) +
                                  R"(, "sha256": ")" + lumotest::sha256Text(package) +
                                  R"("}, {"filename": "TaveloUpdate.json", "size": )" + std::to_string(info.size()) +
                                  R"(, "sha256": ")" + lumotest::sha256Text(info) + "\"}]";
        Offer offer{version, lumotest::headerJson("stable", version, "ck" + std::to_string(version), files), {},
                    "checkFailed:1"};
        offer.archive.file = work.file("archive" + std::to_string(version));
        ASSERT_TRUE(testsupport::writeFile(offer.archive.file,
                                           lumotest::entryBytes("PLAIN", lumotest::sha256Text(package), package) +
                                               lumotest::entryBytes("PLAIN", lumotest::sha256Text(info), info)));
        offers.push_back(offer);
    }

    const std::string failure = clibtest::runWithPrivateMounts(
        [&]() -> std::string {
            updatertest::application();
            updatertest::ClientSettings settings({{"Lumo2UpdateDownloadUrl", service.url()},
                                                  {"Lumo2UpdateChannelName", "stable"},
                                                  {"UserAgentPrefix", "Tavelo"},
                                                  {"ProvisionHost", "localhost"}});
            const std::string folder = settings.updateFolder();
            const std::string options = "size=" + std::to_string(kDisk);
            std::error_code made;
            std::filesystem::create_directories(folder, made);
            if (made || ::mount("none", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
                return std::string("cannot mount the update folder: ") + std::strerror(errno);
            Unmount unmount{folder};
            testsupport::LogRecorder log;
            auto handler = std::make_unique<Lumo2UpdateHandler>(settings.settings(), false);
            updatertest::SignalRecord record(handler.get());
            const auto check = [&](const std::string& expected) -> std::string {
                const size_t before = record.finals();
                if (!handler->checkUpdates())
                    return "the check did not start";
                if (!record.waitForFinals(before + 1))
                    return "the check did not end: " + logTail(log);
                if (record.events().back() != expected)
                    return "the check ended with " + record.events().back() + " instead of " + expected + ": " +
                           logTail(log);
                return std::string();
            };
            const auto onOffer = [&] {
                return handler->getUpdateVersionFromDownloadedInfoFile().toStdString() + " in " +
                       handler->getFullUpdatePath().toStdString();
            };
            std::string why = check("available");
            if (!why.empty())
                return "version 1: " + why;
            const std::string verified = onOffer();
            if (verified != "7.2.1 in " + folder + "/stable/1/TaveloUpdate.zip")
                return "version 1 is not on offer: " + verified;
            std::map<std::string, long long> baseline;
            listTree(folder, "", baseline);
            const long long baselineUsed = usedBytes(folder);
            for (const Offer& offer : offers) {
                const std::string at = "version " + std::to_string(offer.version) + ": ";
                service.server().setScenario(offerVersion(offer.version, offer.header, offer.archive, first.cookie));
                const std::string ended = check(offer.signal);
                if (!ended.empty()) {
                    why += at + ended + "; ";
                    continue;
                }
                if (onOffer() != verified)
                    why += at + "on offer is " + onOffer() + "; ";
                std::map<std::string, long long> tree;
                listTree(folder, "", tree);
                const long long grown = usedBytes(folder) - baselineUsed;
                if (offer.archive.cut < 0) {
                    // Nothing of a version refused whole stays.
                    if (tree != baseline || grown != 0)
                        why += at + "the folder holds " + describe(tree) + "(" + std::to_string(grown) +
                               " bytes more) instead of " + describe(baseline) + "; ";
                } else if (versionFolders(folder + "/stable") > 2 || grown > static_cast<long long>(3 * kPart)) {
                    // Version 1 and the two whole files of the unfinished one.
                    why += at + "the folder holds " + describe(tree) + "(" + std::to_string(grown) +
                           " bytes more than after version 1); ";
                }
            }
            handler.reset();
            return why;
        },
        std::chrono::seconds(200));
    EXPECT_EQ(failure, "");
}

} // namespace
