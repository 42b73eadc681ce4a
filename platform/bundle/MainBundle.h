// MainBundle: the application bundle the running program belongs to.
//
// A program is inside a bundle when its executable lies at
// <bundle>.app/Contents/MacOS/<name>; the bundle's information dictionary
// is <bundle>.app/Contents/Info.plist, an XML property list. A program run
// from anywhere else has no main bundle. The executable's path is the one
// the kernel reports for this process, so a symbolic link used to start the
// program does not make it part of the bundle the link lies in.
#pragma once

#include "platform/launchd/PropertyList.h"

#include <string>

namespace OM {

class MainBundle {
public:
    // The bundle folder ("/opt/ombrix/Tavelo.app"); false when the program is
    // not inside one.
    static bool locate(std::string& bundlePath);
    // The same rule for a given executable path.
    static bool bundleOfExecutable(const std::string& executablePath, std::string& bundlePath);
    // Reads <bundlePath>/Contents/Info.plist; its root must be a dictionary.
    static bool readInfoDictionary(const std::string& bundlePath, PlistValue& info, std::string& error);
};

} // namespace OM
