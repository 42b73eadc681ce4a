// StaticCode: a file whose detached signature can be checked.
//
// A signed file F has its signature in F.sig: a CMS SignedData (DER) whose
// embedded content is the JSON object {"identifier", "version", "size",
// "sha256"} (the size in bytes and the SHA-256 of the whole of F, lower-case
// hex), signed by a certificate that must chain to the signing anchor. A
// bundle folder "X.app" stands for its main executable X.app/Contents/MacOS/X.
//
// The file is opened once, when the StaticCode is created, and every check
// judges that open file: a check made through a peer's pinned executable
// therefore judges exactly the image the peer runs, whatever happens to the
// path afterwards. A file whose size differs from the signed size is refused
// without being read. The whole file is hashed, once per version of it: the
// digest is kept (CodeDigestStore), keyed by the open file's device, inode,
// size, modification and change times, and used again while none of them
// changes.
#pragma once

#include "platform/codesign/CodeRequirement.h"

#include <memory>
#include <string>

namespace OM {

class StaticCode {
public:
    ~StaticCode();
    StaticCode(const StaticCode&) = delete;
    StaticCode& operator=(const StaticCode&) = delete;

    // nullptr with status CodeSignStaticCodeNotFound when the path is not a
    // readable regular file or bundle.
    static std::shared_ptr<StaticCode> createWithPath(const std::string& path, int& status);
    // Takes ownership of fd, an open regular file; path locates its signature.
    static std::shared_ptr<StaticCode> createWithOpenFile(int fd, const std::string& path, int& status);

    const std::string& path() const { return m_path; }

    // Verifies the signature against the configured signing anchor and fills
    // facts; returns a CodeSignStatus.
    int readSignature(SignatureFacts& facts) const;
    int readSignature(SignatureFacts& facts, const std::string& anchorPath) const;
    // readSignature, then the requirement; CodeSignOk only when both pass.
    int checkValidity(const CodeRequirement& requirement) const;
    int checkValidity(const CodeRequirement& requirement, const std::string& anchorPath) const;

    // Keeps the digests of the files checked in the file at storePath too,
    // so that the next start of this program need not read them again
    // (only when nobody but root and this process's user may write it; see
    // CodeDigestStore). Drops the digests held so far.
    static void keepDigestsIn(const std::string& storePath);

private:
    StaticCode(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd;
    std::string m_path;
};

} // namespace OM
