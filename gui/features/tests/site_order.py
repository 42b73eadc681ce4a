#!/usr/bin/python3
"""The location list's order, written from its rules as a sort key.

Reads {"rows": [{"id", "group", "long", "automatic"}], "siteId",
"preferAutomatic", "recent": [ids], "automaticHeading", "recentHeading"} on
stdin and prints the rows' [id, group] pairs in order as JSON.

Order: the automatic heading's group, then the recent heading's group in the
order of the recently-used list, then the selected site's group, then the
other groups by name; inside a group the selected site first, then by long
name. Names compare by UTF-16 code unit.
"""
import json
import sys


def units(text):
    return text.encode("utf-16-be")


def main():
    job = json.load(sys.stdin)
    rows = job["rows"]
    automatic_heading = job["automaticHeading"]
    recent_heading = job["recentHeading"]
    recent = job["recent"]

    top = next((r for r in rows if r["id"] == job["siteId"] and r["automatic"] == job["preferAutomatic"]), None)
    if top is None:
        top = next((r for r in rows if r["automatic"]), None)
    top_group = top["group"] if top else ""
    top_site = top["id"] if top else ""

    def key(row):
        group = row["group"]
        inside = (0 if row["id"] == top_site else 1, units(row["long"]))
        if group == automatic_heading:
            return (0, 0, b"") + inside
        if group == recent_heading:
            return (1, recent.index(row["id"]), b"", 0, b"")
        return (2, 0 if group == top_group else 1, units(group)) + inside

    print(json.dumps([[r["id"], r["group"]] for r in sorted(rows, key=key)]))


if __name__ == "__main__":
    main()
