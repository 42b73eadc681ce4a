// applyUpdate: the "--apply-update" mode. An update is either a package of
// ours or a zip that holds one (the first ".pkg" entry, in listing order,
// counts; it must be a regular file, not a link).
//
// Nothing is judged where others can change it: the package (or the zip's
// contents) is first copied into a fresh root-only folder made with mkdtemp
// in the maker's root-owned support folder; the copy is verified (CMS
// signature against the update anchor, install policy, and the signer chain
// naming the configured identity with every certificate from the update
// authority) and that same copy is installed. The folder goes afterwards,
// whatever the outcome.
//
// Records come from `extract`, `verifyPkg` and `install`.
#pragma once

#include <string>

// True when the package was verified and installed.
bool applyUpdate(const std::string& path, const std::string& issuerOu);
