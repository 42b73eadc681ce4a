#!/usr/bin/python3
"""Reads a protection-log document on stdin and prints, as JSON, what the
tracker graph should report for it: the top lists (at most `limit` entries,
largest first, ties in name order), the totals, the log's next index and the
shareable text. Written from the document format alone, as a second opinion
on the graph's own bookkeeping."""
import json
import sys

limit = int(sys.argv[1])
doc = json.load(sys.stdin)
referers = doc.get("referers") or []

# site -> {tracker: [blocks, cookies]} in the order trackers were linked:
# blocked trackers by name, then trackers seen only setting cookies.
links = {}
for column, kind in ((0, "trackingBlocks"), (1, "trackingCookies")):
    for tracker in sorted(doc.get(kind) or {}):
        for key in sorted(doc[kind][tracker]):
            index = int(key)
            site = referers[index] if 0 <= index < len(referers) else "Unknown"
            links.setdefault(site, {}).setdefault(tracker, [0, 0])[column] += doc[kind][tracker][key][0]
unsafe = {site: entry["-1"][0] for site, entry in (doc.get("unsafeBlocks") or {}).items()}

per_tracker = {}
per_site = {}
for site in sorted(links):
    per_site[site] = 0
    for tracker, (blocks, cookies) in links[site].items():
        per_tracker[tracker] = per_tracker.get(tracker, 0) + blocks + cookies
        per_site[site] += blocks + cookies


def top(sums):
    ranked = sorted(sums.items(), key=lambda item: (-item[1], item[0]))
    if limit >= 1:
        ranked = ranked[:limit]
    return [{"url": name, "counter": count} for name, count in ranked]


text = "Snoopsight results from Ombrix Tavelo\n"
if unsafe:
    text += "\nMalicious sites blocked:\n" + "".join(site + "\n" for site in sorted(unsafe))
if links:
    text += "\nTracking attempts blocked:"
    for site in sorted(links):
        text += "\n\nSite '%s' was trying to track you with tracking services:" % site
        for tracker, (blocks, cookies) in links[site].items():
            text += "\n'%s': %d attempt(s)" % (tracker, (blocks + cookies) or 1)

json.dump({"topTrackers": top(per_tracker), "topTrackingSites": top(per_site),
           "totalTrackers": len(per_tracker), "totalTrackingSites": len(per_site),
           "next": doc.get("next", 0), "text": text}, sys.stdout, sort_keys=True)
