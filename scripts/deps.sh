# Debian packages Quillbox needs, and the one place that installs them; and the configuration its
# builds share. Sourced by run.sh, test.sh and the benchmark scripts.
QUILLBOX_BUILD_PACKAGES="cmake g++ make pkg-config qt6-base-dev libcurl4-openssl-dev libpcre2-dev zlib1g-dev libfontconfig-dev"
# clang's libFuzzer for the fuzz targets (scripts/fuzz.sh).
QUILLBOX_FUZZ_PACKAGES="clang libclang-rt-14-dev"
QUILLBOX_TEST_PACKAGES="$QUILLBOX_FUZZ_PACKAGES libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libboost-dev libssl-dev openssl \
xvfb xauth openbox trayer x11-utils xdotool xclip iproute2 util-linux imagemagick appstream dpkg-dev file \
desktop-file-utils libxcb-damage0-dev"
QUILLBOX_RUN_PACKAGES="libqt6svg6 qt6-wayland fonts-dejavu-core"

# ensure_packages PKG...: installs what is missing (as root), or names the command to run.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
}

# configure_build DIR [CMAKE ARGS...]: the configuration run.sh, test.sh and the benchmarks share, so
# that they can share a build folder. The test application id the emulator knows builds the VK ID
# sign-in in, for the demo and the tests.
configure_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBOX_VKID_CLIENT_ID=51234567 "$@" >/dev/null
}
