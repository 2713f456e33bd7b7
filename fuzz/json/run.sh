#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target with clang++ and runs it on demand
# (not part of the build or of CI).
#
#   fuzz/json/run.sh [seconds (default 300)] [more libFuzzer options...]
#
# Build output, corpus and any crash files go to build-fuzz-json/ in the
# source tree (or $FUZZ_OUT). Needs clang 16 with its runtime libraries; as
# root the script installs them (clang-16, libclang-rt-16-dev) when missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-300}"
shift || true
out="${FUZZ_OUT:-$root/build-fuzz-json}"
source "$root/fuzz/clang.sh"

mkdir -p "$out/corpus" "$out/crashes"
# clang 16 supports what libstdc++ 12's <expected> needs but does not yet
# announce it; the define opens the header.
"$cxx" -std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined \
  -O1 -g -fno-omit-frame-pointer -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/fuzz/json/json_fuzz.cpp" "$root"/src/records/*.cpp "$root/src/platform/text.cpp" "$root/src/platform/os.cpp" \
  -o "$out/json_fuzz"

# Seeds: small valid files of every kind the target reads.
seed() { printf '%s' "$2" > "$out/corpus/seed-$1"; }
seed catalog '{"photos":[{"id":"a","sourcePath":"/c/a.jpg","fileName":"a.jpg","copies":{"Unsorted":"a.jpg","12":"a (2).jpg"},"placement":"auto","suggestions":[{"number":"12","score":0.91}],"subjects":[{"embedding":[0.25,-1.5,1e-7],"faceEmbedding":null,"number":"012","numberConfidence":0.9,"area":1200.0,"numberCrop":"/9j/"}],"importedAt":"2026-03-01T10:00:00+00:00","capturedAt":"","holdReason":"x","crops":[{"number":"12","confidence":1}],"sharpness":null,"meanLuma":3.5,"highlightClip":0.0}],"folders":["Unsorted"],"roster":["7"],"recent":[],"watchPath":"C:\\W","undoIds":[],"retiredSources":[]}'
seed gallery '{"numbers":{"7":[{"embedding":[1,2.5e-3],"faceEmbedding":[]}],"12":[]}}'
seed events '[{"id":"i","name":"n \"q\" \u00e9","root":"/r","createdAt":"2026-03-01T10:00:00.123+00:00","privacyAccepted":true},["i","n","r","c",false]]'
seed queue '[{"appVersion":"0.2.3","occurredAt":"t","sharpness":1,"meanLuma":null,"highlightClip":0.5,"blurry":false,"dark":true,"blown":false,"blurryMax":80.0,"darkMax":28.0,"highlightLuma":245.0,"blownMin":0.55,"suggestionCount":2,"topScore":0.9,"secondScore":null,"numberRead":true,"readCategory":"close_call","outcome":"rejected","burstSize":1,"nearDuplicate":false,"dupMin":0.97}]'
seed crash '{"appVersion":"0.2.3","os":"linux","arch":"x86_64","message":"m","stack":"s","breadcrumbs":["a"],"machineId":"m","note":"","occurredAt":"t"}'
seed value '{"a":[1,-2,3.5e300,-0,18446744073709551616,"\ud83d\ude00",true,null,{"b":{}}],"a":0}'
seed map '{"7":1,"12":4294967295}'
seed floats '[
          0.25,
          -0.01250000,
          1.5e-7,
          9007199254740993.0,
          3
        ]'

cd "$out"
exec ./json_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=10 -artifact_prefix="$out/crashes/" "$@" "$out/corpus"
