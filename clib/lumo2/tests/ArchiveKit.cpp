/*
 * Builds fixed test data and puts it on disk as version folders, patches and archives.
 * makeTwoVersions drives the chain: it derives contents from seeded bytes and their edits,
 * writeTree lays down the folders, and makeArchive describes a folder in a JSON manifest, runs an
 * outside script on it and reads the results back. These steps meet only through paths under the
 * work folder, so the trees must be written before the archives are made. treeMatches later
 * compares a folder with the contents kept in memory. A tool's non-zero exit code is recorded as a
 * test failure.
 */
#include "clib/lumo2/tests/ArchiveKit.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace lumotest {

// Takes the low 8 bits of one draw per byte. The standard fixes the output of mt19937, so a seed
// gives the same bytes everywhere.
std::string randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xff);
    return bytes;
}

std::string repetitiveBytes(size_t n)
{
    static const std::string phrase = "the quick update transport jumps over the lazy archive. ";
    std::string bytes;
    bytes.reserve(n);
    // Appends whole phrases, then cuts: the phrase has 56 bytes, so n = 100 grows to 112 and is
    // resized to 100.
    while (bytes.size() < n)
        bytes += phrase;
    bytes.resize(n);
    return bytes;
}

std::string edited(const std::string& old, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes = old;
    // Six rounds make each kind of edit twice. Empty input comes back unchanged.
    for (int i = 0; i < 6 && !bytes.empty(); ++i) {
        // The offset is drawn from the current size, as earlier rounds may have made the bytes
        // longer or shorter.
        const size_t at = random() % bytes.size();
        switch (i % 3) {
        case 0: // a changed run
            for (size_t j = at; j < std::min(bytes.size(), at + 64); ++j)
                bytes[j] = static_cast<char>(random() & 0xff);
            break;
        case 1: // an inserted run
            // Inserts 100 to 499 bytes. Adding i to the seed gives the two insertions (i = 1 and
            // 4) different content.
            bytes.insert(at, randomBytes(100 + random() % 400, seed + static_cast<uint32_t>(i)));
            break;
        default: // a removed run
            bytes.erase(at, std::min<size_t>(200, bytes.size() - at));
            break;
        }
    }
    return bytes;
}

