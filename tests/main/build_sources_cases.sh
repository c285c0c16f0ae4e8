#!/usr/bin/env bash
# The build reaches every source wherever it lives, and configuring fails when a C++ file under
# tests/ or src/ is part of no target. Works on a copy of the project's sources.
# Usage: build_sources_cases.sh SOURCE_DIR
set -u
src=$1
base=${QV_TEST_TMP:-/tmp}
mkdir -p "$base"
work=$(mktemp -d "$base/build-sources-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/project"
for part in CMakeLists.txt src tests bench assets; do
    cp -r "$src/$part" "$work/project/" || fail "cannot copy $part"
done
p=$work/project
configure() { cmake -S "$p" -B "$work/build" -G Ninja -DQV_BENCH=OFF >"$work/out.txt" 2>&1; }

# Files in new subfolders: a test and a library source reach the build.
mkdir -p "$p/tests/app/panels" "$p/src/app/panels"
printf '#include <gtest/gtest.h>\nTEST(Nested, Runs) { SUCCEED(); }\n' >"$p/tests/app/panels/nested_test.cpp"
printf 'namespace qv { int nested_panel_source() { return 1; } }\n' >"$p/src/app/panels/extra.cpp"
configure || fail "configure: $(tail -20 "$work/out.txt")"
grep -q 'build tests/app_panels_nested_test:' "$work/build/build.ninja" || fail "no executable for the nested test"
grep -q 'src/app/panels/extra.cpp' "$work/build/build.ninja" || fail "the nested library source is not built"

# A misnamed test and a test under a folder that is no folder of src/ stop the configuration.
printf 'int stray() { return 1; }\n' >"$p/tests/app/panels/panel_tests.cpp"
mkdir -p "$p/tests/nowhere"
printf 'int lost() { return 1; }\n' >"$p/tests/nowhere/lost_test.cpp"
if configure; then fail "configure passed with sources that no target builds"; fi
grep -q 'tests/app/panels/panel_tests.cpp' "$work/out.txt" || fail "not named: panel_tests.cpp: $(cat "$work/out.txt")"
grep -q 'tests/nowhere/lost_test.cpp' "$work/out.txt" || fail "not named: lost_test.cpp: $(cat "$work/out.txt")"
echo "ok"
