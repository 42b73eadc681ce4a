/*
 * Runs a Python generator once per process into a shared temporary folder and hands out paths
 * below it; the fixture's set-up copies the ACL part into a new store for each test, then points
 * the context at it.
 */
#include "clib/kora2/tests/ManifestTestKit.h"

#include "tests/support/Subprocess.h"

namespace kora2test {

std::string manifestFixture(const std::string& relative)
{
    static testsupport::TempDir folder("kora2-manifests");
    static const bool generated = [] {
        const testsupport::RunResult run =
            testsupport::run({"/usr/bin/python3", KORA2_MANIFEST_FIXTURE_SCRIPT, folder.path()}, std::string());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.exitCode == 0;
    }();
    EXPECT_TRUE(generated);
    return folder.file(relative);
}

void copyTree(const std::string& from, const std::string& to)
{
    // The trailing "/." copies the folder's contents, so an existing target is filled rather than
    // given a nested folder.
    const testsupport::RunResult run = testsupport::run({"/bin/cp", "-a", from + "/.", to}, std::string());
    ASSERT_EQ(run.exitCode, 0) << run.err;
}

std::wstring wide(const std::string& text)
{
    wchar_t* converted = OMsysutil::om_atof_copy(text.c_str());
    std::wstring result = converted;
    delete[] converted;
    return result;
}

void ManifestStoreTest::SetUp()
{
    Kora2Test::SetUp();
    store.reset(new testsupport::TempDir("kora2-store"));
    store->makeDirs("acl");
    copyTree(manifestFixture("store/acl"), store->file("acl"));
    kora2_set_global_directory(context, store->path().c_str());
}

} // namespace kora2test
