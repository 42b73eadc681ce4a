// A file's detached signature ("<file>.sig") as StaticCode reads it before
// a file or a peer is trusted: the CMS structure, its signer, the signer's
// chain to the anchor and the signed statement of the file's identity, size
// and digest. The file is fixed; the input is its signature. A signature
// the check passes must name the file's real size and digest, so only a
// valid seed may ever pass.
//
// Links: platform_codesign
#include "fuzz/support/FuzzInput.h"
#include "platform/codesign/CodeSignStatus.h"
#include "platform/codesign/StaticCode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace OM;

namespace {

// The signed file of the seeds (fuzz/make_seeds.py), and their anchor.
const char kSignedContent[] = "a file the fuzzer's seeds sign\n";
const std::string kAnchor = std::string(OMVPN_FUZZ_DATA_DIR) + "/codesign-anchor.pem";

struct Fixture {
    std::string folder;
    std::string file;
};

const Fixture& fixture()
{
    static const Fixture* made = [] {
        auto* f = new Fixture;
        std::string folder = omfuzz::scratchFolder("codesign");
        f->folder = folder;
        f->file = f->folder + "/signed-file";
        const int fd = ::open(f->file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        OMVPN_FUZZ_CHECK(fd >= 0);
        OMVPN_FUZZ_CHECK(::write(fd, kSignedContent, sizeof kSignedContent - 1) ==
                         static_cast<ssize_t>(sizeof kSignedContent - 1));
        ::close(fd);
        std::atexit([] {
            ::unlink(fixture().file.c_str());
            ::unlink((fixture().file + ".sig").c_str());
            ::rmdir(fixture().folder.c_str());
        });
        return f;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Fixture& f = fixture();
    const std::string signature = f.file + ".sig";
    const int fd = ::open(signature.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    OMVPN_FUZZ_CHECK(fd >= 0);
    OMVPN_FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);

    int status = 0;
    const auto code = StaticCode::createWithPath(f.file, status);
    OMVPN_FUZZ_CHECK(code != nullptr);
    SignatureFacts facts;
    if (code->readSignature(facts, kAnchor) == CodeSignOk)
        OMVPN_FUZZ_CHECK(facts.anchorTrusted && !facts.identifier.empty());
    return 0;
}
