/*
 * Compares what the customization library hands out with the build's own input files, then checks
 * how a program starts when the library's section is damaged or gone. The first tests call the
 * library inside the test process. The AlteredLibrary tests instead place a copy of the library in
 * a scratch folder and run a separate probe program against it, judging its exit code and output.
 * Both openssl and objcopy, like the probe, are started through run, which captures their output
 * in files.
 */
#include "customization/OmVpnCustomization.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened reads as empty, the same as an empty file, so callers for whom that
// matters check the size first.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line with a bounded time; stdout and stderr captured.
Outcome run(const std::string& command, const fs::path& scratch)
{
    const fs::path outFile = scratch / "stdout";
    const fs::path errFile = scratch / "stderr";
    // The time limit turns a hang into a failed check: timeout ends the command after 20 seconds
    // and exits with 124, which no test expects.
    const std::string line = "timeout 20 " + command + " >" + outFile.string() + " 2>" + errFile.string();
    const int status = std::system(line.c_str());
    Outcome result;
    // system returns a wait status, not the exit code. A shell ended by a signal has no exit code
    // and keeps -1, so it cannot pass for a normal exit.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Bytes out = readFile(outFile);
    Bytes err = readFile(errFile);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

TEST(OmVpnCustomization, InstanceAndDataAreStable)
{
    OmVpnCustomization* first = OmVpnCustomization::instance(false);
    EXPECT_EQ(first, OmVpnCustomization::instance(false));

    size_t size1 = 0;
    size_t size2 = 0;
    const uint8_t* data1 = first->getCustomizationData(size1);
    const uint8_t* data2 = first->getCustomizationData(size2);
    ASSERT_NE(data1, nullptr);
    // Equal addresses show that the second request was answered from the cache and did not make a
    // new copy.
    EXPECT_EQ(data1, data2);
    EXPECT_EQ(size1, size2);

    for (int i = 0; i < 2; ++i) {
        // Starting from 7 proves that the call itself writes the 0; the second round checks that a
        // repeated request gives the same answer.
        size_t size = 7;
        EXPECT_EQ(first->getKora2AclData(size), nullptr);
        EXPECT_EQ(size, 0u);
        size = 7;
        EXPECT_EQ(first->getKora2RevokeAclData(size), nullptr);
        EXPECT_EQ(size, 0u);
    }
}

TEST(OmVpnCustomization, SectionsHoldTheEncipheredFilesOfTheBuild)
{
    const struct {
        const char* name;
        const char* file;
        const uint8_t* (OmVpnCustomization::*get)(size_t&);
    } rows[] = {
        {"customization", OMTEST_CUSTOMIZATION_BIN, &OmVpnCustomization::getCustomizationData},
        {"ca", OMTEST_CA_BIN, &OmVpnCustomization::getCaData},
    };
    // A separate object has its own cache and reads its own copy.
    OmVpnCustomization own;
    for (const auto& row : rows) {
        const Bytes expected = readFile(row.file);
        // Without this check an unreadable input file would be compared as empty bytes and hide
        // the real cause.
        ASSERT_FALSE(expected.empty()) << row.name;
        size_t size = 0;
        const uint8_t* data = (own.*row.get)(size);
        ASSERT_NE(data, nullptr) << row.name;
        EXPECT_EQ(Bytes(data, data + size), expected) << row.name;
        size_t singletonSize = 0;
        const uint8_t* singletonData = (OmVpnCustomization::instance(false)->*row.get)(singletonSize);
        // Both buffers are alive here, so different addresses prove two separate copies.
        EXPECT_NE(singletonData, data) << row.name;
        EXPECT_EQ(singletonSize, size) << row.name;
    }
}

TEST(OmVpnCustomization, OpensslDeciphersTheSectionToTheSourceText)
{
    const testsupport::TempDir scratchDir("omcust-openssl");
    const fs::path scratch = scratchDir.path();
    size_t size = 0;
    const uint8_t* data = OmVpnCustomization::instance(false)->getCustomizationData(size);
    ASSERT_NE(data, nullptr);
    // The temporary stream is closed at the end of this statement, so the whole section is on disk
    // before openssl opens it.
    std::ofstream(scratch / "section.bin", std::ios::binary).write(reinterpret_cast<const char*>(data), size);

    // With key and IV given outright, openssl derives nothing from a password. It also checks and
    // strips the block padding, so the output can be compared with the source text byte for byte.
    Outcome result = run(std::string("openssl enc -d -aes-128-cbc -K ") + OMTEST_CUSTOMIZATION_KEY + " -iv "
                         + OMTEST_CUSTOMIZATION_IV + " -in " + (scratch / "section.bin").string(),
                     scratch);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const Bytes source = readFile(OMTEST_CUSTOMIZATION_SOURCE);
    EXPECT_EQ(result.out, std::string(source.begin(), source.end()));
}

TEST(OmVpnCustomizationDeathTest, CurrentModuleAsSourceStopsTheProcess)
{
    // The statement runs in a child process, so the stored flag does not reach the other tests.
    // The fresh object has an empty cache and must therefore read its section, while the
    // process-wide instance could answer from an earlier read.
    EXPECT_DEATH(
        {
            OmVpnCustomization::instance(true);
            OmVpnCustomization fresh;
            size_t size = 0;
            fresh.getCaData(size);
        },
        "getSectionHeader");
}

// Copies of the library with an altered customization section, each read by
// a program's start-up path.
class AlteredLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(scratch / "lib");
    }

    // Writes the library (altered by objcopy `arguments` when not empty) into
    // the scratch folder and runs the probe with it.
    Outcome probe(const std::string& objcopyArguments, const char* mode)
    {
        // The copy keeps the library's file name, because the loader looks it up by that name in
        // the folder.
        const fs::path library = scratch / "lib" / fs::path(OMTEST_LIBRARY).filename();
        if (objcopyArguments.empty()) {
            fs::copy_file(OMTEST_LIBRARY, library);
        } else {
            Outcome copy = run(std::string(OMTEST_OBJCOPY) + " " + objcopyArguments + " " + OMTEST_LIBRARY + " "
                               + library.string(),
                           scratch);
            // EXPECT rather than ASSERT, since ASSERT returns without a value and this method has
            // to return an Outcome.
            EXPECT_EQ(copy.exitCode, 0) << copy.err;
        }
        // The variable is set through env because timeout, which run puts in front, takes a
        // program name and not a shell assignment.
        return run("env LD_LIBRARY_PATH=" + (scratch / "lib").string() + " " + OMTEST_PROBE + " " + mode, scratch);
    }

    // Blobs lie beside the lib folder, not in it, so they survive when a test empties that folder
    // between rows.
    fs::path writeBlob(const std::string& name, const Bytes& bytes)
    {
        const fs::path path = scratch / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    // Must stay declared before scratch: members are initialised in declaration order, and scratch
    // takes its path from this one.
    testsupport::TempDir scratchDir{"omcust"};
    const fs::path scratch{scratchDir.path()};
};

