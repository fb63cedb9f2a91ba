#!/usr/bin/python3
"""Checks event lines against docs/events.schema.json.

    schema_check.py [--strict] SCHEMA PATH...

Each PATH is a file of event lines, or a folder whose *.jsonl files are read. Every line must
be UTF-8, one JSON object with integers written as integers, and valid under the schema. The
published schema takes members and kinds of events that it does not know, as a caller should;
with --strict, as qev's own tests check what this version writes, a line may hold only the
kinds and members that the schema knows.
Prints each invalid line with where it came from and exits 1 when there is one, or when no
line was read at all (an empty log means the lines were never recorded).
"""

import copy
import decimal
import json
import pathlib
import sys

import jsonschema


class LineError(Exception):
    pass


def _no_constant(name):
    raise LineError(f"{name} is not JSON that qev writes")


def _pairs(pairs):
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        raise LineError("a member name appears twice")
    return dict(pairs)


def kinds_of(schema):
    """The kinds of events the schema knows: one branch of its allOf for each."""
    return [branch["if"]["properties"]["event"]["const"] for branch in schema["allOf"]]


def closed(schema):
    """The schema with nothing unknown allowed: each kind only with the members its branch
    names, and only the kinds it knows."""
    schema = copy.deepcopy(schema)
    kinds = kinds_of(schema)
    for kind in kinds:
        schema["$defs"][kind]["additionalProperties"] = False
    schema["properties"]["event"] = {"enum": kinds}
    return schema


class Checker:
    def __init__(self, schema_path, strict=False):
        with open(schema_path, encoding="utf-8") as f:
            self.schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(self.schema)
        if strict:
            self.schema = closed(self.schema)
            jsonschema.Draft202012Validator.check_schema(self.schema)
        self.whole = jsonschema.Draft202012Validator(self.schema)
        # One validator per kind, so that a bad line is explained by its own branch rather
        # than by all the branches at once.
        self.kinds = {}
        for name in kinds_of(self.schema):
            branch = {"$ref": f"#/$defs/{name}", "$defs": self.schema["$defs"]}
            self.kinds[name] = jsonschema.Draft202012Validator(branch)

    def problem(self, raw):
        """Returns why the line (bytes, without its line feed) is invalid, or None."""
        try:
            text = raw.decode("utf-8")
            # Fractions and exponents become decimals, which are numbers but never integers,
            # so that the schema refuses them where it wants an integer (draft 2020-12 would
            # take the float 1.0 as one).
            event = json.loads(text, parse_float=decimal.Decimal, parse_constant=_no_constant,
                               object_pairs_hook=_pairs)
        except (UnicodeDecodeError, ValueError, LineError) as e:
            return str(e)
        if self.whole.is_valid(event):
            return None
        kind = event.get("event") if isinstance(event, dict) else None
        validator = self.kinds.get(kind) if isinstance(kind, str) else None
        if validator is None:
            return f"not an event this schema takes: kind {kind!r}"
        best = jsonschema.exceptions.best_match(validator.iter_errors(event))
        return best.message if best is not None else "not valid"


def files(paths):
    for p in map(pathlib.Path, paths):
        if p.is_dir():
            yield from sorted(p.glob("*.jsonl"))
        elif p.exists():
            yield p


def main(argv):
    strict = argv[1:2] == ["--strict"]
    args = argv[2:] if strict else argv[1:]
    if len(args) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    checker = Checker(args[0], strict)
    lines = bad = 0
    for path in files(args[1:]):
        for number, raw in enumerate(path.read_bytes().splitlines(), 1):
            lines += 1
            why = checker.problem(raw)
            if why is not None:
                bad += 1
                print(f"{path}:{number}: {why}\n    {raw!r}")
    print(f"{lines} event lines checked, {bad} invalid")
    if lines == 0:
        print("no event lines found: the end-to-end tests record them as they run")
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
