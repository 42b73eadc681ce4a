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

class RegularFile;

struct PackageVerdict {
    bool ok = false;
    std::string report;
};

// The version below which a package is refused: the installed
// application's "CFBundleVersion". A package states its version by the
// copy of the application's Info.plist it installs, `infoPlistEntry` (named
// relative to the target root, as the payload names its files).
struct VersionFloor {
    std::string infoPlistEntry;
    std::string minimum;
};

class UpdatePackage {
public:
    static constexpr const char* kMagic = "OMVUPD01";
    // Larger packages are refused before they are read.
    static constexpr uint64_t kMaxSize = 1ull << 30;
    // A signature with its signer's chain takes a few kB; a longer one is
    // refused.
    static constexpr uint64_t kMaxSignatureSize = 1ull << 20;

    // Whether the opened file starts as a package does: the magic, a
    // signature length within the file and kMaxSignatureSize, and a
    // signature that reads as CMS SignedData. Reads the header and the
    // signature alone, so a file that is no package is refused before
    // anything else of it is read or copied. False, with the reason.
    static bool checkHeader(const RegularFile& file, std::string& error);

    // Null, with the reason, when the file cannot be read or is not a package.
    // The path is opened once, never through a link, a FIFO or a device
    // (RegularFile), and at most kMaxSize bytes are read.
    static std::unique_ptr<UpdatePackage> open(const std::string& path, std::string& error);
    // The same for a file opened before.
    static std::unique_ptr<UpdatePackage> read(const RegularFile& file, std::string& error);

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
    // Who signed: every certificate the signature carries must be issued by
    // an authority whose issuer name has exactly one "OU", equal to
    // `issuerOu`; and the signer's own certificate (the one the signature
    // names, not any carried one) must hold `identifier` as the whole value
    // of a subject "OU" or "UID" entry, read entry by entry. Judge this only
    // after checkSignature has trusted the same signer.
    PackageVerdict checkSigner(const std::string& issuerOu, const std::string& identifier) const;
    // The package's version is not below the floor: the payload holds
    // `floor.infoPlistEntry` exactly once, as a plain file of at most a
    // property list's size, whose "CFBundleVersion" is a text that compares
    // (component by component, as code requirements compare versions) at
    // or above `floor.minimum`. A package without that file, or with two,
    // names no version it can be held to and is refused. Judge this only
    // after the install policy has passed.
    PackageVerdict checkVersion(const VersionFloor& floor) const;
    // Unpacks the payload into `targetRoot` (an existing folder), files
    // given to the installing user; the report is the unpacker's output.
    PackageVerdict install(const std::string& targetRoot) const;

private:
    UpdatePackage() = default;
    // One member of the payload as the archive lists it.
    struct Entry {
        char type = '?'; // the listing's first letter: '-' a file, 'd' a folder
        uint64_t size = 0;
        std::string name; // as stored (quoted as the listing quotes it)
    };
    // Every member, in the archive's order; false, with the listing's
    // output, when the archive cannot be listed.
    bool listEntries(std::vector<Entry>& entries, std::string& error) const;

    std::string m_signature;
    std::string m_payload;
};

// Every check an update package must pass before it is offered or installed,
// in the order the platform's tools run them: a regular file (opened once, as
// RegularFile opens it) that reads as a
// package, its signature trusted under `anchorPath`, the install policy, its
// signer (checkSigner) and, when a floor is given, its version
// (checkVersion). The GUI and the helper both judge a package with this, so
// they never disagree on what they both check. `stage` names the failing
// check.
struct PackageCheck {
    enum Stage { Passed, NotAFile, Signature, Policy, Signer, Version };
    Stage stage = NotAFile;
    // The report of the check that decided: the failing one, or the last
    // one when all passed.
    std::string report;
    // Every report of the checks that ran, in order.
    std::string transcript;
    bool ok() const { return stage == Passed; }
};
PackageCheck verifyUpdatePackage(const std::string& path, const std::string& identifier, const std::string& issuerOu,
                                 const std::string& anchorPath, const VersionFloor* floor = nullptr);

// Logs the verdict as the package tools' callers log it, under `function`,
// and answers whether the package passed.
bool logPackageCheck(const char* function, const PackageCheck& check, const std::string& path,
                     const std::string& identifier);

// The certificates update packages must chain to:
// <root prefix>/etc/ombrix/update-anchor.pem, configuration of the
// installation rather than anything built in.
std::string updateAnchorPath();

} // namespace OM