TEST_F(AlteredLibrary, DamagedOrMissingCustomizationStopsTheStartCleanly)
{
    const Bytes original = readFile(OMTEST_CUSTOMIZATION_BIN);
    // Two 16-byte cipher blocks are the least that the index size - 17 below needs; with 32 bytes
    // it is 15, the last byte of the first block.
    ASSERT_GE(original.size(), 32u);
    Bytes lastBlockFlipped = original;
    lastBlockFlipped[lastBlockFlipped.size() - 1] ^= 0x5a;
    // In CBC a change in one block garbles its own plaintext and flips the same bits in the next,
    // so this and the change above damage the last two blocks.
    lastBlockFlipped[lastBlockFlipped.size() - 17] ^= 0xa5;
    Bytes zeros(original.size(), 0);

    const struct {
        const char* name;
        std::string objcopy;
        int exitCode;
        std::string out;
    } rows[] = {
        {"intact", "", 0, "config=production\nBundleId=com.ombrix.tavelo\n"},
        {"last blocks damaged",
         "--update-section __omvpnconfig=" + writeBlob("flipped.bin", lastBlockFlipped).string(), 1,
         "ERROR: failed to initialize.\n"},
        {"zeroed", "--update-section __omvpnconfig=" + writeBlob("zeros.bin", zeros).string(), 1,
         "ERROR: failed to initialize.\n"},
        {"section removed", "--remove-section __omvpnconfig", 1, "ERROR: failed to initialize.\n"},
    };
    for (const auto& row : rows) {
        // Each row starts with an empty folder: copy_file refuses an existing target, and after a
        // failed objcopy the probe could otherwise load the previous row's library.
        fs::remove_all(scratch / "lib");
        fs::create_directories(scratch / "lib");
        Outcome result = probe(row.objcopy, "load");
        EXPECT_EQ(result.exitCode, row.exitCode) << row.name;
        EXPECT_EQ(result.out, row.out) << row.name;
        // Nothing is logged: the start-up path reports alone.
        EXPECT_EQ(result.err, "") << row.name;
    }
}

TEST_F(AlteredLibrary, MissingSectionLeavesTheOtherUnaffected)
{
    const size_t caSize = readFile(OMTEST_CA_BIN).size();
    Outcome result = probe("--remove-section __omvpnconfig", "sections");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The probe starts its sizes at 99, so both zeros were written by the library; "11" is one
    // null-pointer flag for each of the two requests.
    EXPECT_EQ(result.out, "customization 0 0 11\nca " + std::to_string(caSize) + "\n");
}

} // namespace
