# Sourced by the fuzz scripts: makes sure clang++ 16 and its libFuzzer
# runtime are there (as root it installs clang-16 and libclang-rt-16-dev).
cxx="${CXX_FUZZ:-clang++-16}"
if ! command -v "$cxx" >/dev/null 2>&1 || ! ls /usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang-16 libclang-rt-16-dev
  else
    echo "fuzz: install clang-16 and libclang-rt-16-dev first" >&2
    exit 1
  fi
fi
