#!/usr/bin/python3
"""Checks that every text key the window's QML files name exists in the
English string resources.

    qml_string_keys.py <qml folder> <strings.en.xml>

A key is the literal of qsTr("...") or QT_TR_NOOP("...") (tables of keys
mark theirs with QT_TR_NOOP and look them up with qsTr). Prints each missing
or empty key with the files using it; exits 1 when there is one, or when the
files name suspiciously few keys (a scan that found nothing proves nothing)."""
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

KEY = re.compile(r'\b(?:qsTr|QT_TR_NOOP)\(\s*"((?:[^"\\]|\\.)*)"\s*[,)]')


def main():
    folder, resources = pathlib.Path(sys.argv[1]), sys.argv[2]
    texts = {}
    for element in ET.parse(resources).getroot().iter("string"):
        texts[element.get("name")] = "".join(element.itertext())
    used = {}
    for path in sorted(folder.rglob("*.qml")):
        for key in KEY.findall(path.read_text(encoding="utf-8")):
            used.setdefault(key, set()).add(str(path.relative_to(folder)))
    missing = sorted(k for k in used if not texts.get(k, "").strip())
    for key in missing:
        print("missing or empty key %r used in %s" % (key, ", ".join(sorted(used[key]))))
    print("%d keys used, %d missing" % (len(used), len(missing)))
    if len(used) < 20:
        print("too few keys found: the scan does not read the files")
        return 1
    return 1 if missing else 0


sys.exit(main())
