// UpdatePackage: an update package of ours, and the decisions the platform's
// package tools make about one (is its signature trusted, does the install
// policy allow it, which certificates sign it) and its installation.
//
// Format: the 8 bytes "OMVUPD01", the length of the signature as 4 bytes
// big-endian, the signature, then the payload up to the end of the file.
// The signature is a detached CMS SignedData (DER) over the payload bytes,
// with one signer and the certificates of the signer's chain. The payload is
// a POSIX tar archive of the files to install, named relative to the target
// root.
//
// The file is read once, when it is opened; every later decision judges
// those bytes, whatever happens to the file meanwhile. Each decision
// returns its verdict and a report text (what the platform's tool would
// print), logged by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OM {

struct PackageVerdict {
    bool ok = false;
    std::string report;
};

class UpdatePackage {
public:
    static constexpr const char* kMagic = "OMVUPD01";
    // Larger packages are refused before they are read.
    static constexpr uint64_t kMaxSize = 1ull << 30;

    // Null, with the reason, when the file cannot be read or is not a package.
    static std::unique_ptr<UpdatePackage> open(const std::string& path, std::string& error);

    // The signature verifies over the payload and its signer chains to a
    // certificate of `anchorPath` (a PEM file).
    PackageVerdict checkSignature(const std::string& anchorPath) const;
    // The install policy: the payload is a well-formed archive whose
    // entries are plain files and folders, named relative to the target
    // root without ".." (nothing it holds can land outside the target or
    // through a link).
    PackageVerdict assessInstallPolicy() const;
    // The certificates the signature carries, in the order stored: each as
    // the base64 text of its DER form, without PEM framing. Empty (with the
    // reason in `error`) when the signature cannot be read.
    std::vector<std::string> certificates(std::string& error) const;
    // Unpacks the payload into `targetRoot` (an existing folder), files
    // given to the installing user; the report is the unpacker's output.
    PackageVerdict install(const std::string& targetRoot) const;

private:
    UpdatePackage() = default;
    std::string m_signature;
    std::string m_payload;
};

// The certificates update packages must chain to:
// <root prefix>/etc/ombrix/update-anchor.pem, configuration of the
// installation rather than anything built in.
std::string updateAnchorPath();

} // namespace OM
