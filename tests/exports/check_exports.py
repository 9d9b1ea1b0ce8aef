#!/usr/bin/env python3
"""Fails when the shared library makes visible anything but Zu* functions at the API version.

The dynamic symbol table is read with readelf, the same view the host's dynamic loader has.
With --expected, the exported set must also equal the names listed in that file (one per line,
'#' starts a comment); a missing file means "no exact list yet". With --header, it must equal the
functions that C header declares with ZU_PLUGIN_EXPORT, and with --count, have that many names.
With --hardened, the library must be linked with immediate binding (BIND_NOW) and a read-only
relocation segment (GNU_RELRO) and call the stack protector; with --fortified, it must also call
glibc's checked buffer functions (__*_chk).
"""
import argparse
import os
import re
import subprocess
import sys


def defined_dynamic_symbols(library):
    out = subprocess.run(["readelf", "--dyn-syms", "--wide", library],
                         check=True, capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) < 8 or not fields[0].endswith(":") or not fields[0][:-1].isdigit():
            continue
        sym_type, bind, ndx, name = fields[3], fields[4], fields[6], fields[7]
        if ndx == "UND" or bind == "LOCAL":
            continue
        symbols.append((name, sym_type, ndx))
    return symbols


def hardening_problems(library, fortified):
    problems = []
    dynamic = subprocess.run(["readelf", "--dynamic", "--wide", library],
                             check=True, capture_output=True, text=True).stdout
    if not re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b", dynamic) and \
            not re.search(r"\(FLAGS_1\)\s+.*\bNOW\b", dynamic):
        problems.append("the library is not linked with immediate binding (BIND_NOW)")
    segments = subprocess.run(["readelf", "--program-headers", "--wide", library],
                              check=True, capture_output=True, text=True).stdout
    if not re.search(r"^\s*GNU_RELRO\b", segments, re.MULTILINE):
        problems.append("the library has no read-only relocation segment (GNU_RELRO)")
    symbols = subprocess.run(["readelf", "--dyn-syms", "--wide", library],
                             check=True, capture_output=True, text=True).stdout
    if "__stack_chk_fail" not in symbols:
        problems.append("the library does not call the stack protector (__stack_chk_fail)")
    if fortified and not re.search(r"\b__\w+_chk\b", symbols.replace("__stack_chk_fail", "")):
        problems.append("the library calls none of glibc's checked buffer functions (_FORTIFY_SOURCE)")
    return problems


def read_expected(path):
    if not path or not os.path.exists(path):
        return None
    names = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.add(line)
    return names


def read_header_exports(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # "ZU_PLUGIN_EXPORT <result type> Name(" possibly across lines; the macro's own definition
    # lines hold no "(" after a name.
    return set(re.findall(r"ZU_PLUGIN_EXPORT\s+[^;(]*?\b(Zu\w+)\s*\(", text))


def compare(exported, expected, source, errors):
    for name in sorted(expected - exported):
        errors.append(f"export declared in {source} is missing: {name}")
    for name in sorted(exported - expected):
        errors.append(f"export not declared in {source}: {name}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("library")
    parser.add_argument("--version", required=True)
    parser.add_argument("--expected")
    parser.add_argument("--header")
    parser.add_argument("--count", type=int)
    parser.add_argument("--hardened", action="store_true")
    parser.add_argument("--fortified", action="store_true")
    args = parser.parse_args()

    errors = []
    exported = set()
    for name, sym_type, ndx in defined_dynamic_symbols(args.library):
        base, sep, version = name.partition("@")
        version = version.lstrip("@")
        if ndx == "ABS" and base == args.version:
            continue  # the version definition itself
        if not base.startswith("Zu"):
            errors.append(f"exported symbol is not a Zu* function: {name}")
        elif sym_type != "FUNC":
            errors.append(f"exported Zu symbol is not a function: {name} ({sym_type})")
        elif version != args.version:
            errors.append(f"exported function {base} is not at {args.version}: {name}")
        else:
            exported.add(base)

    expected = read_expected(args.expected)
    if expected is not None:
        compare(exported, expected, os.path.basename(args.expected), errors)
    if args.header:
        declared = read_header_exports(args.header)
        if not declared:
            errors.append(f"no ZU_PLUGIN_EXPORT declaration found in {args.header}")
        compare(exported, declared, os.path.basename(args.header), errors)
    if args.count is not None and len(exported) != args.count:
        errors.append(f"{len(exported)} exports where the interface has {args.count}")

    if args.hardened:
        errors.extend(hardening_problems(args.library, args.fortified))

    for e in errors:
        print(e, file=sys.stderr)
    print(f"{len(exported)} Zu* exports at {args.version}" + ("" if not errors else f", {len(errors)} problems"))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
