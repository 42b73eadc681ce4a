#!/usr/bin/python3
"""The location list's order, written from its rules as a sort key.

Reads {"rows": [{"id", "group", "long", "automatic"}], "siteId",
"preferAutomatic", "recent": [ids], "automaticHeading", "recentHeading"} on
stdin and prints the rows' [id, group] pairs in order as JSON.

Given {"sites": [{"id", "group" (a group id), "long"}], "groups": {group id:
display name}, "defaultId", "currentId", "currentAutomatic", "preferRecent"} instead of "rows" ("preferRecent" may
instead come as "previous": {"rows": [[id, group, ...]], "index", "selectedId"},
the list before the rebuild: the selection keeps to the recent group when the
selected row was in it), it first makes the rows as the location list does (an
automatic row for the first site of the default id, a row in the site's own
group, a recent row for each recently used site; headings from the
"stringsFile" XML when given) and prints {"order": [[id, group]], "index": n},
the row the selection lands on, or -1.

Order: the automatic heading's group, then the recent heading's group in the
order of the recently-used list, then the selected site's group, then the
other groups by name; inside a group the selected site first, then by long
name. Names compare by UTF-16 code unit.
"""
import json
import sys
import xml.etree.ElementTree as ElementTree


def units(text):
    return text.encode("utf-16-be")


def headings(job):
    if "stringsFile" not in job:
        return job["automaticHeading"], job["recentHeading"]
    texts = {e.get("name"): e.text or "" for e in ElementTree.parse(job["stringsFile"]).getroot().iter("string")}
    return texts["desktop_automatic_location_group_heading"], texts["desktop_recent_locations_group_heading"]


def make_rows(job, automatic_heading, recent_heading):
    names = {"Unknown": "Unknown"}
    names.update(job["groups"])
    names["autogroup_desktop_internal"] = automatic_heading
    names["recentgroup_desktop_internal"] = recent_heading
    rows = []
    automatic_made = False
    for site in job["sites"]:
        base = {"id": site["id"], "long": site["long"], "recent": False}
        is_default = site["id"] == job["defaultId"]
        if is_default and not automatic_made:
            rows.append(dict(base, group=automatic_heading, automatic=True))
            automatic_made = True
            is_default = False
        rows.append(dict(base, group=names.get(site["group"], "Unknown"), automatic=is_default))
        if site["id"] in job["recent"]:
            rows.append(dict(base, group=recent_heading, automatic=is_default, recent=True))
    return rows


def prefer_recent(job, recent_heading):
    if "previous" not in job:
        return job["preferRecent"]
    previous = job["previous"]
    rows, index = previous["rows"], previous["index"]
    if job["currentId"] and job["currentId"] == previous["selectedId"] and 0 <= index < len(rows):
        return rows[index][1] == recent_heading
    return True


def selected_index(rows, job, recent_heading):
    prefer = prefer_recent(job, recent_heading)

    def find(recent):
        return next((i for i, r in enumerate(rows) if r["id"] == job["currentId"]
                     and r["automatic"] == job["currentAutomatic"] and r["recent"] == recent), -1)
    found = find(prefer)
    return find(False) if found < 0 and prefer else found


def main():
    job = json.load(sys.stdin)
    automatic_heading, recent_heading = headings(job)
    recent = job["recent"]
    building = "sites" in job
    rows = make_rows(job, automatic_heading, recent_heading) if building else job["rows"]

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

    rows = sorted(rows, key=key)
    order = [[r["id"], r["group"]] for r in rows]
    print(json.dumps({"order": order, "index": selected_index(rows, job, recent_heading)} if building else order))


if __name__ == "__main__":
    main()
