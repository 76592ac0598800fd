#!/usr/bin/env python3
"""Feeds the conformance inputs and mutations of them to url_probe and to Node's URL class.

Where the two disagree on a conformance input, the expectation in the data decides: our
result must be the expected one. Disagreements on mutations, which have no expectation,
are printed with the reason when it is a known one; any other disagreement fails the run.
Usage: differential.py URL_PROBE WPT_DATA_DIR NODE_SCRIPT
"""
import json
import os
import random
import re
import subprocess
import sys

SPECIAL = {"http:", "https:", "ws:", "wss:", "ftp:", "file:"}
FIELDS = ["href", "protocol", "username", "password", "host", "hostname", "port",
          "pathname", "search", "hash"]


def clean(text):
    # Lone surrogates cannot be written as UTF-8; both parsers would read them as U+FFFD.
    return re.sub("[\ud800-\udfff]", "\ufffd", text)


def load_cases(data_dir):
    cases = []
    for case in json.load(open(os.path.join(data_dir, "urltestdata.json"), encoding="utf-8")):
        if isinstance(case, dict):
            cases.append({"input": clean(case["input"]), "base": case.get("base"), "expect": case})
    for case in json.load(open(os.path.join(data_dir, "toascii.json"), encoding="utf-8")):
        if isinstance(case, dict):
            expect = ({"failure": True} if case["output"] is None
                      else {"hostname": case["output"], "pathname": "/x"})
            cases.append({"input": clean("https://" + case["input"] + "/x"), "base": None,
                          "expect": expect})
    return cases


def numeric_host(rng):
    n = rng.randrange(0, 2**32)
    form = rng.randrange(6)
    if form == 0:
        return str(n)
    if form == 1:
        return hex(n)
    if form == 2:
        return "0" + oct(n)[2:]
    parts = [str((n >> s) & 255) for s in (24, 16, 8, 0)]
    if form == 3:
        parts[rng.randrange(4)] = hex(int(parts[0]))
    if form == 4:
        parts = parts[:2] + [str(n & 0xffff)]
    if form == 5:
        parts.append("")  # trailing dot
    return ".".join(parts)


def mutate(text, rng):
    kind = rng.randrange(10)
    pos = rng.randrange(len(text) + 1)
    if kind == 0:
        return text[:pos] + rng.choice("\t\n\r") + text[pos:]
    if kind == 1:
        return text[:pos] + "\\" + text[pos:]
    if kind == 2:
        return text[:pos] + "@" + text[pos:]
    if kind == 3:
        return text[:pos] + rng.choice(["%", "%2e", "%2E", "%41", "%zz", "%00"]) + text[pos:]
    if kind == 4:
        return text.replace(".", "\uff0e", 1) if "." in text else text + "\uff0e"
    if kind == 5:
        return text.upper()
    if kind == 6:
        m = re.match(r"^([a-zA-Z][a-zA-Z0-9+.-]*://[^/?#]*)(.*)$", text, re.S)
        return m.group(1) + "." + m.group(2) if m else text + "."
    if kind == 7:
        m = re.match(r"^([a-zA-Z][a-zA-Z0-9+.-]*://)([^/?#]*)(.*)$", text, re.S)
        host = numeric_host(rng)
        return (m.group(1) + host + m.group(3)) if m else "http://" + host + "/" + text
    if kind == 8:
        return text[:pos] + rng.choice(["/..", "/.", "/./", "../", ":", "?", "#", "[", "]"]) + text[pos:]
    return text[:pos] + text[pos + 1:]


def has_opaque_path(address):
    m = re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:(.*)$", address or "", re.S)
    special = re.match(r"^(https?|wss?|ftp|file):", address or "", re.I)
    return bool(m) and not special and not m.group(1).startswith("/")


def rewrite(result, field_pattern, old, new):
    """The result with `old` replaced by `new` in the path part of href and pathname."""
    if result.get("failure"):
        return result
    result = dict(result)
    result["pathname"] = re.sub(field_pattern, new, result["pathname"]) if old else result["pathname"]
    head = result["href"][: len(result["href"]) - len(result["search"]) - len(result["hash"])]
    tail = result["href"][len(head):]
    result["href"] = re.sub(field_pattern, new, head) + tail
    return result


def same(a, b):
    return a.get("failure") == b.get("failure") and all(a.get(f) == b.get(f) for f in FIELDS)


