// Test update authorities, signers and packages, made at test time by
// update-pki.sh with the openssl CLI, in a folder of the test's.
#pragma once

#include "tests/support/Subprocess.h"

#include <string>
#include <vector>

namespace updatetest {

class UpdatePki {
public:
    UpdatePki(std::string script, std::string dir) : m_script(std::move(script)), m_dir(std::move(dir)) {}

    std::string pem(const std::string& name) const { return m_dir + "/" + name + ".pem"; }
    std::string key(const std::string& name) const { return m_dir + "/" + name + ".key"; }

    bool ca(const std::string& name, const std::string& ou) const { return sh({"ca", m_dir, name, ou}); }
    // `kind`: "ca" or "leaf"; `uid` adds a UID to the subject.
    bool issue(const std::string& name, const std::string& issuer, const std::string& ou, const std::string& kind,
               const std::string& uid = "") const
    {
        std::vector<std::string> args = {"issue", m_dir, name, issuer, ou, kind};
        if (!uid.empty())
            args.push_back(uid);
        return sh(args);
    }
    // A package of the folder `payload`, signed by `signer`, carrying `chain`.
    bool package(const std::string& out, const std::string& payload, const std::string& signer,
                 const std::vector<std::string>& chain) const
    {
        std::vector<std::string> args = {"package", out, payload, pem(signer), key(signer)};
        for (const std::string& name : chain)
            args.push_back(pem(name));
        return sh(args);
    }

private:
    bool sh(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {"/bin/sh", m_script};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = testsupport::run(argv);
        m_lastError = result.err;
        return result.exitCode == 0;
    }

    std::string m_script;
    std::string m_dir;
    mutable std::string m_lastError;
};

} // namespace updatetest
