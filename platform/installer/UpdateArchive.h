// UpdateArchive: the zip an update arrives in, and the one installer package
// taken out of it into a folder.
//
// The archive must hold exactly one entry ending in ".pkg" at its top, a
// regular file: with two, which one is checked and which one installed
// would depend on the order of a listing. Where the installer is handed on
// under a fixed name ("TaveloUpdate.pkg"), the entry must carry that very
// name, so the file that was checked is the file handed on.
//
// The archive's names are listed first and only that one entry is unpacked,
// by unzip run with an argument vector, a time limit and a bound on the size
// of what it writes (the largest package accepted): an archive that unpacks
// to more (a "zip bomb", or entries beside the package) never fills the
// disk. The unpacked package is then judged as RegularFile opens it: a link
// stored in the archive is refused, never followed.
#pragma once

#include "platform/installer/UpdatePackage.h"

#include <cstdint>
#include <string>

namespace OM {

struct ArchiveExtraction {
    enum Stage { Extracted, UnzipFailed, NoPackage, NotAFile };
    Stage stage = UnzipFailed;
    // The installer's path (Extracted), or the path that was refused.
    std::string path;
    // The exit code of unzip (listing or unpacking), the names found or why
    // the unpacked entry is no package file.
    std::string detail;
    bool ok() const { return stage == Extracted; }
};

inline constexpr const char* kUpdatePackageName = "TaveloUpdate.pkg";
// The largest zip taken: one package of the largest size accepted, with
// room for the archive's own headers.
inline constexpr uint64_t kMaxUpdateArchiveSize = UpdatePackage::kMaxSize + (1u << 20);

// Unpacks the package of `archive` into `folder`, an existing, empty folder
// of the caller's; a non-empty `requiredName` is the name the package must
// have. An entry that would unpack to more than `maxPackageSize` bytes is
// not unpacked (UnzipFailed).
ArchiveExtraction extractUpdateArchive(const std::string& archive, const std::string& folder,
                                       const std::string& requiredName = kUpdatePackageName,
                                       uint64_t maxPackageSize = UpdatePackage::kMaxSize);

// Logs the outcome of an extraction under `function` the way every caller
// reports it; the installer's path (made owner-only) when one was found,
// else empty.
std::string takeExtractedInstaller(const char* function, const ArchiveExtraction& extracted);

} // namespace OM
