// A program installed set-group-ID to the product's group and run by a plain
// user holds the group as a credential only: from its first constructor and
// on every thread its file-system gid is its user's, so a file only the
// group may read stays closed to it; a GroupFileRights scope gives the
// group's file rights to its own thread alone, and takes them back.
#include "tests/support/ClientGroup.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

constexpr uid_t kNobody = 65534;

TEST(SetIdRights, ASetGroupIdProgramHoldsTheGroupAsACredentialOnly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a set-group-ID program and another user need root";
    testsupport::TempDir dir("omvpn-setid-rights");
    ::chmod(dir.path().c_str(), 0755);
    const std::string groupFile = dir.file("group-only");
    ASSERT_TRUE(testsupport::writeFile(groupFile, "the group's"));
    ASSERT_EQ(::chown(groupFile.c_str(), 0, testsupport::kTestClientGid), 0);
    ASSERT_EQ(::chmod(groupFile.c_str(), 0640), 0);
    const std::string probe = testsupport::setGidCopy(OMTEST_SETID_PROBE);
    ASSERT_FALSE(probe.empty());

    const std::string nobody = std::to_string(kNobody);
    const auto ran = testsupport::run(
        {"/usr/bin/setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups", "--", probe, groupFile});
    ASSERT_EQ(ran.exitCode, 0) << ran.out << ran.err;
    const std::string user = std::to_string(kNobody);
    const std::string group = std::to_string(testsupport::kTestClientGid);
    EXPECT_EQ(ran.out, "start " + user + "\nthread " + user + "\nscope " + group + " other " + user
                           + " open yes ok 1\nafter " + user + " open no\neffective " + group + "\n");
}

} // namespace
