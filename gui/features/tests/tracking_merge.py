#!/usr/bin/python3
"""An independent merge of protection-log chunks, for the differential test
and the benchmark of the GUI's tracking document.

  tracking_merge.py generate COUNT SEED
      writes COUNT random chunks, one JSON text per line: referers and
      tracker names in punycode and in Unicode, repeated pairs, skipped
      entries and, now and then, a chunk the format does not allow.
  tracking_merge.py merge FILE
      merges the chunks of FILE (one JSON text per line) and writes one JSON
      line per chunk, {"refused": bool, "added", "updated", "latest",
      "newEntries"}, then the final document as the last line.
  tracking_merge.py time FILE
      the same merge, writing only the milliseconds it took.
  tracking_merge.py large REFERERS EVENTS SEED
      writes chunks that hold REFERERS referers and EVENTS event arrays in
      all, for the benchmark.

Names are decoded with Python's punycode codec. Integers follow the ranges a
64-bit JSON parser keeps as integers: a value outside [-2^63, 2^64) is no
integer here either.
"""
import json
import random
import re
import sys
import time

INT64_MIN = -(1 << 63)
INT64_MAX = (1 << 63) - 1
UINT64_LIMIT = 1 << 64
LISTS = (("trackingCookies", True), ("trackingBlocks", True), ("unsafeBlocks", False))
KEY = re.compile(r"[+-]?[0-9]+")


class Refused(Exception):
    pass


def to_unicode(domain):
    labels = domain.split(".")
    changed = False
    for n, label in enumerate(labels):
        if len(label.encode("utf-8")) < 5 or not label.startswith("xn--"):
            continue
        rest = label[4:]
        # RFC 3492 reads a leading delimiter as a digit (and fails on it).
        if rest.startswith("-") and rest.rfind("-") == 0:
            return domain
        try:
            labels[n] = rest.encode("ascii").decode("punycode")
            labels[n].encode("utf-8", "surrogatepass")
        except (UnicodeError, ValueError):
            return domain
        changed = True
    return ".".join(labels) if changed else domain


def is_integer(value):
    return isinstance(value, int) and not isinstance(value, bool) and INT64_MIN <= value < UINT64_LIMIT


def is_event_array(events):
    for i, element in enumerate(events):
        if not is_integer(element):
            return False
        if i == 0 and element < 0:
            return False
        if i in (1, 2) and element > INT64_MAX:
            return False
    return True


def parse_key(key):
    """("index", n), ("not integer", None) or ("out of range", None)."""
    if not KEY.fullmatch(key):
        return "not integer", None
    value = int(key)
    if not INT64_MIN <= value <= INT64_MAX:
        return "out of range", None
    return "index", value


def sorted_items(obj):
    return sorted(obj.items(), key=lambda item: item[0].encode("utf-8", "surrogatepass"))


def list_of(obj, name):
    value = obj.get(name)
    return value if isinstance(value, dict) else {}


def check(chunk):
    if not isinstance(chunk, dict):
        raise Refused("not an object")
    nxt = chunk.get("next")
    if not is_integer(nxt) or nxt < 0:
        raise Refused("next is not a number")
    if nxt == 0:
        raise Refused("invalid data")
    referers = chunk.get("referers")
    if isinstance(referers, list) and not all(isinstance(r, str) for r in referers):
        raise Refused("referer not a string")
    for name, remap in LISTS:
        for _tracker, value in list_of(chunk, name).items():
            if not isinstance(value, dict):
                continue
            for key, events in value.items():
                if not isinstance(events, list):
                    continue
                if not is_event_array(events):
                    raise Refused("events not integers")
                if remap and parse_key(key)[0] == "out of range":
                    raise Refused("index beyond 64 bits")


def first_of(events):
    return events[1] if len(events) > 1 else 0


def last_of(events):
    return events[2] if len(events) > 2 else first_of(events)


