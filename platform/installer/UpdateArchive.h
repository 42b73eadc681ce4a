// UpdateArchive: the zip an update arrives in, unpacked into a folder, and
// the one installer package it must hold.
//
// The archive must hold exactly one entry ending in ".pkg" at its top, a
// regular file: with two, which one is checked and which one installed
// would depend on the order of a listing. Where the installer is handed on
// under a fixed name ("TaveloUpdate.pkg"), the entry must carry that very
// name, so the file that was checked is the file handed on. Unzip runs with an argument vector and a time limit, and never
// overwrites an entry it unpacked before.
#pragma once

#include <string>

namespace OM {

struct ArchiveExtraction {
    enum Stage { Extracted, UnzipFailed, ListFailed, NoPackage, NotAFile };
    Stage stage = UnzipFailed;
    // The installer's path (Extracted), or the path that was refused.
    std::string path;
    // The unzip exit code, the listing error or the names found.
    std::string detail;
    bool ok() const { return stage == Extracted; }
};

inline constexpr const char* kUpdatePackageName = "TaveloUpdate.pkg";

// Unpacks `archive` into `folder`, an existing, empty folder of the caller's;
// a non-empty `requiredName` is the name the package must have.
ArchiveExtraction extractUpdateArchive(const std::string& archive, const std::string& folder,
                                       const std::string& requiredName = kUpdatePackageName);

// Logs the outcome of an extraction under `function` the way every caller
// reports it; the installer's path (made owner-only) when one was found,
// else empty.
std::string takeExtractedInstaller(const char* function, const ArchiveExtraction& extracted);

} // namespace OM
