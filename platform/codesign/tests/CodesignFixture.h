// Test kit for code signatures: a temporary folder, and signing anchors and
// signers made with the same openssl-driven scripts the build uses.
#pragma once

#include <string>
#include <vector>

namespace OM::Test {

// A folder under TMPDIR, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A signer certificate and key issued by the anchor in the same folder.
struct SigningKit {
    std::string anchor; // signing-anchor.pem
    std::string cert;
    std::string key;
};

// Makes (or reuses) the anchor in dir and issues a signer with OU=team.
SigningKit makeSigningKit(const std::string& dir, const std::string& team, const std::string& signer);
// Signs file through the build's signing script; true on success.
bool signFile(const SigningKit& kit, const std::string& file, const std::string& identifier,
              const std::string& version);
// Runs argv (no shell), output discarded, bounded to timeoutSeconds; the exit code or -1.
int runProgram(const std::vector<std::string>& argv, int timeoutSeconds = 60);
void writeFile(const std::string& path, const std::string& contents, bool executable = false);
std::string readFile(const std::string& path);
void copyFile(const std::string& from, const std::string& to);

} // namespace OM::Test
