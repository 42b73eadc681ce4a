// The analytics mode of omvpn-testclient: a client of a user's analytics
// agent, as the GUI (its own user's) and the helper tool (as root, the
// console user's) are.
//
//   omvpn-testclient --analytics <service name> [--user <uid>] [--unchecked]
//                    [--call <selector> <json array of arguments>]...
//                    [--call-with-reply <selector> <json array>]...
//                    [--oversized-frame]
//
// --user names the user whose agent to reach (default: our own); root
// presents its executable to another user's agent, as the helper tool does.
// --call sends a one-way call, --call-with-reply a call that waits (5 s)
// for an answer; with --unchecked the calls are not checked against the
// protocol's table on our side, so the agent sees them as sent. A one-way
// call that cannot go out adds a second "sent" line with its "error".
// After the calls it waits (10 s at most) for the agent's answer to a call
// the protocol does not have: the agent then has taken in every call before
// it, and only a running client is admitted.
// --oversized-frame sends a frame header announcing more than the frame
// limit and reports whether the agent closed the connection.
// Lines: {"sent": selector} or {"sent": selector, "error": text};
// {"called": selector, "error": text} or {"called": selector, "reply": n};
// {"barrier": the agent's error text};
// {"oversized": "closed" | "open"}; {"connect": "error: ..."}.
// Exit code: 0 when every line is as asked, 1 when the connection failed,
// 2 on bad usage.
#pragma once

bool isAnalyticsMode(int argc, char** argv);
int runAnalyticsMode(int argc, char** argv);
