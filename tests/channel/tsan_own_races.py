#!/usr/bin/env python3
"""Reads a ThreadSanitizer log and fails when a reported race has the program's own code as the
first frame (past the sanitizer's interceptors) of either access; prints those reports."""
import re
import sys


def first_frame(stack: str) -> str:
    for line in stack.splitlines():
        line = line.strip()
        if line.startswith("#") and "libsanitizer" not in line:
            return line
    return ""


def main() -> int:
    source_dir, log_path = sys.argv[1], sys.argv[2]
    text = open(log_path, encoding="utf-8", errors="replace").read()
    reports = text.split("WARNING: ThreadSanitizer:")[1:]
    own = []
    for report in reports:
        report = report.split("SUMMARY: ThreadSanitizer")[0]
        # The two accesses: the report's first stack and the "Previous ..." one.
        accesses = re.split(r"\n  (?:Previous |Thread T|Mutex M|Location is)", report)[:2]
        if any(source_dir + "/" in first_frame(stack) for stack in accesses):
            own.append(report)
    for report in own:
        print("WARNING: ThreadSanitizer:" + report)
    print(f"{len(reports)} reports, {len(own)} with the program's own code making an access")
    return 1 if own else 0


if __name__ == "__main__":
    sys.exit(main())
