// RootOnlyPath: whether only root can have put a file or folder where a
// path names it, and only root can change it there.
//
// A folder passes when it and every folder above it, up to the root of the
// file system, are root's and writable by no one else. The path is judged
// as the kernel resolves it: walked from "/" one name at a time, each name
// opened without following it in the folder the name before it opened. A
// link on the way (a magic one under /proc too, such as /proc/self/cwd,
// which leads wherever its process stands) does not pass, nor does "." or
// "..": a path without them reaches, whenever it is resolved again, the
// very entries the walk looked at, and in a chain of root's alone those
// stay where root put them. A sticky folder open to all (/tmp) passes
// above the one judged: no one but root may move or remove root's entries
// in it. A relative path is taken from the working folder, as the kernel
// names it.
//
// What trusts a path by that: a program installed set-group-ID to the
// product's group and its folder (SetGidProgram), and a set-id process
// taking the installation its environment names (OmPaths, SigningAnchor):
// its user may name any path, but a tree only root can have made is as good
// as the system's own.
#pragma once

#include <sys/stat.h>

#include <string>

namespace OM {
namespace RootOnlyPath {

// What was looked at (stat) is root's and writable by no one else.
bool rootsAlone(const struct stat& info);

// `folder` and every folder above it. False, with the reason, otherwise.
bool folderChain(const std::string& folder, std::string& error);

// A folder that is itself closed to others, also when sticky, in a chain
// as above: the top of a tree only root can have filled.
bool closedFolder(const std::string& folder, std::string& error);

// A regular file that is root's and writable by no one else, in a folder
// chain as above.
bool closedFile(const std::string& path, std::string& error);

// `folder`, judged as folderChain judges it, opened: the descriptor (O_PATH)
// of the very folder the walk judged, beneath which the caller opens what it
// needs by name with openat and O_NOFOLLOW (a product file the group's
// rights reach, say), so no later change of the path leads elsewhere. -1,
// with the reason, otherwise; the caller closes it.
int openFolder(const std::string& folder, std::string& error);

// A folder the dynamic loader searches for the libraries of a program root
// or the product's group runs: only root can have put anything there,
// whether it exists or not. Stricter than a chain above: every folder from
// `root` down to it is root's and writable by no one else, a sticky folder
// open to all (/tmp) too, since whoever may make an entry in it may make
// the name before root does (after every boot, where it is emptied). Where
// a name on the way does not exist, the folder that would hold it must be
// root's alone. "." and ".." are taken as the loader takes them, each ".."
// back to the folder the walk came from (never through a link: a link on
// the way does not pass). The path must be absolute; it is walked from
// `root`, which stands for "/" (an installed tree judged where it lies).
bool searchFolder(const std::string& folder, std::string& error, const std::string& root = "/");

} // namespace RootOnlyPath
} // namespace OM