std::string bzip2Compress(const std::string& data)
{
    const testsupport::RunResult run = testsupport::run({"/bin/bzip2", "-c"}, data);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

std::string bzip2Decompress(const std::string& data)
{
    const testsupport::RunResult run = testsupport::run({"/bin/bzip2", "-dc"}, data);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

// bsdiff writes its patch to a file, not to its output, so the result is read back from patchPath.
std::string bsdiffPatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath)
{
    const testsupport::RunResult run = testsupport::run({"/usr/bin/bsdiff", oldPath, newPath, patchPath});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return testsupport::readFile(patchPath);
}

// Path {"lib"} with name "c.bin" gives "lib/c.bin"; an empty path gives the bare name.
std::string TreeFile::relative() const
{
    std::string text;
    for (const std::string& folder : path)
        text += folder + "/";
    return text + name;
}

std::string Built::bytes() const
{
    return testsupport::readFile(archive);
}

void writeTree(const std::string& root, const Version& version)
{
    // Makes the parents of root: "/tmp/x/v1" gives "/tmp", then "/tmp/x". The search starts at 1
    // to skip a leading slash. Results of mkdir are ignored because a folder that already exists
    // is normal here.
    for (size_t slash = root.find('/', 1); slash != std::string::npos; slash = root.find('/', slash + 1))
        ::mkdir(root.substr(0, slash).c_str(), 0755);
    for (const TreeFile& file : version.files) {
        std::string folder = root;
        ::mkdir(folder.c_str(), 0755);
        for (const std::string& part : file.path) {
            folder += "/" + part;
            ::mkdir(folder.c_str(), 0755);
        }
        // A failed write ends only this function: later files are not written, and the caller
        // carries on.
        ASSERT_TRUE(testsupport::writeFile(folder + "/" + file.name, file.content));
    }
}

Built makeArchive(const std::string& dir, const std::string& root, const Version& version,
                  const std::vector<Entry>& entries)
{
    nlohmann::json manifest = {{"type", version.type}, {"version", version.version}, {"cookie", version.cookie},
                               {"root", root}, {"files", nlohmann::json::array()},
                               {"entries", nlohmann::json::array()}};
    for (const TreeFile& file : version.files)
        manifest["files"].push_back({{"name", file.name}, {"path", file.path}});
    for (const Entry& entry : entries) {
        nlohmann::json row = {{"encoding", entry.encoding}, {"file", entry.file}};
        // The "old" key is left out altogether when the entry has no old file.
        if (!entry.old.empty())
            row["old"] = entry.old;
        manifest["entries"].push_back(row);
    }
    const std::string manifestPath = dir + "/manifest.json";
    testsupport::writeFile(manifestPath, manifest.dump());
    Built built;
    built.archive = dir + "/archive";
    const testsupport::RunResult run = testsupport::run(
        {"/usr/bin/python3", OMTEST_MAKE_ARCHIVE, manifestPath, dir + "/header.json", built.archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Returns before the output is parsed, since parse throws on text that is not JSON. The caller
    // then gets the archive path with an empty header and no sizes.
    if (run.exitCode != 0)
        return built;
    built.header = testsupport::readFile(dir + "/header.json");
    // The script's standard output is a JSON array of numbers.
    built.sizes = nlohmann::json::parse(run.out).get<std::vector<long>>();
    return built;
}

std::string updatesJson(const std::string& type, int version, const std::string& cookie)
{
    // One more brace level than in optionsJson makes "updates" a list holding a single object.
    return nlohmann::json{{"updates", {{{"type", type}, {"version", version}, {"cookie", cookie}}}}}.dump();
}

std::string optionsJson(const std::string& id, long size)
{
    return nlohmann::json{{"lumo2ar1", {{"id", id}, {"size", size}}}}.dump();
}

// Matches the whole relative path, so "lib/c.bin" is found but "c.bin" is not. The reference
// points into version and lives no longer than it does. A miss records a failure and returns the
// first file, so version must have at least one.
const TreeFile& TwoVersions::file(const Version& version, const std::string& name) const
{
    for (const TreeFile& file : version.files)
        if (file.relative() == name)
            return file;
    ADD_FAILURE() << "no file " << name;
    return version.files.front();
}

TwoVersions makeTwoVersions(const std::string& work, bool withoutG)
{
    TwoVersions two;
    two.root1 = work + "/v1";
    two.root2 = work + "/v2";
    const std::string a = randomBytes(20000, 101), b = repetitiveBytes(15000), c = randomBytes(30000, 103),
                      d = randomBytes(8000, 104);
    two.v1 = {"stable", 1, "ck1", {{"a.bin", {}, a}, {"b.txt", {}, b}, {"c.bin", {"lib"}, c}, {"d.bin", {}, d},
                                   {"e.bin", {}, ""}}};
    // Kept in a variable because f.bin and other/dup.bin must have identical contents.
    const std::string f = randomBytes(12000, 106);
    two.v2 = {"stable", 2, "ck2",
              {{"a.bin", {}, edited(a, 1)}, {"b.txt", {}, edited(b, 2)}, {"c.bin", {"lib"}, edited(c, 3)},
               {"d.bin", {}, d}, {"e.bin", {}, ""}, {"f.bin", {}, f}, {"dup.bin", {"other"}, f},
               {"g.bin", {}, randomBytes(9000, 107)}}};
    writeTree(two.root1, two.v1);
    writeTree(two.root2, two.v2);
    ::mkdir((work + "/a1").c_str(), 0755);
    ::mkdir((work + "/a2").c_str(), 0755);
    // The archives get separate folders because makeArchive uses fixed file names, and a second
    // run in the same folder would overwrite the first.
    two.archive1 = makeArchive(work + "/a1", two.root1, two.v1,
                               {{"PLAIN", "a.bin", ""}, {"BZIP2", "b.txt", ""}, {"PLAIN", "lib/c.bin", ""},
                                {"BZIP2", "d.bin", ""}, {"PLAIN", "e.bin", ""}});
    std::vector<Entry> entries = {{"BSDIFF40", "a.bin", two.root1 + "/a.bin"},
                                  {"BZIP2", "b.txt", ""},
                                  {"BSDIFF40", "lib/c.bin", two.root1 + "/lib/c.bin"},
                                  {"PLAIN", "f.bin", ""}};
    // Without this entry g.bin still stands in v2.files, and so in the manifest and on disk.
    if (!withoutG)
        entries.push_back({"PLAIN", "g.bin", ""});
    two.archive2 = makeArchive(work + "/a2", two.root2, two.v2, entries);
    return two;
}

// The result follows from the collected text, for example "b.txt differs; f.bin is missing; ", so
// why must not be null. Extra files in the folder go unnoticed.
bool treeMatches(const std::string& folder, const Version& version, std::string* why)
{
    why->clear();
    for (const TreeFile& file : version.files) {
        const std::string path = folder + "/" + file.relative();
        if (::access(path.c_str(), F_OK) != 0)
            *why += file.relative() + " is missing; ";
        else if (testsupport::readFile(path) != file.content)
            *why += file.relative() + " differs; ";
    }
    return why->empty();
}

} // namespace lumotest
