#!/bin/sh
# Installs, from Debian's packages, what building and testing id3v23fix
# needs and this machine lacks. Does nothing when all of it is there.
#
# The Windows builds and their tests under Wine: the shipped 32-bit build
# runs under Wine's 32-bit loader (i386 packages), and where 32-bit code
# cannot start, a 64-bit build of the same sources under wine64. Whatever
# of those cannot be had, the script says so and goes on: the Windows
# tests then report themselves as skipped.
#
# The scanner's tests on containers: sox writes their AIFF, AIFF-C and WAV
# audio.
#
# The .deb: dpkg-dev and file, with which CPack finds what the programs
# depend on, and man-db and lintian, which its tests read it with.
#
# The scanner's texts: gettext's msgfmt makes its catalogs, xgettext and
# the rest check them; its Japanese is tested under the ja_JP.UTF-8
# locale, which is generated here where it is missing.
set -eu

packages="cmake ninja-build g++ clang libclang-rt-14-dev clang-tidy clang-format cppcheck libgtest-dev
strace id3v2 util-linux python3 python3-mutagen sox dpkg-dev file man-db lintian gettext locales"
windows_packages="g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 xvfb fonts-ipafont-gothic
python3-pefile"
windows_32bit_packages="wine32:i386"

missing_from() {
  missing=""
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
      missing="$missing $package"
    fi
  done
  echo "$missing"
}

as_root=""
[ "$(id -u)" -eq 0 ] || as_root=sudo

install() {
  echo "installing:$*"
  # shellcheck disable=SC2086  # one word a package
  DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -q --no-install-recommends "$@"
}

install_or_warn() {
  install "$@" || echo "warning: could not install$*; the Windows tests that need it will be skipped" >&2
}

# shellcheck disable=SC2086  # one word a package
missing=$(missing_from $packages)
# shellcheck disable=SC2086
missing_windows=$(missing_from $windows_packages)
# shellcheck disable=SC2086
missing_32bit=$(missing_from $windows_32bit_packages)
japanese_locale=ja_JP.UTF-8
missing_locale=""
locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\{0,1\}8' || missing_locale=$japanese_locale
[ -n "$missing$missing_windows$missing_32bit$missing_locale" ] || exit 0

if [ -n "$missing_32bit" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $as_root dpkg --add-architecture i386 || true
fi
$as_root apt-get update -q
# shellcheck disable=SC2086
[ -z "$missing" ] || install $missing
# shellcheck disable=SC2086
[ -z "$missing_windows" ] || install_or_warn $missing_windows
# shellcheck disable=SC2086
[ -z "$missing_32bit" ] || install_or_warn $missing_32bit

if [ -n "$missing_locale" ]; then
  echo "generating the locale $missing_locale"
  if grep -q "^# *$missing_locale UTF-8" /etc/locale.gen; then
    $as_root sed -i "s/^# *\($missing_locale UTF-8\)/\1/" /etc/locale.gen
  elif ! grep -q "^$missing_locale UTF-8" /etc/locale.gen; then
    echo "$missing_locale UTF-8" | $as_root tee -a /etc/locale.gen >/dev/null
  fi
  $as_root locale-gen
fi
