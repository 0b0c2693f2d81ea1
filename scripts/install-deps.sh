#!/usr/bin/env bash
# Installs every Debian 12 package the project needs. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  llvm  # llvm-symbolizer: file and line in sanitizer and fuzzer traces
  # numerics and models
  libeigen3-dev libceres-dev liburdfdom-dev liburdfdom-headers-dev
  libtomlplusplus-dev libsimbody-dev libopenblas-dev libfmt-dev
  nlohmann-json3-dev libstb-dev libtinygltf-dev zlib1g-dev libssl-dev
  # application
  qt6-base-dev qt6-serialport-dev libqt6opengl6-dev qt6-l10n-tools
  qt6-svg-dev
  qt6-tools-dev qt6-translations-l10n fonts-wqy-microhei
  fonts-symbola  # transport glyphs such as ⏸ that the CJK font lacks
  libgl-dev libgl1-mesa-dri
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth python3 python3-numpy
  zip  # Info-ZIP's zip: the capture archive tests pack Zip64 archives with it
  openssl  # the update tests' loopback HTTPS certificate
  locales
)

# Number parsing is tested under a locale whose decimal mark is a comma.
ensure_test_locale() {
  if locale -a 2>/dev/null | grep -qiE '^de_DE\.utf-?8$'; then
    return 0
  fi
  local prefix=""
  if [ "$(id -u)" -ne 0 ]; then
    prefix="sudo"
  fi
  $prefix localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: could not generate de_DE.UTF-8"
}

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
# Node.js runs the glTF validator's test (the build brings the validator itself from npm). Asked
# for by command, since a Node.js from elsewhere than Debian may bring npm and conflict with its package.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -eq 0 ]; then
  ensure_test_locale
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_test_locale
