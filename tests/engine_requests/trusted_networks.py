#!/usr/bin/python3
"""Independent writer of the engine's trusted-network record, for comparison.

  trusted_networks.py encode '<json list of [id, adapter, name, extra, kind]>'
      prints the record as standard Base64
  trusted_networks.py stored <preferences file>
      prints the stored TrustedNetworks value (Base64) or "absent"
"""
import base64
import json
import struct
import sys

MAGIC = 0x02C15D6F
VERSION = 100


def stream_string(text):
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


def encode(networks):
    out = struct.pack(">III", MAGIC, VERSION, len(networks))
    for net_id, adapter, name, extra, kind in networks:
        out += stream_string(net_id) + stream_string(adapter) + stream_string(name) + stream_string(extra)
        out += b"\x01" + struct.pack(">I", kind)
    return out


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "encode":
        print(base64.b64encode(encode(json.loads(sys.argv[2]))).decode())
    elif len(sys.argv) == 3 and sys.argv[1] == "stored":
        with open(sys.argv[2], encoding="utf-8") as f:
            entry = json.load(f).get("TrustedNetworks")
        if entry is None:
            print("absent")
        elif entry.get("type") != "bytes":
            print("wrong type " + str(entry.get("type")))
        else:
            print(entry["value"])
    else:
        sys.exit(2)


main()
