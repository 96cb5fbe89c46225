#!/usr/bin/env python3
"""Checks a quillmar-status --json document against the schema the package
ships, docs/quillmar-status.schema.json (JSON Schema draft 2020-12).

    status_json_check.py FILE [SCHEMA]

Python's own modules only: the keywords the schema uses are checked here,
and a schema keyword this checker does not know is an error, never
skipped. Exit code 0 when the document conforms; 1 with the first
deviation; 2 for a schema that uses what it cannot check."""
import json
import os
import sys

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                      "docs", "quillmar-status.schema.json")
# Keywords that only describe.
NOTES = {"$schema", "$id", "title", "description", "$defs"}


class Deviation(Exception):
    pass


class SchemaError(Exception):
    """The schema uses what this checker cannot check."""


def is_type(value, name):
    if name == "integer":
        return isinstance(value, int) and not isinstance(value, bool)
    return {
        "null": value is None,
        "boolean": isinstance(value, bool),
        "string": isinstance(value, str),
        "array": isinstance(value, list),
        "object": isinstance(value, dict),
        "number": isinstance(value, (int, float)) and not isinstance(value, bool),
    }[name]


def same(a, b):
    # JSON equality: true is no 1, and 1 is no true.
    return type(a) is type(b) and a == b or (
        is_type(a, "number") and is_type(b, "number") and a == b)


class Checker:
    def __init__(self, root):
        self.root = root

    def resolve(self, ref):
        if not ref.startswith("#/"):
            raise SchemaError(f"$ref {ref!r} is not within the schema")
        node = self.root
        for part in ref[2:].split("/"):
            node = node[part]
        return node

    def valid(self, value, schema, where):
        try:
            self.check(value, schema, where)
            return True
        except Deviation:
            return False

    def check(self, value, schema, where):
        unknown = set(schema) - NOTES - set(KEYWORDS)
        if unknown:
            raise SchemaError(f"keywords {sorted(unknown)} are not checked")
        for key in KEYWORDS:
            if key in schema:
                KEYWORDS[key](self, value, schema, where)


def kw_ref(c, v, s, where):
    c.check(v, c.resolve(s["$ref"]), where)


def kw_type(c, v, s, where):
    names = s["type"] if isinstance(s["type"], list) else [s["type"]]
    if not any(is_type(v, n) for n in names):
        raise Deviation(f"{where}: {json.dumps(v)} is not of type {s['type']}")


def kw_const(c, v, s, where):
    if not same(v, s["const"]):
        raise Deviation(f"{where}: {json.dumps(v)} is not {json.dumps(s['const'])}")


def kw_enum(c, v, s, where):
    if not any(same(v, e) for e in s["enum"]):
        raise Deviation(f"{where}: {json.dumps(v)} is none of {s['enum']}")


def kw_minimum(c, v, s, where):
    if is_type(v, "number") and v < s["minimum"]:
        raise Deviation(f"{where}: {v} is below {s['minimum']}")


def kw_maximum(c, v, s, where):
    if is_type(v, "number") and v > s["maximum"]:
        raise Deviation(f"{where}: {v} is above {s['maximum']}")


def kw_required(c, v, s, where):
    if isinstance(v, dict):
        missing = [k for k in s["required"] if k not in v]
        if missing:
            raise Deviation(f"{where}: fields {missing} are missing")


def kw_properties(c, v, s, where):
    if isinstance(v, dict):
        for key, sub in s["properties"].items():
            if key in v:
                c.check(v[key], sub, f"{where}.{key}")


def kw_additional(c, v, s, where):
    if s["additionalProperties"] is not False:
        raise SchemaError("only additionalProperties false is checked")
    if isinstance(v, dict):
        extra = sorted(set(v) - set(s.get("properties", {})))
        if extra:
            raise Deviation(f"{where}: fields {extra} are not in the schema")


def kw_items(c, v, s, where):
    if isinstance(v, list):
        for i, item in enumerate(v):
            c.check(item, s["items"], f"{where}[{i}]")


def kw_min_items(c, v, s, where):
    if isinstance(v, list) and len(v) < s["minItems"]:
        raise Deviation(f"{where}: fewer than {s['minItems']} items")


def kw_max_items(c, v, s, where):
    if isinstance(v, list) and len(v) > s["maxItems"]:
        raise Deviation(f"{where}: more than {s['maxItems']} items")


def kw_all_of(c, v, s, where):
    for sub in s["allOf"]:
        c.check(v, sub, where)


def kw_one_of(c, v, s, where):
    matching = sum(c.valid(v, sub, where) for sub in s["oneOf"])
    if matching != 1:
        raise Deviation(f"{where}: matches {matching} of the oneOf schemas, not one")


def kw_if(c, v, s, where):
    if c.valid(v, s["if"], where):
        if "then" in s:
            c.check(v, s["then"], where)
    elif "else" in s:
        c.check(v, s["else"], where)


def kw_branch(c, v, s, where):
    pass  # "then" and "else" are checked with their "if"


KEYWORDS = {
    "$ref": kw_ref, "type": kw_type, "const": kw_const, "enum": kw_enum,
    "minimum": kw_minimum, "maximum": kw_maximum, "required": kw_required,
    "properties": kw_properties, "additionalProperties": kw_additional,
    "items": kw_items, "minItems": kw_min_items, "maxItems": kw_max_items,
    "allOf": kw_all_of, "oneOf": kw_one_of, "if": kw_if, "then": kw_branch,
    "else": kw_branch,
}


def main():
    schema_path = sys.argv[2] if len(sys.argv) > 2 else SCHEMA
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    with open(sys.argv[1], encoding="utf-8") as f:
        doc = json.load(f)
    try:
        Checker(schema).check(doc, schema, "document")
    except Deviation as d:
        print(f"schema deviation: {d}")
        return 1
    except SchemaError as e:
        print(f"{schema_path}: {e}")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
