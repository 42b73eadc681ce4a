// The product installed into a temporary root prefix the way the build
// installs it ("cmake --install <build> --prefix <root> --component helper":
// the helper tool among the privileged helper tools, the helper framework
// folder where the plugin says it lies, both byte for byte with their
// signatures), plus an application bundle with its executable at the
// bundle's place in the prefix. Tests then run the installed programs with
// OMVPN_ROOT set to the prefix.
#pragma once

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <string>

namespace testsupport {

// True when everything is in place; the tool's output in `error` otherwise.
inline bool installProduct(const std::string& cmake, const std::string& buildDir, const std::string& root,
                           std::string& error)
{
    const RunResult installed = run({cmake, "--install", buildDir, "--prefix", root, "--component", "helper"});
    if (installed.exitCode != 0) {
        error = installed.out + installed.err;
        return false;
    }
    const std::string executables = root + "/opt/ombrix/Tavelo.app/Contents/MacOS";
    std::error_code made;
    std::filesystem::create_directories(executables, made);
    std::filesystem::create_directories(root + "/opt/ombrix/Tavelo.app/Contents/Resources", made);
    if (made || !writeFile(executables + "/Tavelo", "#!/bin/sh\n")) {
        error = "cannot make the application bundle in " + root;
        return false;
    }
    return true;
}

} // namespace testsupport
