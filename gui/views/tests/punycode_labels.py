#!/usr/bin/python3
"""Random labels for the punycode decoder's differential tests, through
Python's own punycode codec.

  punycode_labels.py valid COUNT SEED
      one line per label: the Unicode label, a tab, its ACE form
      ("xn--" + Python's punycode encoding). The labels use code points that
      IDNA2008 allows in lower case, so Debian's idn2 encodes and decodes
      them too.
  punycode_labels.py garbage COUNT SEED
      one line per label: an ACE label made of random letters, digits and
      hyphens (never a leading hyphen, which Python's codec reads unlike
      RFC 3492), a tab, then the UTF-8 bytes of Python's decoding in hex,
      or "!" when Python refuses it or its UTF-8 codec refuses the text (a
      surrogate half is no character).
  punycode_labels.py edges COUNT SEED
      the same two columns for labels of a few letters and one code point
      from U+D7F0 to U+E00F: the surrogate halves and their neighbours,
      encoded by Python's punycode codec (which takes lone surrogates).
"""
import random
import sys

# Lower-case letters of a few scripts, all valid in IDNA2008 labels.
RANGES = [
    (0x61, 0x7A),      # a-z
    (0x30, 0x39),      # 0-9
    (0xE0, 0xF6),      # Latin-1 letters
    (0xF8, 0xFF),
    (0x101, 0x137, 2),  # Latin Extended-A lower case
    (0x3B1, 0x3C1),    # Greek
    (0x3C3, 0x3C9),
    (0x430, 0x44F),    # Cyrillic
    (0x3041, 0x3096),  # Hiragana
    (0x4E00, 0x9FA5),  # CJK
    (0xAC00, 0xD7A3),  # Hangul syllables
]


# Compatibility characters that idn2's mapping would replace (U+0133 becomes
# "ij").
EXCLUDED = {0x133}


def pick(rng):
    while True:
        r = rng.choice(RANGES)
        step = r[2] if len(r) > 2 else 1
        c = rng.randrange(r[0], r[1] + 1, step)
        if c not in EXCLUDED:
            return chr(c)


def valid_label(rng):
    while True:
        text = "".join(pick(rng) for _ in range(rng.randint(1, 9)))
        if any(ord(c) >= 0x80 for c in text):
            return text


def garbage_label(rng):
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789ABCZ-"
    body = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 14)))
    return "xn--" + body.lstrip("-") if body.lstrip("-") else "xn--a"


def edge_label(rng):
    letters = "".join(rng.choice("abcxyz") for _ in range(rng.randint(0, 3)))
    at = rng.randint(0, len(letters))
    if rng.random() < 0.5:
        point = rng.randrange(0xD800, 0xE000)
    else:
        point = rng.choice([rng.randrange(0xD7F0, 0xD800), rng.randrange(0xE000, 0xE010)])
    text = letters[:at] + chr(point) + letters[at:]
    return "xn--" + text.encode("punycode").decode("ascii")


def python_verdict(label):
    try:
        decoded = label[4:].encode("ascii").decode("punycode")
        return decoded.encode("utf-8").hex()
    except UnicodeError:
        return "!"


def main():
    mode, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    out = sys.stdout.buffer
    for _ in range(count):
        if mode == "valid":
            label = valid_label(rng)
            ace = "xn--" + label.encode("punycode").decode("ascii")
            out.write(f"{label}\t{ace}\n".encode("utf-8"))
        else:
            label = garbage_label(rng) if mode == "garbage" else edge_label(rng)
            out.write(f"{label}\t{python_verdict(label)}\n".encode("ascii"))


if __name__ == "__main__":
    main()
