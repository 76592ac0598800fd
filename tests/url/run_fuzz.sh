#!/usr/bin/env bash
# Builds the address parser's fuzz target with clang and runs it for a bounded time.
# Usage: run_fuzz.sh SOURCE_DIR WORK_DIR WPT_DATA_DIR SECONDS
set -euo pipefail
source_dir=$1 work=$2 data=$3 seconds=$4

cmake -S "$source_dir/tests/url/fuzz" -B "$work/build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DPLOVIX_SOURCE_DIR="$source_dir" >/dev/null
cmake --build "$work/build" >/dev/null

# Seeds: every input of the conformance data, with its base on the line before when it has one.
corpus=$work/corpus
mkdir -p "$corpus"
python3 - "$data" "$corpus" <<'PY'
import hashlib, json, os, sys
data, corpus = sys.argv[1], sys.argv[2]
for name in ("urltestdata.json", "toascii.json"):
    for case in json.load(open(os.path.join(data, name), encoding="utf-8")):
        if not isinstance(case, dict):
            continue
        text = case["input"] if name == "urltestdata.json" else "https://" + case["input"] + "/x"
        if case.get("base"):
            text = case["base"] + "\n" + text
        raw = text.encode("utf-8", "surrogatepass")
        with open(os.path.join(corpus, hashlib.sha1(raw).hexdigest()), "wb") as f:
            f.write(raw)
PY

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$work"
"$work/build/url_fuzz" "$corpus" -max_total_time="$seconds" -max_len=2048 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 2>&1 | tail -n 30
exit "${PIPESTATUS[0]}"
