// The modes of an application bundle the set-up took for root: every folder
// 0755, every program (a file the kernel runs: an ELF image, or a script
// that names its interpreter with "#!") 0755, every other file 0644, so a
// signature, a picture or a translation is never made executable. Links
// are left as they are and never followed. The set-group-ID programs get
// their bit afterwards, from the set-up's own step.
#pragma once

#include <string>

// False (each failure logged) when a folder or file could not be given its
// mode.
bool setBundleModes(const std::string& bundlePath);
