// Test material for the archive, patch and bzip2 tests: reproducible random
// and repetitive bytes, Debian's bzip2, bsdiff and bspatch run on them, and
// version folders turned into a header and a "LUMO2AR1" archive by the
// independent python3 generator (tests/update-server/make_archive.py).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumotest {

// n bytes from a seeded generator; repetitive: a short phrase repeated.
std::string randomBytes(size_t n, uint32_t seed);
std::string repetitiveBytes(size_t n);
// The bytes with a few runs changed, inserted and removed (a "new version").
std::string edited(const std::string& old, uint32_t seed);

// Debian's tools; an empty result (and a test failure) when they fail.
std::string bzip2Compress(const std::string& data);
std::string bzip2Decompress(const std::string& data); // bzip2 -dc
std::string bsdiffPatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath);

// One file of a version folder and one archive entry.
struct TreeFile {
    std::string name;
    std::vector<std::string> path;
    std::string content;
    std::string relative() const;
};
struct Entry {
    std::string encoding; // "PLAIN", "BZIP2", "BSDIFF40"
    std::string file;     // relative to the version folder
    std::string old;      // BSDIFF40: the old file's full path
};
struct Version {
    std::string type;
    int version = 0;
    std::string cookie;
    std::vector<TreeFile> files;
};
struct Built {
    std::string header;       // the header document text
    std::string archive;      // path of the archive file
    std::vector<long> sizes;  // size of every entry, in order
    std::string bytes() const; // the archive's bytes
};

// Writes the version's files under root (made as needed).
void writeTree(const std::string& root, const Version& version);
// Runs the generator on the folder: header and archive under dir.
Built makeArchive(const std::string& dir, const std::string& root, const Version& version,
                  const std::vector<Entry>& entries);

// The updates list and the download options the update server gives.
std::string updatesJson(const std::string& type, int version, const std::string& cookie);
std::string optionsJson(const std::string& id, long size);

// Two versions of the channel "stable" under work/v1 and work/v2, with
// their headers and archives:
//  version 1: a.bin, b.txt, lib/c.bin, d.bin, e.bin (empty); its archive
//    has every file, as PLAIN and BZIP2 entries;
//  version 2: a.bin and lib/c.bin changed (BSDIFF40 entries against version
//    1), b.txt changed (BZIP2), d.bin and e.bin unchanged (no entries: they
//    are copied from version 1), f.bin new (PLAIN) with a duplicate
//    other/dup.bin (no entry: copied from f.bin), g.bin new (PLAIN, or no
//    entry at all when withoutG: then it must be fetched singly).
struct TwoVersions {
    Version v1, v2;
    std::string root1, root2;
    Built archive1, archive2;
    const TreeFile& file(const Version& version, const std::string& name) const;
};
TwoVersions makeTwoVersions(const std::string& work, bool withoutG = false);
// Whether the version's files lie under folder with their contents; lists
// what differs in *why.
bool treeMatches(const std::string& folder, const Version& version, std::string* why);

} // namespace lumotest
