#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, unpacks it into a
# temporary root with dpkg-deb -x and checks what a user would get: the programs
# side by side and runnable, Kelvane finding its uploaders beside itself, the
# desktop entry and metainfo valid, the man pages rendering without warnings.
#   check_deb.sh BUILD_DIR SAMPLE_TILE VERSION
set -euo pipefail
build=${1:?usage: check_deb.sh BUILD_DIR SAMPLE_TILE VERSION}
tile=${2:?usage: check_deb.sh BUILD_DIR SAMPLE_TILE VERSION}
version=${3:?usage: check_deb.sh BUILD_DIR SAMPLE_TILE VERSION}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A package of its own in a folder of its own, so runs beside scripts/package do not mix.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack could not build the package"; exit 1; }
debs=("$work"/out/*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: cpack wrote no .deb"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin

# Control data: our version, dependencies that dpkg-shlibdeps found.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] && pass "package version $version" ||
  fail "package version is '$(dpkg-deb -f "$deb" Version)', not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libqt6widgets6; do
  [[ $depends == *"$lib"* ]] && pass "depends on $lib" || fail "Depends lacks $lib: $depends"
done

# What the package installs.
for file in usr/bin/trevask usr/bin/trevask20 usr/bin/kelvane \
  usr/share/man/man1/trevask.1.gz usr/share/man/man1/trevask20.1.gz usr/share/man/man1/kelvane.1.gz \
  usr/share/applications/org.example.trevask.kelvane.desktop \
  usr/share/metainfo/org.example.trevask.kelvane.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/kelvane.svg usr/share/icons/hicolor/128x128/apps/kelvane.png; do
  [ -f "$root/$file" ] && pass "installs /$file" || fail "does not install /$file"
done

# The udev rule that gives the logged-in user a Garmin USB receiver.
rule=$root/usr/lib/udev/rules.d/60-trevask-garmin-usb.rules
if [ -f "$rule" ] && grep -q 'ATTR{idVendor}=="091e", ATTR{idProduct}=="0003", TAG+="uaccess"' "$rule"; then
  pass "installs the udev rule for Garmin USB receivers (091e:0003, uaccess)"
else
  fail "no udev rule giving 091e:0003 to the logged-in user at $rule"
fi

# The uploaders as installed.
out=$("$bin/trevask" --version 2>&1) && [[ $out == *"trevask $version"* ]] &&
  pass "trevask --version" || fail "trevask --version said: $out"
out=$("$bin/trevask20" --version 2>&1) && [[ $out == *"trevask20 $version"* ]] &&
  pass "trevask20 --version" || fail "trevask20 --version said: $out"
mkdir "$work/card"
if out=$(cd "$work/card" && "$bin/trevask" -l "$tile" 2>&1) && [ -s "$work/card/GMAPSUPP.IMG" ]; then
  pass "trevask -l writes GMAPSUPP.IMG from $(basename "$tile")"
else
  fail "trevask -l on $tile: $out"
fi

# Kelvane started offscreen finds the uploaders beside itself, whichever are there.
# Each case is a folder holding kelvane and the uploaders named (hard links).
kelvane_case() {
  local name=$1 expect_code=$2 expect_text=$3
  shift 3
  local dir=$work/kelvane-$name
  mkdir "$dir"
  for program in kelvane "$@"; do ln "$bin/$program" "$dir/$program"; done
  local code=0
  out=$(QT_QPA_PLATFORM=offscreen "$dir/kelvane" --version 2>&1) || code=$?
  if [ "$code" = "$expect_code" ] && [[ $out == *"$expect_text"* ]]; then
    pass "kelvane with [$*] beside it: $expect_text"
  else
    fail "kelvane with [$*] beside it: exit $code, said: $out"
  fi
}
kelvane_case both 0 "(Using trevask20" trevask trevask20
kelvane_case trevask 0 "(Using trevask)" trevask
kelvane_case none 1 "kelvane $version"

# Desktop integration files.
out=$(desktop-file-validate "$root"/usr/share/applications/*.desktop 2>&1) && [ -z "$out" ] &&
  pass "desktop-file-validate" || fail "desktop-file-validate: $out"
out=$(appstreamcli validate --no-net "$root"/usr/share/metainfo/*.xml 2>&1) &&
  pass "appstreamcli validate" || fail "appstreamcli validate: $out"

# Man pages render at 80 columns without a warning.
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man -l "$page" 2>&1 > /dev/null)
  [ -z "$warnings" ] && pass "man -l $(basename "$page")" || fail "man -l $(basename "$page"): $warnings"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package is sound"
