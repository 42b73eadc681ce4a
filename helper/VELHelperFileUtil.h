// The helper's file work on files of other users and of the daemon user:
// whole-file writes and copies, a logged change of owner, the owner check
// before a file is trusted, and removal of plain files only. Account names
// resolve through the account database (platform/directory). Each reports
// failure by its result and logs under its own name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Creates or truncates `path` and writes `bytes`; false when the file could
// not be opened, written or closed ("unable to open file for writing").
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Replaces `target` with the content of `source`; false when either cannot
// be opened ("unable to open source", "unable to open target") or reading,
// writing or closing fails.
bool copyFile(const std::string& source, const std::string& target);

// Gives `path` itself (a link, not what it points at) to user:group.
bool chown(const std::string& path, const std::string& user, const std::string& group);

// True when `path` (itself, not a link's target) is owned by `owner` and
// group `group`. The group is checked first, so a file wrong in both is
// reported by its group ("File Group is:").
bool fileExistsWithGivenOwnerAndGroup(const std::string& path, const std::string& owner, const std::string& group);

// Removes `path` when it is neither a folder nor a link; false otherwise,
// without a log line.
bool removeFile(const std::string& path);