def merge_list(index_map, accumulated, chunk_list, remap, stats):
    for tracker, value in sorted_items(chunk_list):
        if not isinstance(value, dict):
            continue
        name = to_unicode(tracker)
        entries = dict(accumulated.get(name) or {})
        for key, events in sorted_items(value):
            if not isinstance(events, list):
                continue
            target = "-1"
            if remap:
                kind, index = parse_key(key)
                if kind != "index":
                    return
                if index >= 0:
                    if index >= len(index_map):
                        continue
                    target = str(index_map[index])
            if target not in entries:
                entries[target] = list(events)
                stats["added"] += 1
                candidate = events[2] if len(events) >= 3 else (events[1] if len(events) == 2 else 0)
            else:
                old = entries[target]
                if not old or not events:
                    raise Refused("empty event array merged")
                count = (old[0] + events[0]) % UINT64_LIMIT
                last = max(last_of(old), last_of(events))
                entries[target] = [count, min(first_of(events), first_of(old)), last]
                stats["updated"] += 1
                candidate = last
            stats["latest"] = max(stats["latest"], candidate)
        accumulated[name] = entries


def merge(data, text):
    """The new document and the chunk's result line."""
    stats = {"added": 0, "updated": 0, "latest": 0}
    try:
        try:
            chunk = json.loads(text)
        except ValueError:
            raise Refused("not json")
        check(chunk)
        referers = list(data["referers"] or [])
        known = {name: i for i, name in reversed(list(enumerate(referers)))}
        chunk_referers = chunk.get("referers") if isinstance(chunk.get("referers"), list) else []
        index_map = []
        for referer in chunk_referers:
            name = to_unicode(referer)
            if name not in known:
                known[name] = len(referers)
                referers.append(name)
            index_map.append(known[name])
        merged = {"next": chunk["next"], "referers": referers}
        new_entries = {"referers": chunk_referers}
        for name, remap in LISTS:
            accumulated = dict(list_of(data, name))
            merge_list(index_map, accumulated, list_of(chunk, name), remap, stats)
            merged[name] = accumulated
            new_entries[name] = list_of(chunk, name)
    except Refused:
        return data, {"refused": True, "added": 0, "updated": 0, "latest": 0, "newEntries": None}
    return merged, dict(refused=False, newEntries=new_entries, **stats)


def initial():
    return {"next": 0, "referers": None, "trackingBlocks": None, "trackingCookies": None, "unsafeBlocks": None}


# Chunks.

UNICODE_NAMES = ["bücher", "пример", "例え", "ουτοπία", "straße", "café", "日本語", "한국"]


def site_name(rng, i):
    kind = rng.random()
    if kind < 0.5:
        return "site%d.com" % i
    base = UNICODE_NAMES[i % len(UNICODE_NAMES)] + str(i % 7)
    if kind < 0.7:
        return base + ".example"
    if kind < 0.95:
        return "xn--" + base.encode("punycode").decode("ascii") + ".example"
    return rng.choice(["xn--zz.example", "a.xn--99999999999", "xn--bb00k.test"])


def events(rng):
    shape = rng.random()
    first = rng.randint(-10**12, 10**12)
    last = first + rng.randint(0, 10**9)
    count = rng.randint(0, 1000) if rng.random() < 0.98 else rng.randint(0, INT64_MAX)
    if shape < 0.85:
        return [count, first, last]
    if shape < 0.9:
        return [count, first]
    if shape < 0.94:
        return [count]
    if shape < 0.943:
        return []
    if shape < 0.97:
        return [count, first, last, 7]
    return "not an array"


def tracker_list(rng, referer_count, remap):
    out = {}
    for _ in range(rng.randint(0, 6)):
        tracker = site_name(rng, rng.randint(0, 40)).replace("site", "tracker")
        if rng.random() < 0.03:
            out[tracker] = rng.choice([5, "x", [1, 2]])
            continue
        value = {}
        for _ in range(rng.randint(1, 4)):
            if remap:
                roll = rng.random()
                if roll < 0.85:
                    key = str(rng.randint(0, max(referer_count - 1, 0)))
                elif roll < 0.9:
                    key = str(referer_count + rng.randint(0, 3))
                elif roll < 0.95:
                    key = str(-rng.randint(1, 5))
                elif roll < 0.98:
                    key = rng.choice(["+1", "007", "-0"])
                else:
                    key = rng.choice(["abc", "1.5", " 1", ""])
            else:
                key = rng.choice(["a", "b", "0", "-1", "zz"])
            value[key] = events(rng)
        out[tracker] = value
    return out


