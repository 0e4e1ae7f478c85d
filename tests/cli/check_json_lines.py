#!/usr/bin/env python3
"""Checks every line of a file of JSON lines against a JSON schema (draft 2020-12).

    check_json_lines.py SCHEMA LINES

Prints each line that is not one JSON object valid under the schema, with the reasons, and
exits 1 when there was any (2 when the schema itself is not a valid schema or a file is
missing); exits 0 with one line naming the count otherwise.
"""
import json
import sys

import jsonschema


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        with open(sys.argv[2], "rb") as f:
            data = f.read()
    except (OSError, ValueError, jsonschema.SchemaError) as e:
        print(f"cannot use the files: {e}", file=sys.stderr)
        return 2
    validator = jsonschema.Draft202012Validator(schema)
    bad = 0
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    else:
        print("the output does not end in a line break", file=sys.stderr)
        bad += 1
    for number, raw in enumerate(lines, 1):
        try:
            value = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            print(f"line {number}: not one JSON value in UTF-8: {e}: {raw!r}", file=sys.stderr)
            bad += 1
            continue
        errors = sorted(validator.iter_errors(value), key=lambda e: list(e.path))
        for error in errors:
            print(f"line {number}: {error.message}", file=sys.stderr)
        bad += bool(errors)
    if bad:
        return 1
    print(f"{len(lines)} lines valid")
    return 0


if __name__ == "__main__":
    sys.exit(main())
