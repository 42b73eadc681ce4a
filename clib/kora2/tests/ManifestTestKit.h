// Test material of the manifest tests: signed update folders, CRL
// sequences and ACL entries written by tests/kora2/kora2_manifest_fixtures.py
// once per test process, and a fixture with a global store of its own.
#pragma once

#include "clib/kora2/tests/Kora2TestKit.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <string>

namespace kora2test {

// The path of a generated file or folder ("cases/valid", "crl/current.seq").
std::string manifestFixture(const std::string& relative);
// Copies a folder with everything in it (modes kept).
void copyTree(const std::string& from, const std::string& to);
std::wstring wide(const std::string& text);

class ManifestStoreTest : public Kora2Test {
protected:
    // A global store holding the generated trusted ACL entries.
    void SetUp() override;

    std::string storeFile(const std::string& relative) const { return store->file(relative); }
    std::string crlStoreFile() const { return store->file("cert/(revoke updates).crl"); }

    std::unique_ptr<testsupport::TempDir> store;
};

} // namespace kora2test
