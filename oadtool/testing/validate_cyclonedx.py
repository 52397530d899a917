#!/usr/bin/env python3
"""Validates CycloneDX JSON documents against the CycloneDX 1.6 JSON schema.

    validate_cyclonedx.py SCHEMA_DIR DOCUMENT...

SCHEMA_DIR holds the schema files as the CycloneDX JavaScript library ships
them (bom-1.6.SNAPSHOT.schema.json and the SPDX and JSF schemas it refers
to). Prints "valid: DOCUMENT" for each valid document and each fault of an
invalid one; exits 0 when every document is valid, 1 otherwise.
"""
import json
import os
import sys

import jsonschema


def main():
    schema_dir, documents = sys.argv[1], sys.argv[2:]
    store = {}
    for name in os.listdir(schema_dir):
        if name.endswith(".schema.json"):
            with open(os.path.join(schema_dir, name), encoding="utf-8") as f:
                schema = json.load(f)
            # Under its own $id, and under the name the references use.
            store[schema.get("$id", name)] = schema
            store["http://cyclonedx.org/schema/" + name] = schema
    bom = store["http://cyclonedx.org/schema/bom-1.6.SNAPSHOT.schema.json"]
    resolver = jsonschema.RefResolver.from_schema(bom, store=store)
    validator = jsonschema.Draft7Validator(bom, resolver=resolver,
                                           format_checker=jsonschema.Draft7Validator.FORMAT_CHECKER)
    status = 0
    for path in documents:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
        for error in errors:
            print("%s: %s: %s" % (path, "/".join(str(p) for p in error.absolute_path), error.message))
        if errors:
            status = 1
        else:
            print("valid: " + path)
    return status


if __name__ == "__main__":
    sys.exit(main())
