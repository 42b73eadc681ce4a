// runTool: runs one system tool (nft, ip) to its end and returns its exit
// code and output, for the platform modules that carry out their work
// through a tool.
//
// The tool gets the fixed minimal environment every child of ours gets, the
// given bytes on standard input (then the end of input) and a time limit: a
// tool still running when the limit passes is killed and the run counts as
// failed, so no caller waits on a stuck tool. Standard output and standard
// error arrive together, as the tools print them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace OM {

struct ToolResult {
    bool ran = false;      // the program was started and ended within the limit
    int exitCode = -1;     // its exit status (128 + signal when killed)
    int launchError = 0;   // errno when it could not be started
    bool timedOut = false;
    std::string output;

    bool ok() const { return ran && exitCode == 0; }
};

ToolResult runTool(const std::string& path, const std::vector<std::string>& arguments,
                   const std::string& input = {},
                   std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

// The same for a tool of ours that needs more than the fixed environment
// (the root prefix, say): `extraEnvironment` ("NAME=value") is added to it.
// A non-zero `fileSizeLimit` bounds every file the tool writes (bytes): a
// tool that unpacks what others made cannot fill the disk.
ToolResult runTool(const std::string& path, const std::vector<std::string>& arguments, const std::string& input,
                   std::chrono::milliseconds limit, const std::vector<std::string>& extraEnvironment,
                   uint64_t fileSizeLimit = 0);

} // namespace OM
