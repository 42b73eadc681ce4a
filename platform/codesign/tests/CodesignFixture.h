// Test kit for code signatures: signing anchors and signers made with the
// same openssl-driven scripts the build uses (temporary folders and files
// come from the shared test kit).
#pragma once

#include "tests/support/TempDir.h"

#include <string>
#include <vector>

namespace OM::Test {

using testsupport::readFile;
using testsupport::TempDir;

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
// Runs argv (no shell), bounded to timeoutSeconds; the exit code, or -1 when
// it was killed or ran too long.
int runProgram(const std::vector<std::string>& argv, int timeoutSeconds = 60);
void writeFile(const std::string& path, const std::string& contents, bool executable = false);
void copyFile(const std::string& from, const std::string& to);

} // namespace OM::Test
