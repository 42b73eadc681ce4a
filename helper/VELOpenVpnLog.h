// openvpn's own log: openvpn appends to the file its configuration names
// ("log-append", in the product's log folder) at every connect, and nothing
// else would ever shorten it. The helper, root like the folder's owner,
// rotates it by the rule of the product's own logs each time before an
// openvpn opens it.
#pragma once

#include <string>

// Rotates every log file that `config` (a text the helper's policy accepted)
// has openvpn append to, once it has reached the product's log cap.
void rotateOpenVpnLogs(const std::string& config);
