// UpstreamMain: the entry point of omvpn-upstream, the per-user analytics
// agent.
//
// Without arguments it serves: it reads the upload host ("DPUrl" setting,
// else the customization's), sets up the upload framework with the endpoint
// "https://<host>/upstream/v2" and the cache folder "<user support
// folder>/<SupportFolder>/upstream", publishes VELAnalyticsProtocol as the
// user service "omvpn-upstream.<config>" in the user's run folder (only for
// in-house builds; otherwise nothing is published and the agent idles) and
// turns the main run loop, on which all event handling runs, for the life of
// the process. The job supervisor runs one for the console user.
// "--version" prints the version and exits; other arguments are ignored.
//
// Exit codes: 0 ("--version", or the loop returned), 1 (customization data
// missing or unreadable, or without "BundleId": the settings domain and the
// framework's package name), 255 (no upload host).
#pragma once

namespace OM {
class RunLoop;
}

class UpstreamMain {
public:
    static int run(int argc, char** argv);
    // The main thread's run loop: the one queue of all framework calls.
    static OM::RunLoop& mainRunLoop();
};
