// The host's hardware UUID for the settings manager's RID and device id.
#pragma once

#include <string>

// The platform UUID (36 characters, unchanged across calls); "" when the
// firmware reports an empty one. Without one: "" or, when
// `generateIfMissing`, a fresh UUID without braces with the warning
// "RID not generated, use unique"; `generated` tells which.
std::string getMachineGUID(bool generateIfMissing, bool& generated);

// True once getMachineGUID had to generate a substitute in this process (a
// program reports that its RID is not tied to the machine); never cleared.
bool isMachineGuidGenerated();
