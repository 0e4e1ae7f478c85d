#!/usr/bin/env python3
"""The Wazuh active response (packaging/wazuh/ardyx-scan-ar) with the real ardyx-scan.

    active_response_test.py AR_SCRIPT ARDYX_SCAN

A path from an alert is data: a name full of shell syntax is scanned as the file it names and
runs nothing; only --quarantine is taken from the configuration's extra arguments; messages
that are not an "add" with an absolute path scan nothing.
"""
import json
import os
import subprocess
import sys
import tempfile

EICAR = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"


def main():
    script, scanner = sys.argv[1], sys.argv[2]
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ)
        env.update({"ARDYX_SCANNER": scanner, "ARDYX_SCAN_LOG": os.path.join(scratch, "log", "scan.json"),
                    "XDG_DATA_HOME": os.path.join(scratch, "data"),
                    "XDG_STATE_HOME": os.path.join(scratch, "state")})
        log = env["ARDYX_SCAN_LOG"]
        folder = os.path.join(scratch, "files")
        os.makedirs(folder)
        evil = os.path.join(folder, "x; touch PWNED $(touch PWNED2) `touch PWNED3`.com")
        with open(evil, "wb") as f:
            f.write(EICAR)

        def respond(message):
            return subprocess.run([script], input=json.dumps(message).encode() + b"\n", env=env,
                                  cwd=folder, timeout=120).returncode

        def lines():
            if not os.path.exists(log):
                return []
            with open(log, encoding="utf-8") as f:
                return [json.loads(line) for line in f]

        alert = {"rule": {"id": "550"}, "syscheck": {"path": evil}}
        status = respond({"version": 1, "command": "add",
                          "parameters": {"extra_args": ["--signatures", "/nonexistent"], "alert": alert}})
        check(status == 0, "the active response failed: %d" % status)
        found = [l for l in lines() if l["type"] == "finding"]
        check(len(found) == 1 and found[0]["path"] == evil, "the file is not found by its name: %r" % lines())
        check(not any(n.startswith("PWNED") for n in os.listdir(folder)), "a name ran a command")
        check(os.path.exists(evil), "quarantined without being asked")
        check(all(l["type"] != "error" for l in lines()), "an extra argument other than --quarantine was taken")

        before = len(lines())
        for message in [{"version": 1, "command": "delete", "parameters": {"alert": alert}},
                        {"version": 1, "command": "add", "parameters": {"alert": {"syscheck": {"path": "relative.com"}}}},
                        {"version": 1, "command": "add", "parameters": {"alert": {"data": {}}}}]:
            check(respond(message) == 0, "a message without a file failed")
        check(len(lines()) == before, "a message without an absolute path scanned something")

        status = respond({"version": 1, "command": "add",
                          "parameters": {"extra_args": ["--quarantine"], "alert": alert}})
        check(status == 0, "the quarantining response failed")
        check(not os.path.exists(evil), "--quarantine from the configuration was not taken")
        check(lines()[-2].get("quarantined") is True, "the finding does not say it was quarantined")

    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
