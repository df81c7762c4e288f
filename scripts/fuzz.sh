#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs every one of them (or those
# named) over its corpus for a bounded time, in parallel.
# usage: scripts/fuzz.sh [-t SECONDS] [TARGET ...]   (targets: the names of fuzz/*_fuzz.cpp)
# New inputs go to build-fuzz/fuzz-corpus/<target>/, crashing ones to
# build-fuzz/fuzz-artifacts/<target>/; the committed seeds in fuzz/corpus/ are only read.
set -eu
cd "$(dirname "$0")/.."

BUILD=${FUZZ_BUILD:-build-fuzz}
JOBS=${JOBS:-$(nproc)}
seconds=20
if [ "${1:-}" = "-t" ]; then
  seconds=$2
  shift 2
fi

command -v clang++ >/dev/null || { echo "fuzz: clang++ is needed" >&2; exit 1; }
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  echo "fuzz: clang's fuzzer runtime is missing; as root: apt-get install -y $("$(dirname "$0")"/clang_rt_package.sh)" >&2
  exit 1
fi

[ -f "$BUILD/build.ninja" ] ||
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVARNELLE_FUZZ=ON
cmake --build "$BUILD" -j "$JOBS" --target fuzz_all

if [ $# -eq 0 ]; then
  set -- $(ls fuzz/*_fuzz.cpp | sed 's|fuzz/||; s|_fuzz\.cpp$||')
fi

run_one() {
  local t=$1
  mkdir -p "$BUILD/fuzz-corpus/$t" "$BUILD/fuzz-artifacts/$t"
  local seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
  local rc=0
  # targets that need files keep them here (TMPDIR), removed after the run
  local tmp="$BUILD/fuzz-tmp/$t"
  mkdir -p "$tmp"
  TMPDIR="$tmp" "$BUILD/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$BUILD/fuzz-artifacts/$t/" "$BUILD/fuzz-corpus/$t" "${seeds[@]}" \
    >"$BUILD/fuzz-artifacts/$t.log" 2>&1 || rc=$?
  rm -rf "$tmp"
  echo $rc >"$BUILD/fuzz-artifacts/$t.rc"
}

echo "fuzz: $# targets, $seconds s each, $JOBS at a time"
for t in "$@"; do
  [ -x "$BUILD/fuzz/fuzz_$t" ] || { echo "fuzz: no target $t" >&2; exit 1; }
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  rm -f "$BUILD/fuzz-artifacts/$t.rc"
  run_one "$t" &
done
wait

failed=0
for t in "$@"; do
  if [ "$(cat "$BUILD/fuzz-artifacts/$t.rc" 2>/dev/null)" = 0 ]; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD/fuzz-artifacts/$t.log" | grep -o '[0-9]*$' || true)
    echo "fuzz: $t ok (${runs:-?} runs)"
  else
    failed=1
    echo "fuzz: $t FAILED; log $BUILD/fuzz-artifacts/$t.log, input:" $(ls "$BUILD/fuzz-artifacts/$t/")
  fi
done
exit $failed
