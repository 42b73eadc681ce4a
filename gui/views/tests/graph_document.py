#!/usr/bin/python3
"""Writes a protection-log document for the tracker graph and prints, as JSON,
the document with what the graph should make of it: the merge's counts, every
node with the colour it is drawn in, and each site's trackers as a selection
reports them. Written from the document format and the node colours alone,
as a second opinion on the graph's reading and drawing."""
import json
import sys

TRACKER = 0
SITE = 1
UNSAFE_SITE = 2
# The sites' palette, picked by the byte sum of the name.
PALETTE = [0x00EDAB, 0xAB33FF, 0x00BE5F, 0xBA66FF, 0xDE0066, 0x00BAFF, 0xFF3366,
           0xFFAB00, 0x0078FF, 0xFF5882, 0x66E0FF, 0x00CC87, 0x6621CC, 0xFFCC00]
TRACKER_GREY = 0xCCCCCC
UNSAFE_RED = 0xFB3636

referers = ["news.example", "shop.example"]
blocks = {"ads.tracker": {"0": [5, 1000, 2000], "1": [2, 1100, 2100]},
          "pixel.tracker": {"0": [1, 1200, 2200]}}
cookies = {"ads.tracker": {"0": [3, 1300, 2300]}}
unsafe = {"bad.example": {"-1": [4, 1400, 2400]}}
document = {"next": 7, "referers": referers, "trackingBlocks": blocks,
            "trackingCookies": cookies, "unsafeBlocks": unsafe}

leaves = [events for kind in (blocks, cookies, unsafe)
          for entries in kind.values() for events in entries.values()]
merged = {"entriesAdded": len(leaves), "entriesUpdated": 0, "totalChanges": len(leaves),
          "timeOfLatestEvent": max(events[2] for events in leaves)}

# site -> [[tracker, blocks + cookies]] in the order the trackers were
# linked: blocked trackers by name, then trackers seen only setting cookies.
links = {}
for column, kind in ((0, blocks), (1, cookies)):
    for tracker in sorted(kind):
        for key in sorted(kind[tracker]):
            site = referers[int(key)]
            links.setdefault(site, {}).setdefault(tracker, [0, 0])[column] += kind[tracker][key][0]
details = {site: [[tracker, sum(counts)] for tracker, counts in trackers.items()]
           for site, trackers in links.items()}


def colour(rgb):
    return "%06X" % rgb


nodes = [{"type": SITE, "name": site, "rgb": colour(PALETTE[sum(site.encode()) % len(PALETTE)])}
         for site in sorted(links)]
nodes += [{"type": TRACKER, "name": tracker, "rgb": colour(TRACKER_GREY)}
          for tracker in sorted(set(blocks) | set(cookies))]
nodes += [{"type": UNSAFE_SITE, "name": site, "rgb": colour(UNSAFE_RED)} for site in sorted(unsafe)]

json.dump({"document": document, "merged": merged, "nodes": nodes, "details": details}, sys.stdout,
          sort_keys=True)
