// applyUpdate: the "--apply-update" mode. An update is either a package of
// ours or a zip that holds one (exactly one ".pkg" entry at its top, a
// regular file, not a link).
//
// Nothing is judged where others can change it. The file named is opened
// once, never through a link, a FIFO or a device and only when it is no
// larger than the largest update accepted (RegularFile), and copied from
// that descriptor into a fresh root-only folder made with mkdtemp in the
// maker's root-owned support folder; a zip's package is then unpacked from
// the zip's copy, bounded in size. The copy is verified (CMS signature
// against the update anchor, install policy, the signer chain naming the
// configured identity with every certificate from the update authority, and
// a version no older than that of the application installed at
// `applicationPath`) and that same copy is installed. The folder goes
// afterwards, whatever the outcome.
//
// Records come from `extract`, `verifyPkg` and `install`.
#pragma once

#include <string>

// True when the package was verified and installed.
bool applyUpdate(const std::string& path, const std::string& issuerOu, const std::string& applicationPath);
