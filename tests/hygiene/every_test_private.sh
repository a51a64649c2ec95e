#!/usr/bin/env bash
# Every test ctest knows runs in the private session: its command starts with
# tests/private_session.sh, so none of them can reach the caller's home, bus,
# display or sound server, however the suite is started. Names those that
# do not.
#   every_test_private.sh CTEST BUILD_DIR SESSION
set -u
ctest=$1 build=$2 session=$3
listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
"$ctest" --test-dir "$build" --show-only=json-v1 >"$listing" || { echo "FAIL: ctest could not list the tests"; exit 1; }
python3 - "$listing" "$session" <<'PY'
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
outside = [t["name"] for t in tests if not t.get("command") or t["command"][0] != sys.argv[2]]
if len(tests) < 100:
    print(f"FAIL: ctest lists only {len(tests)} tests")
    sys.exit(1)
if outside:
    print(f"FAIL: {len(outside)} of {len(tests)} tests run outside the private session:")
    for name in outside[:50]:
        print("  " + name)
    sys.exit(1)
print(f"all {len(tests)} tests run in the private session")
PY
