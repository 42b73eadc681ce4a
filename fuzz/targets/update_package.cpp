// An update package as the helper and the GUI read it before anything else
// is judged: the file opened once, its header and signature length read,
// the CMS signature checked over the payload against the update anchor, the
// certificates it carries listed and its signer judged (issuer OU of every
// certificate, the identifier in the signer's own subject). The install
// policy, which runs tar, is not this reader's. Only the seeds' own signed
// payload may ever pass the signature check.
//
// Links: platform_installer
#include "fuzz/support/FuzzInput.h"
#include "platform/installer/UpdatePackage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace OM;

namespace {

// What the seeds (fuzz/make_seeds.py) sign and with which names.
const char kSignedPayload[] = "a payload the fuzzer's seeds sign\n";
const char kIssuerOu[] = "Ombrix Update Authority";
const char kIdentifier[] = "FUZZTEAM42";
const std::string kAnchor = std::string(OMVPN_FUZZ_DATA_DIR) + "/update-anchor.pem";

const std::string& packagePath()
{
    static const std::string* path = new std::string(omfuzz::scratchFolder("update-package") + "/update.pkg");
    return *path;
}

// The bytes after the header and the signature, as the format lays them out.
std::string payloadOf(const uint8_t* data, size_t size)
{
    const size_t magic = std::strlen(UpdatePackage::kMagic);
    if (size < magic + 4)
        return std::string();
    const uint64_t length = (uint64_t(data[magic]) << 24) | (uint64_t(data[magic + 1]) << 16) |
                            (uint64_t(data[magic + 2]) << 8) | uint64_t(data[magic + 3]);
    const uint64_t start = magic + 4 + length;
    return start <= size ? std::string(reinterpret_cast<const char*>(data) + start, size - start) : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = packagePath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    OMVPN_FUZZ_CHECK(fd >= 0);
    OMVPN_FUZZ_CHECK(::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);

    std::string error;
    const auto package = UpdatePackage::open(path, error);
    if (!package) {
        OMVPN_FUZZ_CHECK(!error.empty());
        return 0;
    }
    const PackageVerdict signature = package->checkSignature(kAnchor);
    std::vector<std::string> certificates = package->certificates(error);
    if (signature.ok) {
        OMVPN_FUZZ_CHECK(payloadOf(data, size) == kSignedPayload);
        OMVPN_FUZZ_CHECK(!certificates.empty());
    }
    const PackageVerdict signer = package->checkSigner(kIssuerOu, kIdentifier);
    if (signer.ok)
        OMVPN_FUZZ_CHECK(!certificates.empty());
    return 0;
}
