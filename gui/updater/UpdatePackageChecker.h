// UpdatePackageChecker: the checks a downloaded update passes before the
// user is asked to install it and again before it is handed over. extract
// unpacks the zip into a fresh folder and answers the one installer it must
// hold ("TaveloUpdate.pkg"); verifyPkg judges that installer with the same
// checks the privileged helper runs on its own copy (signature under the
// update anchor, install policy, the signer's developer identifier), so the
// GUI never offers a package the helper would refuse.
//
// Stateless; every failure is one log line and an empty or false answer.
#pragma once

#include <string>

class UpdatePackageChecker {
public:
    // The installer's path, or empty.
    std::string extract(const std::string& archive, const std::string& directory);
    bool verifyPkg(const std::string& installer, const std::string& identifier);
};
