// Update zips made by Debian's python3 (zipfile): only the one package at
// the archive's top is unpacked, by its own name; a second package, a link,
// a folder or a name unzip would read as a pattern is refused; a refused
// entry, or one that unpacks past the bound, leaves nothing behind.
#include "platform/installer/UpdateArchive.h"

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using Stage = OM::ArchiveExtraction::Stage;

// Builds small zip files with python3, passes them to OM::extractUpdateArchive and compares the
// stage, the detail and what is left in the output folder with what the case expects. The fixture
// owns a temporary folder that holds both the zips and the output folder. Refusals are judged by
// that folder as well as by the stage, so the table test empties it before each row. This bound of
// 65536 bytes goes to every extraction, and the oversized row unpacks to 16 times as much, 1048576
// bytes.
constexpr uint64_t kBound = 64 * 1024;

// An entry of a test zip: a file of `content` (or `zeros` zero bytes,
// deflated), or a link to `content`.
struct Entry {
    std::string name;
    std::string content;
    // Any value but zero takes the place of `content`. Zeros deflate to very little, so the zip
    // stays small while its unpacked size passes the bound.
    size_t zeros = 0;
    bool link = false;
};

class UpdateArchiveTest : public ::testing::Test {
protected:
    // The entries travel as one JSON argument and no shell is involved, so a name such as "*.pkg"
    // reaches the archive unchanged. A second call with the same `name` overwrites the earlier
    // zip.
    std::string zip(const std::string& name, const std::vector<Entry>& entries)
    {
        nlohmann::json list = nlohmann::json::array();
        for (const Entry& entry : entries)
            list.push_back({entry.name, entry.content, entry.zeros, entry.link});
        const std::string path = m_dir.file(name + ".zip");
        // The upper 16 bits of external_attr hold the Unix mode: 0o120777 marks a symbolic link,
        // whose stored content is its target, and 0o100644 a plain file.
        const char* script = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    for name, content, zeros, link in json.loads(sys.argv[2]):
        info = zipfile.ZipInfo(name)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = (0o120777 if link else 0o100644) << 16
        archive.writestr(info, bytes(zeros) if zeros else content.encode())
)";
        const auto made = testsupport::run({"/usr/bin/python3", "-c", script, path, list.dump()});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return path;
    }
    // What the extraction left in its folder, by name.
    std::vector<std::string> unpacked() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_out))
            names.push_back(entry.path().filename());
        // directory_iterator promises no order, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempDir m_dir{"omvpn-update-archive"};
    // Initialised from m_dir, so it must stay declared after it.
    std::string m_out = m_dir.makeDirs("out");
};

TEST_F(UpdateArchiveTest, OnlyTheOnePackageAtTheTopIsUnpacked)
{
    const std::string package = "OMVUPD01 a package";
    const std::string outside = m_dir.file("outside.txt");
    // The link row points at this file; reading it again after the loop shows that nothing was
    // written through the link.
    ASSERT_TRUE(testsupport::writeFile(outside, "keep"));
    struct Row {
        const char* name;
        std::vector<Entry> entries;
        std::string required;
        Stage stage;
        std::string detail;
        std::vector<std::string> left;
    };
    const Row rows[] = {
        {"the package beside other files",
         {{"README", "read me"}, {"TaveloUpdate.pkg", package}, {"docs/a.pkg", "inner"}},
         "TaveloUpdate.pkg", Stage::Extracted, "", {"TaveloUpdate.pkg"}},
        {"any name where none is required", {{"Other.pkg", package}}, "", Stage::Extracted, "", {"Other.pkg"}},
        {"two packages", {{"A.pkg", package}, {"B.pkg", package}}, "", Stage::NoPackage, "A.pkg, B.pkg", {}},
        {"not the required name", {{"Other.pkg", package}}, "TaveloUpdate.pkg", Stage::NoPackage, "Other.pkg", {}},
        {"no package", {{"README", "read me"}}, "", Stage::NoPackage, "", {}},
        {"a link stored as the package", {{"TaveloUpdate.pkg", outside, 0, true}}, "", Stage::NotAFile,
         "a symbolic link", {}},
        {"a folder named as a package", {{"TaveloUpdate.pkg/inner", package}}, "", Stage::NotAFile, "a folder", {}},
        {"a name unzip reads as a pattern", {{"*.pkg", package}, {"x", "y"}}, "", Stage::NotAFile,
         "a name unzip would not take as it is", {}},
        {"a package that unpacks past the bound", {{"TaveloUpdate.pkg", "", 16 * kBound}}, "", Stage::UnzipFailed,
         "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(m_out);
        fs::create_directories(m_out);
        const OM::ArchiveExtraction extracted =
            OM::extractUpdateArchive(zip("archive", row.entries), m_out, row.required, kBound);
        EXPECT_EQ(extracted.stage, row.stage) << extracted.detail;
        // An empty `detail` in a row means the text is not compared, not that it must be empty.
        if (!row.detail.empty()) {
            EXPECT_EQ(extracted.detail, row.detail);
        }
        EXPECT_EQ(unpacked(), row.left);
        if (extracted.ok()) {
            EXPECT_EQ(testsupport::readFile(extracted.path), package);
        }
    }
    EXPECT_EQ(testsupport::readFile(outside), "keep");
}

TEST_F(UpdateArchiveTest, WhatIsNoArchiveFailsToUnzip)
{
    const std::string notZip = m_dir.file("not.zip");
    ASSERT_TRUE(testsupport::writeFile(notZip, "not a zip"));
    // The third path is a real zip without entries, which must end in the same stage as a file
    // that is no zip and one that does not exist.
    for (const std::string& path : {notZip, m_dir.file("missing.zip"), zip("empty", {})}) {
        SCOPED_TRACE(path);
        const OM::ArchiveExtraction extracted = OM::extractUpdateArchive(path, m_out, "", kBound);
        EXPECT_EQ(extracted.stage, Stage::UnzipFailed);
        EXPECT_NE(extracted.detail, "0");
        EXPECT_TRUE(unpacked().empty());
    }
}

} // namespace
