// Update packages made by the openssl CLI: which signatures the update
// anchor trusts, what the install policy lets through, the certificates a
// package names and its installation into a root prefix.
#include "platform/installer/UpdatePackage.h"

#include "platform/files/RegularFile.h"
#include "platform/installer/tests/UpdatePki.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <functional>

namespace {

using OM::UpdatePackage;
using updatetest::UpdatePki;

// Makes certificates and packages with the openssl CLI, then opens the packages and judges them,
// either with a single UpdatePackage check or with the whole sequence of verifyUpdatePackage. The
// fixture prepares a chain from root over inter to leaf, a second authority that shares only the
// name below, and a payload folder that tests may extend before they pack it. Tables pair an input
// with its verdict and mostly with a piece of the report, so a refusal for the wrong reason fails
// too. Where a later check is under test, the package is built to pass the earlier ones that run.
constexpr const char* kAuthority = "Test Update Authority";

class UpdatePackageTest : public ::testing::Test {
protected:
    // An issuer must exist before it can issue, so the order of the calls matters. "stranger"
    // carries the same OU as "root": a package signed under it can only be told apart by its chain
    // to the anchor, not by the authority's name.
    void SetUp() override
    {
        ASSERT_TRUE(m_pki.ca("root", kAuthority));
        ASSERT_TRUE(m_pki.issue("inter", "root", kAuthority, "ca"));
        ASSERT_TRUE(m_pki.issue("leaf", "inter", "Signing Team", "leaf"));
        ASSERT_TRUE(m_pki.ca("stranger", kAuthority));
        ASSERT_TRUE(m_pki.issue("strangerLeaf", "stranger", "Signing Team", "leaf"));
        payload("files/opt/app/bin/tool", "#!/bin/sh\necho tool\n");
        payload("files/opt/app/README", "read me\n");
    }

    // A failed ASSERT leaves only this helper, not the test that called it.
    void payload(const std::string& relative, const std::string& content)
    {
        std::filesystem::create_directories(std::filesystem::path(m_dir.file(relative)).parent_path());
        ASSERT_TRUE(testsupport::writeFile(m_dir.file(relative), content));
    }
    // A function that returns a value cannot use ASSERT, so this one may return null; callers
    // assert the pointer before they use it.
    std::unique_ptr<UpdatePackage> open(const std::string& path)
    {
        std::string error;
        auto package = UpdatePackage::open(path, error);
        EXPECT_TRUE(package) << error;
        return package;
    }
    // Packs the folder as it is at the time of the call and overwrites the previous good.pkg. The
    // intermediate is carried along because the verifier is given the root alone.
    std::string good()
    {
        const std::string path = m_dir.file("good.pkg");
        EXPECT_TRUE(m_pki.package(path, m_dir.file("files"), "leaf", {"inter"}));
        return path;
    }