def malformed(rng, chunk):
    kind = rng.randrange(8)
    if kind == 0:
        return json.dumps(chunk)[:-3]
    if kind == 1:
        return json.dumps([chunk])
    if kind == 2:
        chunk["next"] = rng.choice(["5", 1.5, -2, None, True])
    elif kind == 3:
        chunk["referers"] = ["ok.com", 5]
    elif kind == 4:
        chunk["trackingBlocks"] = {"t.com": {"0": [1, "2", 3]}}
    elif kind == 5:
        chunk["trackingCookies"] = {"t.com": {"99999999999999999999": [1, 2, 3]}}
    elif kind == 6:
        chunk["unsafeBlocks"] = {"u.com": {"a": [-1, 2, 3]}}
    else:
        chunk["trackingCookies"] = {"t.com": {"0": [1, 2, 1 << 64]}}
    return json.dumps(chunk, ensure_ascii=rng.random() < 0.5)


def generate(count, seed):
    rng = random.Random(seed)
    for _ in range(count):
        referers = [site_name(rng, rng.randint(0, 60)) for _ in range(rng.randint(0, 8))]
        chunk = {"next": rng.randint(1, 10**6) if rng.random() > 0.02 else 0}
        if rng.random() < 0.95:
            chunk["referers"] = referers
        elif rng.random() < 0.5:
            chunk["referers"] = {"not": "a list"}
        for name, remap in LISTS:
            roll = rng.random()
            if roll < 0.85:
                chunk[name] = tracker_list(rng, len(referers), remap)
            elif roll < 0.9:
                chunk[name] = rng.choice([[1], "x", 3])
        if rng.random() < 0.05:
            print(malformed(rng, chunk))
        else:
            print(json.dumps(chunk, ensure_ascii=rng.random() < 0.5))


def large(referer_count, event_count, seed):
    """Chunks of 1,000 referers, together REFERERS referers and EVENTS
    event arrays (a third cookies, a third blocks, a third unsafe)."""
    rng = random.Random(seed)
    chunks = max(1, referer_count // 1000)
    per_chunk = event_count // chunks
    for c in range(chunks):
        referers = ["site%d.example" % (c * 1000 + i) if i % 10 else
                    "xn--" + ("bücher%d" % (c * 1000 + i)).encode("punycode").decode("ascii") + ".example"
                    for i in range(1000)]
        chunk = {"next": c + 1, "referers": referers, "trackingCookies": {}, "trackingBlocks": {},
                 "unsafeBlocks": {}}
        for e in range(per_chunk):
            name = ("trackingCookies", "trackingBlocks", "unsafeBlocks")[e % 3]
            tracker = "tracker%d.net" % rng.randrange(2000)
            key = str(rng.randrange(1000)) if name != "unsafeBlocks" else str(e)
            first = rng.randrange(10**12)
            chunk[name].setdefault(tracker, {})[key] = [rng.randrange(1, 50), first, first + rng.randrange(10**6)]
        print(json.dumps(chunk))


def main():
    mode = sys.argv[1]
    if mode == "generate":
        generate(int(sys.argv[2]), int(sys.argv[3]))
        return
    if mode == "large":
        large(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
        return
    with open(sys.argv[2], encoding="utf-8") as f:
        texts = f.read().splitlines()
    data = initial()
    results = []
    start = time.perf_counter()
    for text in texts:
        data, result = merge(data, text)
        results.append(result)
    elapsed = time.perf_counter() - start
    if mode == "time":
        print("%.3f" % (elapsed * 1000.0))
        return
    for result in results:
        print(json.dumps(result))
    print(json.dumps(data))


if __name__ == "__main__":
    main()
