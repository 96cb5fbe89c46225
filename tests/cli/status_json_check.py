#!/usr/bin/env python3
"""Checks a quillmar-status --json document against its documented schema
(version 3): every field present with its type, no field more.

    status_json_check.py FILE

Exit code 0 when the document conforms; 1 with the first deviation."""
import json
import sys

STATES = {"arrived", "magic", "queued", "sent"}
FLAVOURS = {"crash", "direct", "normal", "hold", "immediate", "?"}


class Deviation(Exception):
    pass


def need(ok, where, what):
    if not ok:
        raise Deviation(f"{where}: {what}")


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def is_opt_int(v):
    return v is None or is_int(v)


def keys(obj, where, expected):
    need(isinstance(obj, dict), where, "not an object")
    need(set(obj) == set(expected), where,
         f"fields {sorted(obj)} instead of {sorted(expected)}")


def check_entry(e, where, endless):
    keys(e, where, ["file", "state", "arrivedAs", "counter", "triesLeft",
                    "inPendingFile"])
    need(isinstance(e["inPendingFile"], bool), where,
         "inPendingFile is not a boolean")
    need(isinstance(e["file"], str), where, "file is not a string")
    need(e["state"] in STATES, where, f"unknown state {e['state']!r}")
    need(isinstance(e["arrivedAs"], list), where, "arrivedAs is not a list")
    need((e["state"] == "arrived") == bool(e["arrivedAs"]), where,
         "arrivedAs must list the files exactly when the state is arrived")
    for i, f in enumerate(e["arrivedAs"]):
        keys(f, f"{where}.arrivedAs[{i}]", ["name", "size"])
        need(isinstance(f["name"], str), where, "arrived name is not a string")
        need(f["size"] is None or (is_int(f["size"]) and f["size"] >= 0),
             where, "size is not a count of bytes or null")
    need(is_opt_int(e["counter"]), where, "counter is not an integer or null")
    tries = e["triesLeft"]
    if endless or e["state"] in ("arrived", "magic"):
        need(tries is None, where, "triesLeft must be null")
    else:
        need(is_int(tries) and tries >= 0, where, "triesLeft is not a count")


def check(doc):
    keys(doc, "document", ["schema", "version", "pendingFile", "counterFile",
                           "inbound", "outbound", "inboundNonsecure",
                           "binkdConfig", "sentDir", "maxCounter", "pending",
                           "requestFiles", "counterRowsNotPending"])
    need(doc["schema"] == "quillmar-status", "schema", "wrong name")
    need(doc["version"] == 3 and is_int(doc["version"]), "version", "not 3")
    for k in ("inboundNonsecure", "binkdConfig", "sentDir"):
        need(doc[k] is None or isinstance(doc[k], str), k,
             "not a string or null")
    for k in ("pendingFile", "counterFile", "inbound", "outbound"):
        need(isinstance(doc[k], str), k, "not a string")
    mc = doc["maxCounter"]
    need(mc is None or (is_int(mc) and 1 <= mc <= 999), "maxCounter",
         "neither 1 to 999 nor null")
    need(isinstance(doc["pending"], bool), "pending", "not a boolean")
    need(isinstance(doc["requestFiles"], list), "requestFiles", "not a list")
    need(doc["pending"] or not doc["requestFiles"], "requestFiles",
         "request files although nothing is pending")
    for i, g in enumerate(doc["requestFiles"]):
        where = f"requestFiles[{i}]"
        keys(g, where, ["name", "present", "address", "domain", "directory",
                        "flowFiles", "entries"])
        for k in ("domain", "directory"):
            need(g[k] is None or isinstance(g[k], str), where,
                 f"{k} is not a string or null")
        need(isinstance(g["name"], str), where, "name is not a string")
        need(isinstance(g["present"], bool), where, "present is not a boolean")
        a = g["address"]
        if a is not None:
            keys(a, f"{where}.address",
                 ["zone", "net", "node", "point", "domain", "text"])
            need(is_opt_int(a["zone"]) and is_int(a["net"]) and
                 is_int(a["node"]) and is_int(a["point"]) and
                 (a["domain"] is None or isinstance(a["domain"], str)) and
                 isinstance(a["text"], str),
                 f"{where}.address", "wrong types")
        need(isinstance(g["flowFiles"], list), where, "flowFiles not a list")
        for j, f in enumerate(g["flowFiles"]):
            keys(f, f"{where}.flowFiles[{j}]", ["name", "flavour"])
            need(f["flavour"] in FLAVOURS, where, f"flavour {f['flavour']!r}")
        need(isinstance(g["entries"], list), where, "entries is not a list")
        for j, e in enumerate(g["entries"]):
            check_entry(e, f"{where}.entries[{j}]", mc is None)
    need(isinstance(doc["counterRowsNotPending"], list),
         "counterRowsNotPending", "not a list")
    for i, row in enumerate(doc["counterRowsNotPending"]):
        where = f"counterRowsNotPending[{i}]"
        keys(row, where, ["name", "count", "triesLeft"])
        need(isinstance(row["name"], str) and is_int(row["count"]), where,
             "wrong types")
        if mc is None:
            need(row["triesLeft"] is None, where, "triesLeft must be null")
        else:
            need(is_int(row["triesLeft"]) and row["triesLeft"] >= 0, where,
                 "triesLeft is not a count")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    try:
        check(doc)
    except Deviation as d:
        print(f"schema deviation: {d}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