    testsupport::TempDir m_dir{"omvpn-update-package"};
    // Takes the path of m_dir, so it must be declared after it.
    UpdatePki m_pki{OMTEST_UPDATE_PKI, m_dir.path()};
};

TEST_F(UpdatePackageTest, OnlyAnIntactPackageSignedUnderTheAnchorIsTrusted)
{
    const std::string good = this->good();
    const std::string stranger = m_dir.file("stranger.pkg");
    ASSERT_TRUE(m_pki.package(stranger, m_dir.file("files"), "strangerLeaf", {}));
    const std::string withoutChain = m_dir.file("nochain.pkg");
    ASSERT_TRUE(m_pki.package(withoutChain, m_dir.file("files"), "leaf", {}));
    const std::string tampered = m_dir.file("tampered.pkg");
    std::string bytes = testsupport::readFile(good);
    // Flipping one bit keeps the header and all lengths as they were, so the package still opens
    // and the change shows only when the signature is verified.
    bytes[bytes.size() - 600] ^= 0x20; // inside the payload's last file block
    ASSERT_TRUE(testsupport::writeFile(tampered, bytes));

    struct Row {
        const char* name;
        std::string package;
        bool trusted;
        const char* report;
    };
    // The third row is signed by the same leaf as the first. Without "inter" there is no path from
    // the leaf to the root, so a genuine signer is still refused.
    const Row rows[] = {
        {"signed under the anchor", good, true, "CN=leaf"},
        {"signed by another authority", stranger, false, "untrusted certificate"},
        {"the intermediate missing", withoutChain, false, "untrusted certificate"},
        {"payload changed after signing", tampered, false, "does not verify"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto package = open(row.package);
        ASSERT_TRUE(package);
        const OM::PackageVerdict verdict = package->checkSignature(m_pki.pem("root"));
        EXPECT_EQ(verdict.ok, row.trusted) << verdict.report;
        EXPECT_NE(verdict.report.find(row.report), std::string::npos) << verdict.report;
    }
}

TEST_F(UpdatePackageTest, NotAPackageIsRefusedWhenOpened)
{
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"other magic", "XXXXXXXX\0\0\0\x01zz"},
        {"signature longer than the file", std::string("OMVUPD01\0\0\x10\0abc", 15)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testsupport::writeFile(m_dir.file("bad.pkg"), row.bytes));
        std::string error;
        EXPECT_FALSE(UpdatePackage::open(m_dir.file("bad.pkg"), error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // The target is a valid package, so only the link itself can be the reason for the refusal.
    ASSERT_EQ(::symlink(good().c_str(), m_dir.file("link.pkg").c_str()), 0);
    EXPECT_FALSE(UpdatePackage::open(m_dir.file("link.pkg"), error)) << "a link is not followed";
}

// The header check reads the header and the signature alone: a package
// passes, and a file that does not start as one is refused whatever follows,
// however large it is.
TEST_F(UpdatePackageTest, TheHeaderShowsAPackageBeforeTheRestIsRead)
{
    const std::string package = testsupport::readFile(good());
    ASSERT_GT(package.size(), 12u);
    size_t signatureSize = 0;
    // Bytes 8 to 11 hold the length, most significant byte first: 00 00 10 00 gives 4096. The
    // signature then starts at offset 12.
    for (size_t at = 8; at < 12; ++at)
        signatureSize = (signatureSize << 8) | static_cast<unsigned char>(package[at]);
    ASSERT_LT(12 + signatureSize, package.size());
    // The length field and the payload stay intact and only the signature's bytes are replaced, so
    // the length checks pass and reading the CMS is what fails.
    const std::string garbledSignature =
        package.substr(0, 12) + std::string(signatureSize, 'x') + package.substr(12 + signatureSize);
    // The length bytes 00 10 00 01 mean 1048577, one more than kMaxSignatureSize. As many bytes
    // really follow, so the length fits the file and only the upper limit can refuse it.
    const std::string longSignature = std::string("OMVUPD01\0\x10\0\x01", 12) + std::string((1u << 20) + 1, '\0');
    // Literals with embedded NUL bytes need an explicit size, or the string would end at the first
    // one. In the 15-byte row, 8 bytes of magic and 4 of length are followed by 3 bytes, while the
    // length claims 4096.
    const struct {
        const char* name;
        std::string bytes;
        bool ok;
        const char* error;
    } rows[] = {
        {"a package", package, true, ""},
        {"zeros", std::string(4096, '\0'), false, "not an update package"},
        {"shorter than a header", "OMVUPD01", false, "not an update package"},
        {"no signature", std::string("OMVUPD01\0\0\0\0payload", 19), false, "signature length out of range"},
        {"a signature longer than the file", std::string("OMVUPD01\0\0\x10\0abc", 15), false,
         "signature length out of range"},
        {"a signature longer than any", longSignature, false, "signature length out of range"},
        {"a signature that is no CMS", garbledSignature, false, "no CMS SignedData"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testsupport::writeFile(m_dir.file("judged.pkg"), row.bytes));
        const OM::RegularFile file = OM::RegularFile::open(m_dir.file("judged.pkg"), UpdatePackage::kMaxSize);
        // Opening must succeed even for the bad rows, so that the refusal comes from checkHeader.
        ASSERT_TRUE(file.ok()) << file.error();
        std::string error;
        EXPECT_EQ(UpdatePackage::checkHeader(file, error), row.ok) << error;
        // For the passing row the expected text is empty, which find() locates in any string, so
        // this line demands nothing there.
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
}

TEST_F(UpdatePackageTest, TheCertificatesAreTheOnesTheSignatureCarries)
{
    auto package = open(good());
    ASSERT_TRUE(package);
    std::string error;
    const std::vector<std::string> certificates = package->certificates(error);
    std::vector<std::string> expected;
    // The root is not expected: the package carries the signer and the chain it was given, and the
    // anchor comes from a file.
    for (const char* name : {"leaf", "inter"}) {
        // With -w0 base64 writes neither line breaks nor a final newline, so the output can be
        // compared as it is.
        const auto der = testsupport::run({"/bin/sh", "-c", "openssl x509 -in '" + m_pki.pem(name)
                                                                + "' -outform DER | base64 -w0"});
        ASSERT_EQ(der.exitCode, 0);
        expected.push_back(der.out);
    }
    // Both lists are sorted because this test fixes which certificates are carried, not their
    // order.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> got = certificates;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

TEST_F(UpdatePackageTest, ThePolicyAdmitsPlainFilesAndFoldersInsideTheTargetOnly)
{
    // Archives python's tarfile writes with the member the row names.
    const char* maker = R"(
import io, sys, tarfile
kind, name, out = sys.argv[1], sys.argv[2], sys.argv[3]
with tarfile.open(out, "w", format=tarfile.PAX_FORMAT) as archive:
    info = tarfile.TarInfo(name)
    if kind == "link":
        info.type, info.linkname = tarfile.SYMTYPE, "/etc/shadow"
        archive.addfile(info)
    elif kind == "device":
        info.type = tarfile.CHRTYPE
        archive.addfile(info)
    else:
        data = b"x\n"
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))
)";
    struct Row {
        const char* name;
        // "link" and "device" select those member types; any other word makes a plain file of two
        // bytes.
        const char* kind;
        const char* member;
        bool allowed;
    };
    const Row rows[] = {
        {"a plain file", "file", "opt/app/file", true},
        {"a symbolic link", "link", "opt/app/link", false},
        {"a device", "device", "opt/app/dev", false},
        {"a step up", "file", "opt/../../etc/cron.d/x", false},
        {"an absolute name", "file", "/etc/cron.d/x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string tar = m_dir.file("custom.tar");
        // The tar is written directly with tarfile, which stores ".." and a leading "/" as given,
        // names that packing a real folder would not produce.
        ASSERT_EQ(testsupport::run({"/usr/bin/python3", "-c", maker, row.kind, row.member, tar}).exitCode, 0);
        // The same signature layout as update-pki.sh, over this payload.
        const std::string pkg = m_dir.file("custom.pkg");
        // Signs the custom tar with the regular leaf and intermediate, then joins magic,
        // big-endian length, signature and tar into a package.
        const auto made = testsupport::run(
            {"/bin/sh", "-c",
             "set -e; cd '" + m_dir.path() + "'; openssl cms -sign -binary -outform DER -in custom.tar -signer leaf.pem"
             " -inkey leaf.key -certfile inter.pem -out custom.sig; /usr/bin/python3 -c 'import struct,sys; s=open(\"custom.sig\","
             "\"rb\").read(); open(\"custom.pkg\",\"wb\").write(b\"OMVUPD01\"+struct.pack(\">I\",len(s))+s+open("
             "\"custom.tar\",\"rb\").read())'"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        auto package = open(pkg);
        ASSERT_TRUE(package);
        // Holds for the refused rows too: a trusted signature does not vouch for the payload's
        // contents, so the policy has to refuse them by itself.
        EXPECT_TRUE(package->checkSignature(m_pki.pem("root")).ok);
        const OM::PackageVerdict verdict = package->assessInstallPolicy();
        EXPECT_EQ(verdict.ok, row.allowed) << verdict.report;
    }
}

TEST_F(UpdatePackageTest, InstallationUnpacksIntoTheTargetRoot)
{
    auto package = open(good());
    ASSERT_TRUE(package);
    // Installation follows a passed policy check, the order in which verifyUpdatePackage and its
    // callers need the two.
    ASSERT_TRUE(package->assessInstallPolicy().ok);
    // A separate folder, so the files found in it can only come from the unpacking and not from
    // the payload's source.
    testsupport::TempDir target("omvpn-update-target");
    const OM::PackageVerdict installed = package->install(target.path());
    ASSERT_TRUE(installed.ok) << installed.report;
    EXPECT_EQ(testsupport::readFile(target.file("opt/app/bin/tool")), "#!/bin/sh\necho tool\n");
    EXPECT_EQ(testsupport::readFile(target.file("opt/app/README")), "read me\n");
    struct stat info {};
    ASSERT_EQ(::stat(target.file("opt/app/README").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::getuid()) << "files belong to the installing user";
}

// The version a package states is the "CFBundleVersion" of the one copy of
// the application's Info.plist it installs, compared number by number with
// the installed one; a package that states none, or two, is refused.
TEST_F(UpdatePackageTest, AVersionBelowTheFloorOrNoneIsRefused)
{
    // Payloads python's tarfile writes with the members the row names
    // ("name=content", content "<plist V>" for an Info.plist of version V,
    // "<dir>" for a folder), behind the package header; the version check
    // judges the payload alone.
    const char* maker = R"(
import io, plistlib, struct, sys, tarfile
out, members = sys.argv[1], sys.argv[2:]
payload = io.BytesIO()
with tarfile.open(fileobj=payload, mode="w", format=tarfile.PAX_FORMAT) as archive:
    for member in members:
        name, content = member.split("=", 1)
        info = tarfile.TarInfo(name)
        if content == "<dir>":
            info.type = tarfile.DIRTYPE
            archive.addfile(info)
            continue
        if content.startswith("<plist"):
            version = content[len("<plist"):-1].strip()
            data = plistlib.dumps({"CFBundleVersion": version} if version != "-" else {"Other": "1"})
        else:
            data = content.encode()
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))
open(out, "wb").write(b"OMVUPD01" + struct.pack(">I", 1) + b"s" + payload.getvalue())
)";
    // The script above writes a signature of a single byte. That is enough for open(), which
    // checkVersion needs, but checkSignature could not accept such a package.
    const std::string info = "opt/app/App.app/Contents/Info.plist";
    const OM::VersionFloor floor{info, "2.4.1"};
    struct Row {
        const char* name;
        std::vector<std::string> members;
        bool passes;
        const char* report;
    };
    const Row rows[] = {
        {"the installed version again", {info + "=<plist 2.4.1>"}, true, "version 2.4.1, installed 2.4.1"},
        {"a later one, numbered past nine", {"./" + info + "=<plist 2.10>"}, true, "version 2.10,"},
        {"a later build", {info + "=<plist 2.4.1.7>"}, true, "version 2.4.1.7,"},
        {"an older one", {info + "=<plist 2.4.0>"}, false, "version 2.4.0 is older than the installed 2.4.1"},
        {"an older one with a longer number", {info + "=<plist 2.3.99.1>"}, false, "is older"},
        {"no Info.plist", {"opt/app/App.app/Contents/MacOS/App=x"}, false, "names no version"},
        {"the Info.plist of another bundle", {"opt/other/App.app/Contents/Info.plist=<plist 9>"}, false,
         "names no version"},
        {"two copies landing on one file",
         {"./" + info + "=<plist 9.0>", "opt//app/./App.app/Contents/Info.plist=<plist 1.0>"}, false, "2 times"},
        {"a folder in its place", {info + "=<dir>"}, false, "no property list file"},
        {"not a property list", {info + "=version 9"}, false, "cannot be read"},
        {"without CFBundleVersion", {info + "=<plist ->"}, false, "holds no CFBundleVersion"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = m_dir.file("versioned.pkg");
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", maker, path};
        // Each member is an argument of its own, which the script splits at the first "=". The
        // content "<plist ->" makes a property list without CFBundleVersion.
        argv.insert(argv.end(), row.members.begin(), row.members.end());
        const auto made = testsupport::run(argv);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        auto package = open(path);
        ASSERT_TRUE(package);
        const OM::PackageVerdict verdict = package->checkVersion(floor);
        EXPECT_EQ(verdict.ok, row.passes) << verdict.report;
        EXPECT_NE(verdict.report.find(row.report), std::string::npos) << verdict.report;
    }
}

} // namespace

// The developer identifier counts only in the signer's own certificate, as a
// whole "OU" or "UID" entry; every carried certificate must come from the
// update authority.
TEST_F(UpdatePackageTest, TheIdentifierIsTakenFromTheSignerAlone)
{
    const std::string id = "TEAMID42";
    // These certificates place the identifier differently: as the UID, as the OU, as the name that
    // becomes the CN, and as the UID of a certificate that never signs here. Only the first two
    // may count, and only when their holder is the signer.
    ASSERT_TRUE(m_pki.issue("uidSigner", "inter", "Signing Team", "leaf", id));
    ASSERT_TRUE(m_pki.issue("ouSigner", "inter", id, "leaf"));
    ASSERT_TRUE(m_pki.issue(id, "inter", "Signing Team", "leaf"));
    ASSERT_TRUE(m_pki.issue("sidekick", "inter", "Signing Team", "leaf", id));
    ASSERT_TRUE(m_pki.ca("other", "Other Authority"));
    // Holds the identifier as its OU but comes from an authority with another name. Carried next
    // to a proper signer, it must make the package fail.
    ASSERT_TRUE(m_pki.issue("otherLeaf", "other", id, "leaf"));
    const struct {
        const char* name;
        const char* signer;
        std::vector<std::string> chain;
        bool passes;
        const char* report;
    } rows[] = {
        {"UID of the signer", "uidSigner", {"inter"}, true, "signer identifier: TEAMID42"},
        {"OU of the signer", "ouSigner", {"inter"}, true, "signer identifier: TEAMID42"},
        {"only in the signer's CN", id.c_str(), {"inter"}, false, "not found"},
        {"only in another carried certificate", "leaf", {"inter", "sidekick"}, false, "not found"},
        {"a carried certificate of another authority", "uidSigner", {"inter", "otherLeaf"}, false, "Invalid issuer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // uidSigner signs in two rows; the chain's size keeps their files apart, as
        // uidSigner-1.pkg and uidSigner-2.pkg.
        const std::string path = m_dir.file(std::string(row.signer) + "-" + std::to_string(row.chain.size()) + ".pkg");
        ASSERT_TRUE(m_pki.package(path, m_dir.file("files"), row.signer, row.chain));
        // Without a floor the version check does not run, so a passing row ends with the signer's
        // report.
        const OM::PackageCheck check = OM::verifyUpdatePackage(path, id, kAuthority, m_pki.pem("root"));
        EXPECT_EQ(check.ok(), row.passes) << check.report;
        // Expecting the stage Signer also shows that signature and policy passed before it, even
        // with an unrelated certificate on board.
        EXPECT_EQ(check.stage, row.passes ? OM::PackageCheck::Passed : OM::PackageCheck::Signer) << check.report;
        EXPECT_NE(check.report.find(row.report), std::string::npos) << check.report;
    }
}

TEST_F(UpdatePackageTest, TheChecksStopAtTheFirstThatFails)
{
    // This signer holds the identifier asked for below, so the package it signs fails for its
    // payload alone.
    ASSERT_TRUE(m_pki.issue("uidSigner", "inter", "Signing Team", "leaf", "TEAMID42"));
    const std::string stranger = m_dir.file("stranger.pkg");
    ASSERT_TRUE(m_pki.package(stranger, m_dir.file("files"), "strangerLeaf", {}));
    ASSERT_EQ(::symlink(good().c_str(), m_dir.file("link.pkg").c_str()), 0);
    // Planted only after good.pkg and stranger.pkg were packed, so of the packages made here only
    // linking.pkg contains the link. Moving it up would put the link into the others as well.
    ASSERT_EQ(::symlink("/etc/passwd", m_dir.file("files/opt/app/passwd").c_str()), 0);
    const std::string linking = m_dir.file("linking.pkg");
    ASSERT_TRUE(m_pki.package(linking, m_dir.file("files"), "uidSigner", {"inter"}));
    // The stranger's certificate also lacks the identifier, yet the stage must be Signature,
    // because the earlier check decides.
    const struct {
        const char* name;
        std::string path;
        OM::PackageCheck::Stage stage;
    } rows[] = {
        {"a link to a package", m_dir.file("link.pkg"), OM::PackageCheck::NotAFile},
        {"no file", m_dir.file("missing.pkg"), OM::PackageCheck::NotAFile},
        {"signed by another authority", stranger, OM::PackageCheck::Signature},
        {"a link in the payload", linking, OM::PackageCheck::Policy},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const OM::PackageCheck check = OM::verifyUpdatePackage(row.path, "TEAMID42", kAuthority, m_pki.pem("root"));
        EXPECT_EQ(check.stage, row.stage) << check.report;
        EXPECT_FALSE(check.ok());
    }
}