# Known reasons why this Node.js disagrees on inputs the data does not cover. Each rule that the
# conformance data has and Node lacks is undone on our result; the rest must then agree.
def known_reason(case, ours, node):
    if (node.get("failure") and not ours.get("failure") and ours["hostname"].isascii()
            and re.search(r"(^|\.)xn--", ours["hostname"])):
        return "ASCII xn-- label: lower-cased, not checked, by the data's newer rule"
    if (ours.get("failure") and not node.get("failure") and has_opaque_path(case.get("base"))
            and not case["input"].lstrip("\t\n\r ").startswith("#")):
        return "Node resolves against a base with an opaque path; the standard fails"
    reasons = []
    undone = ours
    path_text = re.split(r"[?#]", case["input"])[0].rstrip("\t\n\r ")
    if (not ours.get("failure") and not ours["protocol"] in SPECIAL and ours["host"]
            and re.search(r"(\.|%2e){2}$", path_text, re.I) and ours["pathname"].endswith("/")):
        cut = len(ours["href"]) - len(ours["search"]) - len(ours["hash"]) - 1
        undone = dict(undone, pathname=ours["pathname"][:-1],
                      href=ours["href"][:cut] + ours["href"][cut + 1:])
        reasons.append("Node drops the empty segment a final '..' leaves in a non-special path")
    if "%5E" in ours.get("pathname", ""):
        undone = rewrite(undone, "%5E", "%5E", "^")
        reasons.append("'^' in paths is percent-encoded by the data's newer rule")
    if not ours.get("failure") and has_opaque_path(ours["href"]) and ours["pathname"].endswith("%20"):
        undone = rewrite(undone, "%20$", "%20", " ")
        reasons.append("opaque path's last space before ? or # is encoded by the data's newer rule")
    if reasons and same(undone, node):
        return "; ".join(reasons)
    text = case["input"] + " " + (case.get("base") or "")
    if (any(ord(ch) > 127 for ch in text) and
            (ours.get("failure") or node.get("failure") or ours["hostname"] != node["hostname"])):
        return "Unicode host: Node's IDNA tables differ from ICU 72's"
    return None


def run(command, lines):
    proc = subprocess.run(command, input="\n".join(lines) + "\n", capture_output=True,
                          text=True, encoding="utf-8", check=True)
    return [json.loads(line) for line in proc.stdout.splitlines()]


def main():
    probe, data_dir, node_script = sys.argv[1:4]
    rng = random.Random(20261215)
    cases = load_cases(data_dir)
    wpt_count = len(cases)
    seeds = [c for c in cases if not c["expect"].get("failure")]
    for _ in range(4000):
        seed = rng.choice(seeds)
        text = mutate(seed["input"], rng)
        if rng.random() < 0.3:
            text = mutate(text, rng)
        cases.append({"input": text, "base": seed["base"], "expect": None})

    lines = [json.dumps({"input": c["input"], "base": c["base"]}, ensure_ascii=False)
             for c in cases]
    ours_all = run([probe], lines)
    node_all = run(["node", node_script], lines)
    assert len(ours_all) == len(node_all) == len(cases), "a parser skipped lines"

    agree = wpt_node_stale = 0
    wrong, explained, unexplained = [], {}, []
    for case, ours, node in zip(cases, ours_all, node_all):
        if same(ours, node):
            agree += 1
            continue
        row = {"input": case["input"], "base": case["base"], "ours": ours, "node": node}
        expect = case["expect"]
        if expect is not None:
            ok = (ours.get("failure", False) == expect.get("failure", False) and
                  all(ours.get(f) == expect[f] for f in FIELDS if f in expect and f in ours))
            if ok:
                wpt_node_stale += 1
                explained.setdefault("conformance data newer than Node's parser", []).append(row)
            else:
                wrong.append(row)
            continue
        reason = known_reason(case, ours, node)
        if reason:
            explained.setdefault(reason, []).append(row)
        else:
            unexplained.append(row)

    print(f"{len(cases)} inputs ({wpt_count} from the conformance data, "
          f"{len(cases) - wpt_count} mutations): {agree} agree, {len(cases) - agree} differ")
    for reason, rows in explained.items():
        print(f"  {len(rows)} differ: {reason}")
        for row in rows[:3]:
            print("    " + json.dumps(row, ensure_ascii=False))
    for title, rows in (("ours wrong by the conformance data", wrong),
                        ("unexplained", unexplained)):
        if rows:
            print(f"  {len(rows)} differ: {title}")
            for row in rows[:20]:
                print("    " + json.dumps(row, ensure_ascii=False))
    return 1 if wrong or unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
