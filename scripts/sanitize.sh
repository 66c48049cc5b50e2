#!/usr/bin/env bash
# Builds with a sanitizer preset and runs its tests; any sanitizer report fails, also one from a child
# process that a test started (the reports go to files, checked at the end).
#   bash scripts/sanitize.sh asan   AddressSanitizer + UBSan, the whole suite (build-asan)
#   bash scripts/sanitize.sh tsan   ThreadSanitizer, the tests that run threads: the windows' workers (the
#                                   robust capacity scan too) and playback, the streaming save and extract,
#                                   the robust extract's side-by-side decodes and filters, the robust
#                                   embed's decode-and-mark thread beside LAME, FFTW plans made and
#                                   destroyed on several threads (build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:?usage: scripts/sanitize.sh asan|tsan}
jobs=$(nproc)

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

cmake --preset "$preset" -DSONAVELL_WERROR=ON -DSONAVELL_BUILD_BENCH=OFF > /dev/null
cmake --build --preset "$preset" -j "$jobs"

export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
status=0
case "$preset" in
  asan)
    export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:log_path=$reports/asan"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
    ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 600 || status=$?
    ;;
  tsan)
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp:log_path=$reports/tsan"
    ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 600 \
      -R '^(EncodeWindow|DecodeWindow|RobustWindows|RobustTask|RobustTimeEdits|MyPlayerTest|SdlPlayback|EchoStream|ExtractStream|BlindSpeed|CatalogueCli|BatchCli|FftwPlan|LacakWindow|ShiftedLookup|PlaybackControlTest|Catalogue|Identify)\.' || status=$?
    ;;
  *)
    echo "unknown preset $preset" >&2
    exit 2
    ;;
esac

if compgen -G "$reports/*" > /dev/null; then
  for f in "$reports"/*; do
    echo "==== sanitizer report $(basename "$f")"
    cat "$f"
  done
  echo "$preset: sanitizer reports above" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "$preset: tests failed" >&2
  exit "$status"
fi
echo "$preset: clean"
