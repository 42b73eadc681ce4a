// Where the installed product loads its libraries from: the product as its
// set-up leaves it (the helper tool and its framework as the build installs
// them, the bundle, the set-up's own command, and the clients installed
// with the helper tool's --install-client). Every ELF file of the tree is
// run or loaded by root, the product's group or the service account, so
// every folder its run paths name (expanded as the loader expands them) is,
// in the tree, root's and writable by no one else all the way, existing or
// not; none lies in the build tree; a folder named absolutely passes on
// this machine too. Each file is signed as it lies there.
#include "InstalledSetupFixture.h"

#include "platform/codesign/CodeSignStatus.h"
#include "platform/codesign/StaticCode.h"
#include "platform/elf/ElfSearchPath.h"
#include "platform/files/RootOnlyPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <set>

namespace setuptest {
namespace {

namespace fs = std::filesystem;
using namespace OM;

class InstalledSearchPathTest : public InstalledSetupFixture {};

bool isElf(const std::string& path)
{
    const std::string head = testsupport::readFile(path).substr(0, 4);
    return head == "\x7f" "ELF";
}

// The path with "." and ".." taken away by its text.
std::string tidied(const std::string& path)
{
    return fs::path(path).lexically_normal().string();
}

bool under(const std::string& path, const std::string& folder)
{
    const std::string inside = tidied(folder) + "/";
    const std::string tidy = tidied(path) + "/";
    return tidy.compare(0, inside.size(), inside) == 0;
}

TEST_F(InstalledSearchPathTest, EveryInstalledProgramLoadsFromFoldersOfRootsAloneAndIsSignedAsInstalled)
{
    const auto setUp = runTool({"--setup-app"});
    ASSERT_EQ(setUp.exitCode, 0) << setUp.out << setUp.err << log();
    fs::create_directories(file("opt/ombrix/bin"));
    for (const char* program : {OMTEST_SDKCLIENT_INSTALLED, OMTEST_TESTCLIENT_INSTALLED, OMTEST_HELPERCLIENT_INSTALLED}) {
        const auto put =
            runTool({"--install-client", program, file("opt/ombrix/bin/" + fs::path(program).filename().string())});
        ASSERT_EQ(put.exitCode, 0) << program << "\n" << put.out << put.err << log();
    }

    const std::string build = fs::canonical(OMTEST_BUILD_DIR).string();
    const std::string tree = fs::canonical(root()).string();
    std::set<std::string> judged;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (entry.is_symlink() || !entry.is_regular_file() || !isElf(entry.path()))
            continue;
        const std::string path = entry.path().string();
        const std::string installed = "/" + fs::relative(path, tree).string();
        SCOPED_TRACE(installed);
        judged.insert(installed);

        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ElfSearchPath::DynamicNames names;
        std::string error;
        const bool read = ElfSearchPath::read(fd, names, error);
        ::close(fd);
        ASSERT_TRUE(read) << error;
        // Installed at "/", the file's folder is $ORIGIN.
        const auto expansion = ElfSearchPath::expansionFor(fs::path(installed).parent_path().string());
        std::vector<std::string> elements;
        for (const std::string* text : {&names.rpath, &names.runpath}) {
            if (text == &names.rpath ? !names.hasRpath : !names.hasRunpath)
                continue;
            size_t at = 0;
            while (true) {
                const size_t end = std::min(text->find(':', at), text->size());
                elements.push_back(text->substr(at, end - at));
                if (end >= text->size())
                    break;
                at = end + 1;
            }
        }
        for (const std::string& needed : names.needed)
            if (needed.find('/') != std::string::npos)
                elements.push_back(needed.substr(0, needed.rfind('/')));
        for (const std::string& element : elements) {
            EXPECT_EQ(element.find(build), std::string::npos) << "names the build tree: " << element;
            const bool fromOrigin = element.find("$ORIGIN") != std::string::npos
                                    || element.find("${ORIGIN}") != std::string::npos;
            for (const std::string& folder : ElfSearchPath::expand(element, expansion)) {
                EXPECT_TRUE(RootOnlyPath::searchFolder(folder, error, tree)) << folder << ": " << error;
                EXPECT_FALSE(under(folder, build)) << folder;
                EXPECT_FALSE(under(tree + folder, build)) << folder;
                // A folder named by its absolute path is this machine's too.
                if (!fromOrigin) {
                    EXPECT_TRUE(RootOnlyPath::searchFolder(folder, error)) << folder << ": " << error;
                }
            }
        }

        int status = -1;
        const auto code = StaticCode::createWithPath(path, status);
        ASSERT_TRUE(code) << codeSignStatusText(status);
        SignatureFacts facts;
        EXPECT_EQ(code->readSignature(facts, OMTEST_ANCHOR), CodeSignOk) << "not signed as installed";
    }
    // What root, the group and the service account run is among them.
    const std::string framework = OMTEST_HELPER_FRAMEWORK_PATH "/Versions/A";
    for (const std::string& expected :
         {std::string("/usr/libexec/ombrix/omvpn-service-helper"), std::string("/usr/libexec/ombrix/omvpn-helpertool-install"),
          framework + "/libOmVpnHelper.so", framework + "/Helpers/omvpn-service",
          std::string("/opt/ombrix/Tavelo.app/Contents/MacOS/Tavelo"),
          std::string("/opt/ombrix/Tavelo.app/Contents/Frameworks/libOmVpnSDK.so"),
          std::string("/opt/ombrix/bin/omvpn-sdkclient"), std::string("/opt/ombrix/bin/omvpn-testclient"),
          std::string("/opt/ombrix/bin/omvpn-helperclient")})
        EXPECT_EQ(judged.count(expected), 1u) << expected << " was not installed";
}

} // namespace
} // namespace setuptest
