# Shared by fuzz/image/run.sh and fuzz/rawscan/run.sh: builds one photo fuzz
# target with clang++ 16 under libFuzzer, ASan and UBSan, writes its seed
# corpus and runs it. Sourced with `target` set (image or rawscan).
#
#   fuzz/<target>/run.sh [seconds (default 600)] [more libFuzzer options...]
#
# Build output, corpus and any crash files go to build-fuzz-<target>/ in the
# source tree (or $FUZZ_OUT). As root the script installs clang-16 and
# libclang-rt-16-dev when missing. libjpeg and libpng are the system's
# (not instrumented): coverage counts this system's own code.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
shift || true
out="${FUZZ_OUT:-$root/build-fuzz-$target}"
source "$root/fuzz/clang.sh"

mkdir -p "$out/corpus" "$out/crashes"
# clang 16 supports what libstdc++ 12's <expected> needs but does not yet
# announce it; the define opens the header.
flags=(-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -ffp-contract=off -I"$root/src" -I"$root/tests")

# Seeds: small files of every kind the target reads, generated here.
"$cxx" "${flags[@]}" -O1 "$root/fuzz/seeds.cpp" -ljpeg -lpng -o "$out/make_seeds"
"$out/make_seeds" "$target" "$out/corpus"

"$cxx" "${flags[@]}" -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$root/fuzz/$target/${target}_fuzz.cpp" "$root"/src/quality/*.cpp "$root"/src/rawscan/*.cpp \
  "$root/src/library/capture_time.cpp" "$root/src/platform/os.cpp" "$root/src/platform/files.cpp" -ljpeg -lpng \
  -o "$out/${target}_fuzz"

cd "$out"
exec "./${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=3072 \
  -artifact_prefix="$out/crashes/" "$@" "$out/corpus"
