// File-system helpers every program shares: folder trees and permissions.
// Each logs under its own name and reports failure by its result; none
// throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Sets the permission bits of `path` (following a link, as the system call
// does). Logs "chmod <octal> <path>" (info); on failure "chmod failed with
// err 0x<errno> <text>".
bool chmod(const std::string& path, uint16_t mode);

// Creates the folder with every missing parent; true when a folder exists
// there afterwards. A file in the way fails ("Failed to create directory '...'. Error: ...").
bool mktree(const std::string& path);

// Removes a file, a link (never what it points at) or a folder with
// everything below it; a missing path is no failure.
bool rmtree(const std::string& path);

// The whole file; empty for an empty file, and for a missing or unreadable
// one (logged "File not found or not readable:<path>").
std::vector<uint8_t> readFile(const std::string& path);

// The path exists (its target, for a link) and is itself a symbolic link.
bool isSymbolicLink(const std::string& path);
