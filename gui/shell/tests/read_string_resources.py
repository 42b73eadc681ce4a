#!/usr/bin/python3
"""Reads a string-resource file with a real XML parser, as a check on the
client's own text scanner, and prints its texts as JSON:
{"strings": {key: text}, "plurals": {key: {quantity: text}}}.

XML itself decodes the character references and &lt; &gt; &amp; &quot;; the
three named references of the format that XML does not define (&nbsp; as an
ordinary space, &copy;, &reg;) are declared as entities. Then the format's own
escapes apply: backslash escapes, "$s"/"$d" dropped, "%%" to "%", and "%s" /
"%d" numbered in order. Inline markup (b, u, br, a) is written back as the
file writes it: attributes in single quotes, empty elements as <x/>.
"""
import json
import re
import sys
import xml.etree.ElementTree as ET

ENTITIES = '<!DOCTYPE resources [<!ENTITY nbsp " "><!ENTITY copy "\u00a9"><!ENTITY reg "\u00ae">]>'

FORMAT_ESCAPES = [
    ("\\n", "\n"),
    ("\\'", "'"),
    ('\\"', '"'),
    ("$s", ""),
    ("$d", ""),
    ("%%", "%"),
]


def markup(element):
    out = element.text or ""
    for child in element:
        attributes = "".join(" %s='%s'" % (k, v) for k, v in child.attrib.items())
        if len(child) == 0 and child.text is None:
            out += "<%s%s/>" % (child.tag, attributes)
        else:
            out += "<%s%s>%s</%s>" % (child.tag, attributes, markup(child), child.tag)
        out += child.tail or ""
    return out


def number_placeholders(text):
    counter = [0]

    def next_number(match):
        counter[0] += 1
        return "%" + str(counter[0])

    return re.sub(r"%[sd]", next_number, text)


def unescape(text):
    for written, becomes in FORMAT_ESCAPES:
        text = text.replace(written, becomes)
    return number_placeholders(text)


def main(path):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    # The entity declarations go right after the XML declaration.
    declaration_end = source.index("?>") + 2 if source.startswith("<?xml") else 0
    root = ET.fromstring(source[:declaration_end] + ENTITIES + source[declaration_end:])
    strings = {}
    plurals = {}
    for element in root:
        if element.tag == "string":
            strings[element.attrib["name"]] = unescape(markup(element))
        elif element.tag == "plurals":
            forms = plurals.setdefault(element.attrib["name"], {})
            for item in element.findall("item"):
                forms[item.attrib["quantity"]] = unescape(markup(item))
    json.dump({"strings": strings, "plurals": plurals}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
