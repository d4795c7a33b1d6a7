#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test, benchmark and release the launcher:
# everything that scripts/, the tests, bench/ and fuzz/ call beyond Debian's essential packages.
# Quick and silent when everything is already there. test.sh and demo.sh run it first; no test
# installs anything, and the other scripts only check for what they need and point here.
set -euo pipefail

packages=(
  # the build: native, and for Windows with mingw-w64 (whose objdump tests/checks/ uses)
  cmake
  g++
  googletest
  g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64
  # tests/checks/: the package's update_client.pc, read as an application's build without CMake would
  pkg-config
  # the end-to-end tests, the demo and the benchmark run the Windows programs under Wine
  wine64
  # Wine's CNG (bcrypt.dll) does ECDSA P-256 through GnuTLS, which it loads at run time: the update
  # client's check of a release store verifies its signatures with it
  libgnutls30
  # update_client.lib for Visual C++'s linker (llvm-dlltool), and its test with lld-link
  llvm
  lld
  # fuzz/run.sh: libFuzzer and the sanitizers' runtimes
  clang
  libclang-rt-14-dev
  # test.sh: the formatting check and the list of tracked files; release.sh: the committed tree
  clang-format
  git
  # bench/: stage.py, timed.py and report.py, gnuplot for the plot, strace for the system-call
  # count (wait4.c builds with g++'s C compiler); tests/checks/: the CRC of the debug link
  python3
  # tests/checks/: the Windows workflow file must parse as YAML
  python3-yaml
  gnuplot-nox
  strace
  # scripts/release.sh: Authenticode signing; its test makes a throwaway certificate with openssl
  osslsigncode
  openssl
  # publisher/: libcrypto; its tests check keys and signatures with openssl and xxd
  libssl-dev
  xxd
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
