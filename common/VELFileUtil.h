// File-system helpers every program shares: folder trees and permissions.
// Each logs under its own name and reports failure by its result; none
// throws.
#pragma once

#include <cstdint>
#include <string>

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
