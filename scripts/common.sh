# Shared by scripts/run, scripts/test and .ci/run: install what the build needs
# and configure and build one build tree. Sourced, not run.

IVRA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages the build needs. Only the missing ones are installed.
IVRA_PACKAGES=(
  g++ cmake ninja-build pkg-config ccache
  libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev libgcrypt20-dev
  libsqlite3-dev
  libpng-dev
  qt6-base-dev libasound2-dev
  libxlsxwriter-dev python3
  tzdata
  xvfb xauth
)

ivra_install_packages() {
  local missing=() pkg
  for pkg in "${IVRA_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

ivra_jobs() {
  nproc 2>/dev/null || echo 2
}

# ivra_configure <build-dir> [cmake options...]
ivra_configure() {
  local dir=$1; shift
  cmake -S "$IVRA_ROOT" -B "$dir" -G Ninja "$@"
}

# ivra_build <build-dir> [cmake options...]: every target, tests and benchmarks included.
ivra_build() {
  local dir=$1; shift
  ivra_configure "$dir" "$@"
  cmake --build "$dir" --parallel "$(ivra_jobs)"
}
