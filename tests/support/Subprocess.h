// Runs an outside program for a test (openssl, python3, one of our built
// programs), feeding it bytes on standard input and collecting its output.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int exitCode = -1;      // exit status, or -signal when killed by a signal
    bool timedOut = false;  // killed because it ran past the time limit
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;                          // written to standard input
    std::map<std::string, std::string> env;     // added to (or overriding) the environment
    std::vector<std::string> unsetEnv;
    std::chrono::milliseconds timeout{30000};
};

RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Convenience: runs `argv` with `input` on standard input.
inline RunResult run(const std::vector<std::string>& argv, const std::string& input)
{
    RunOptions options;
    options.input = input;
    return run(argv, options);
}

} // namespace testsupport
