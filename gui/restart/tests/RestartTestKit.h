// Stand-ins for the restart's outside peers, as real programs in a
// temporary folder: the engine (a copy of sleep at the engine's path, found
// by the process look-up like the real one), the helper tool (a signed
// script that starts the engine) and the elevation tool (a script that
// records its argument vector and then runs it, refuses like a cancelled
// prompt, or never ends). Every engine stand-in still running is ended when
// the kit goes.
#pragma once

#include "tests/support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace restarttest {

enum class Elevation { RunsTheCommand, Cancelled, NeverEnds };

class RestartTestKit {
public:
    // `folderName` may hold spaces and shell characters: the paths built
    // from it must reach the programs unchanged.
    explicit RestartTestKit(const std::string& folderName = "tools");
    ~RestartTestKit();

    bool ok() const { return m_ok; }
    const std::string& enginePath() const { return m_engine; }
    const std::string& helperToolPath() const { return m_helperTool; }
    // Writes the elevation tool (replacing an earlier one and its records).
    std::string elevationTool(Elevation how);
    static std::string requirement();

    // Starts an engine stand-in; its pid.
    int startEngine();
    std::vector<int> runningEngines() const;
    // The helper tool starts its engine in the background and ends at once,
    // so the engine's process may show up only after the attempt that ran
    // the tool is over: true once one runs (bounded).
    bool waitForEngine() const;
    void stopEngines();

    // What the elevation tool was given, one argument a line ("" before a run).
    std::string elevationRecord() const;
    // The pid of a never-ending elevation tool (0 before it ran).
    int elevationPid() const;
    // A file the paths' shell characters would make if a shell ever parsed them.
    std::string shellWitness() const { return m_dir.file("pwned"); }

private:
    bool signFile(const std::string& path);

    testsupport::TempDir m_dir{"restart-kit"};
    std::string m_tools;
    std::string m_engine;
    std::string m_helperTool;
    std::vector<int> m_started;
    bool m_ok = false;
};

} // namespace restarttest
