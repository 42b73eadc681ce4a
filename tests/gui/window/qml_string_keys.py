#!/usr/bin/python3
"""Checks that every text key the window's QML files and the controller's
C++ files name exists in the English string resources.

    qml_string_keys.py <qml folder> <strings.en.xml> [<C++ folder> ...]

A QML key is the literal of qsTr("...") or QT_TR_NOOP("...") (tables of keys
mark theirs with QT_TR_NOOP and look them up with qsTr). A C++ key is the
literal the controller looks up by name: translated("...") or quitText("...").
Prints each missing or empty key with the files using it; exits 1 when there
is one, or when the files name suspiciously few keys (a scan that found
nothing proves nothing)."""
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

QML_KEY = re.compile(r'\b(?:qsTr|QT_TR_NOOP)\(\s*"((?:[^"\\]|\\.)*)"\s*[,)]')
CPP_KEY = re.compile(r'\b(?:translated|quitText)\(\s*"((?:[^"\\]|\\.)*)"\s*\)')


def scan(folder, pattern, suffixes, used):
    found = 0
    for path in sorted(p for p in folder.rglob("*") if p.suffix in suffixes):
        for key in pattern.findall(path.read_text(encoding="utf-8")):
            used.setdefault(key, set()).add(str(path.relative_to(folder.parent)))
            found += 1
    return found


def main():
    folder, resources = pathlib.Path(sys.argv[1]), sys.argv[2]
    texts = {}
    for element in ET.parse(resources).getroot().iter("string"):
        texts[element.get("name")] = "".join(element.itertext())
    used = {}
    qml = scan(folder, QML_KEY, {".qml"}, used)
    counts = [("QML", qml, 20)]
    for cpp in sys.argv[3:]:
        counts.append((cpp, scan(pathlib.Path(cpp), CPP_KEY, {".cpp"}, used), 10))
    missing = sorted(k for k in used if not texts.get(k, "").strip())
    for key in missing:
        print("missing or empty key %r used in %s" % (key, ", ".join(sorted(used[key]))))
    print("%d keys used, %d missing" % (len(used), len(missing)))
    for name, found, least in counts:
        if found < least:
            print("too few keys found in %s: the scan does not read the files" % name)
            return 1
    return 1 if missing else 0


sys.exit(main())
