# Shared by fetch_kernel.sh and fetch_arm64.sh (sourced, not run): how a
# guest's Debian kernel is found and fetched.  Nothing is installed: the
# packages are downloaded into the current directory and unpacked there.

# Makes DIR, the fetch's folder, and works in it from here on.
enter_fetch_folder() {
  mkdir -p "$1"
  cd "$1"
}

# The versioned kernel package that Debian's meta-package IMAGE (such as
# linux-image-amd64, or linux-image-arm64:arm64) depends on, whose name
# ends in -FLAVOUR; empty when apt knows none.  A machine that had every
# package already may never have read the lists: root reads them once.
debian_kernel_package() {
  image=$1 flavour=$2
  found=$(versioned_kernel "$image" "$flavour")
  if [ -z "$found" ] && [ "$(id -u)" = 0 ]; then
    apt-get update -q >apt-update.log 2>&1 || cat apt-update.log >&2
    found=$(versioned_kernel "$image" "$flavour")
  fi
  echo "$found"
}

versioned_kernel() {
  apt-cache depends "$1" 2>/dev/null |
    sed -n "s/^ *Depends: \(linux-image-[0-9][^ :]*-$2\)\(:[a-z0-9]*\)\{0,1\}\$/\1/p" |
    head -n 1
}

# Downloads each named package and unpacks every one into ./unpacked;
# fails, naming the packages, when one did not come.  NAME is the caller's,
# for the message.
fetch_and_unpack() {
  name=$1
  shift
  rm -rf unpacked ./*.deb
  for wanted in "$@"; do
    apt-get download -q "$wanted" 2>&1 |
      grep -v '^W: Download is performed unsandboxed' >&2 || true
  done
  count=$(ls ./*.deb 2>/dev/null | wc -l)
  if [ "$count" -ne $# ]; then
    echo "$name: apt-get download of $* failed" >&2
    return 1
  fi
  for deb in ./*.deb; do dpkg-deb -x "$deb" unpacked; done
}
