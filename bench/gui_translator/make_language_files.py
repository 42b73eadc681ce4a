#!/usr/bin/python3
"""Writes string-resource files of the shipped size (1,383 texts, 44 plurals,
six of them with a "zero" form and one without "one") for the languages
that have no texts yet, with the escapes, placeholders, comments, multi-line
texts and inline markup the real files use, and a Qt resource list of them.

    make_language_files.py OUTPUT_DIR LANGUAGE...
"""
import os
import random
import sys

WORDS = ("verbindung server standort schutz netz sicher privat schnell tunnel konto abonnement "
         "einstellungen sprache fehler hilfe datenschutz bedingungen gerät trennen verbinden").split()


def text(rng, index):
    words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 18)))
    kind = index % 9
    if kind == 0:
        return "%1$s " + words + "&#8230;"
    if kind == 1:
        return words + " %s / %d"
    if kind == 2:
        return "<b>" + words + "</b> <a href='https://example.com/p%d'>link</a>" % index
    if kind == 3:
        return words + "\\n" + words
    if kind == 4:
        return words + " \\'" + words + "\\' &amp; &lt;" + words + "&gt;"
    if kind == 5:
        return words + "\n        " + words
    if kind == 6:
        return "100%% " + words
    return words[:1].upper() + words[1:]


def write_language(path, language):
    rng = random.Random(language)
    lines = ['<?xml version="1.0" encoding="utf-8"?>', "<resources>"]
    for index in range(1383):
        if index % 100 == 0:
            lines.append("    <!-- section %d -->" % (index // 100))
        lines.append('    <string name="key_%04d">%s</string>' % (index, text(rng, index)))
        if index % 31 == 0 and index // 31 < 44:
            plural = index // 31
            lines.append('    <plurals name="plural_%02d">' % plural)
            if plural < 6:
                lines.append('        <item quantity="zero">no %s</item>' % rng.choice(WORDS))
            if plural != 43:
                lines.append('        <item quantity="one">%%d %s</item>' % rng.choice(WORDS))
            lines.append('        <item quantity="other">%%d %s&#8230;</item>' % rng.choice(WORDS))
            lines.append("    </plurals>")
    lines.append("</resources>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main(output, languages):
    os.makedirs(output, exist_ok=True)
    entries = []
    for language in languages:
        name = "strings.%s.xml" % language
        write_language(os.path.join(output, name), language)
        entries.append("    <file>%s</file>" % name)
    with open(os.path.join(output, "bench_strings.qrc"), "w") as f:
        f.write('<RCC>\n  <qresource prefix="/localization/strings">\n%s\n  </qresource>\n</RCC>\n'
                % "\n".join(entries))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
