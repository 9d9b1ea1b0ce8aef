#!/usr/bin/python3
"""The README's demo, end to end: starts the project's MongoDB wire-protocol test server on
loopback with a generated oplog, backs it up with the stand-in host (zu_demo_host) through the real
libZuMongoPluginDll.so while more entries are appended, checks the chunk files with python3-bson
against the server's own list, prints a summary and stops the server.

  run_demo.py --build build/plain [--size-mib 320 (at least 32)] [--work DIR]
"""
import argparse
import ctypes
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "mongo_server"))
sys.path.insert(0, HERE)

from server_process import ServerProcess  # noqa: E402
import verify_oplog_files  # noqa: E402

# A mix of small and large entries, as a busy replica set writes them.
ENTRY_SIZES = [256, 512, 1024, 4096, 16384, 131072]
APPEND_AT_FILES = (1, 2)  # after these files have been read, more entries arrive
APPEND_COUNT = 3000
CHUNK_SIZE = 16 << 20
USER = "backup"


def mib(n):
    return "%.1f MiB" % (n / float(1 << 20))


def missing_exports(library):
    """The exports of the plug-in's list that the library does not have."""
    with open(os.path.join(ROOT, "tests", "host", "plugin_exports.h"), encoding="utf-8") as f:
        names = re.findall(r"X\((Zu\w+)\)", f.read())
    lib = ctypes.CDLL(library)
    return [name for name in names if not hasattr(lib, name)]


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build", "plain"))
    p.add_argument("--size-mib", type=int, default=320)
    p.add_argument("--work", help="folder for the output (default: <build>/demo; emptied first)")
    args = p.parse_args(argv)
    # More entries arrive after the first and the second file; when the generated oplog does not
    # fill two chunks, the second file is the last one and those entries would come after the end.
    min_mib = 2 * CHUNK_SIZE >> 20
    if args.size_mib < min_mib:
        p.error("--size-mib must be at least %d: the oplog must fill two %s chunks, so that the entries "
                "appended after the second file arrive while the backup runs" % (min_mib, mib(CHUNK_SIZE)))

    build = os.path.abspath(args.build)
    host_program = os.path.join(build, "tests", "host", "zu_demo_host")
    library = os.path.join(build, "libZuMongoPluginDll.so")
    work = os.path.abspath(args.work or os.path.join(build, "demo"))
    out_dir = os.path.join(work, "oplog")
    summary_path = os.path.join(work, "summary.json")
    dump_path = os.path.join(work, "server-oplog.bson")
    missing = missing_exports(library)
    if missing:
        print("%s lacks exports the demo needs: %s" % (library, ", ".join(missing)))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    count = args.size_mib * (1 << 20) * len(ENTRY_SIZES) // sum(ENTRY_SIZES)
    password = secrets.token_urlsafe(18)  # a fresh one each run; it never appears on a command line
    config = {"users": [{"user": USER, "password": password, "mechanisms": ["SCRAM-SHA-256"]}],
              "oplog": {"generate": {"count": count, "sizes": ENTRY_SIZES, "per_second": 50}}}
    print("== starting the test server (MongoDB wire protocol, 127.0.0.1, SCRAM-SHA-256)", flush=True)
    started = time.monotonic()
    with ServerProcess(config, python="/usr/bin/python3") as server:
        info = server.control("info")
        first = server.control("oplog", **{"from": 0, "limit": 1})["entries"][0]["ts"]
        first_ts = (first.time << 32) | first.inc
        print("   listening on %s: %d oplog entries, %s, from %d:%d to %d:%d (ready in %.1f s)" % (
            info["address"], info["oplog_count"], mib(info["oplog_bytes"]), first.time, first.inc,
            info["last_ts"].time, info["last_ts"].inc, time.monotonic() - started), flush=True)

        command = [host_program, "--library", library, "--host", "127.0.0.1", "--port", str(server.port),
                   "--user", USER, "--password-env", "ZU_DEMO_PASSWORD", "--out", out_dir,
                   "--start", "%d:%d" % (first.time, first.inc), "--end", "4294967295:4294967295",
                   "--chunk-size", str(CHUNK_SIZE), "--summary-json", summary_path]
        print("== backing up with the stand-in host:\n   " + " ".join(command[:1] + command[3:]), flush=True)
        env = dict(os.environ, ZU_DEMO_PASSWORD=password)
        appended = 0
        with subprocess.Popen(command, stdout=subprocess.PIPE, env=env, text=True, bufsize=1) as host:
            for line in host.stdout:
                print("   " + line.rstrip("\n"), flush=True)
                for at in APPEND_AT_FILES:
                    if line.lstrip().startswith("file %d:" % at):
                        result = server.control("append", generate={"count": APPEND_COUNT, "sizes": [256, 1024],
                                                                      "per_second": 50})
                        appended += result["appended"]
                        print("   (test server: %d entries appended while the backup runs, %d in all)" % (
                            result["appended"], result["count"]), flush=True)
            status = host.wait()
        if status != 0:
            print("== the stand-in host failed with exit status %d" % status)
            return 1

        print("== checking the files against the server's own list", flush=True)
        server.control("oplog_dump", path=dump_path)
        with open(summary_path, encoding="utf-8") as f:
            summary = json.load(f)
        problems, found = verify_oplog_files.verify(out_dir, summary, dump_path, start=first_ts,
                                                    chunk_size=CHUNK_SIZE)
        os.remove(dump_path)
        for problem in problems:
            print("   MISMATCH: " + problem)
        if problems:
            return 1
        print("   every document decodes with python3-bson, in timestamp order; none missing or repeated;\n"
              "   byte for byte the server's %d entries (%d of them appended during the backup)" % (
                  found["documents"], appended))
        print("== stopping the test server", flush=True)

    throughput = summary["bytes"] / 1e6 / summary["seconds"] if summary["seconds"] > 0 else 0.0
    print("\nDemo summary")
    print("   output folder  %s" % out_dir)
    print("   files          %d .bson chunks of at least %s" % (found["files"], mib(CHUNK_SIZE)))
    print("   bytes          %d (%s)" % (found["bytes"], mib(found["bytes"])))
    print("   documents      %d" % found["documents"])
    print("   throughput     %.1f MB/s through the plug-in (%.2f s)" % (throughput, summary["seconds"]))
    print("   first ts       %s" % verify_oplog_files.ts_text(found["first_ts"]))
    print("   last ts        %s" % verify_oplog_files.ts_text(found["last_ts"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
