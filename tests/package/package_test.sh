#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks what it holds and declares, unpacks it into
# a scratch folder and runs the program from there: --version, and the demo practice converted as
# the build tree's own program converts it.
# Usage: package_test.sh BUILD_DIR BUILT_PROGRAM
set -euo pipefail
build=$(realpath "$1")
built_program=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$scratch"/out/bild2dicom_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single bild2dicom_*.deb in $scratch/out"
deb=${debs[0]}

# Exactly these files, nothing from the build (libraries, headers, tests).
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort > "$scratch/files"
cat > "$scratch/expected" <<'LIST'
./usr/bin/bild2dicom
./usr/share/applications/bild2dicom.desktop
./usr/share/doc/bild2dicom/copyright
./usr/share/icons/hicolor/256x256/apps/bild2dicom.png
./usr/share/man/man1/bild2dicom.1.gz
LIST
diff -u "$scratch/expected" "$scratch/files" || fail "the package holds other files than expected"
dpkg-deb --contents "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" {bad=1; print} END {exit bad}' ||
  fail "folders in the package must be rwxr-xr-x"

# Dependencies: the shared libraries it links and what it loads at run time.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6sql6 libdcmtk17 libwmf-0.2-7 qt6-qpa-plugins libqt6sql6-sqlite \
              libqt6sql6-odbc fonts-urw-base35; do
  grep -Eq "(^|, )$needed( |,|$)" <<< "$depends" || fail "Depends lacks $needed"
done
# apt installs it on this machine as it stands: every dependency, at its version, can be met.
apt-get -s -q install "$deb" > "$scratch/apt.log" 2>&1 && grep -q '^Inst bild2dicom ' "$scratch/apt.log" ||
  { cat "$scratch/apt.log" >&2; fail "apt-get cannot install the package here"; }
[ "$(dpkg-deb -f "$deb" Version)" = "$("$built_program" --version | awk '{print $2}')" ] ||
  fail "the package's version is not the program's"

dpkg-deb -x "$deb" "$scratch/root"
program=$scratch/root/usr/bin/bild2dicom
file -b "$program" | grep -q "not stripped" && fail "the packaged program is not stripped"
[ "$("$program" --version)" = "$("$built_program" --version)" ] || fail "--version differs"
zcat "$scratch/root/usr/share/man/man1/bild2dicom.1.gz" | sed 's/\\-/-/g' > "$scratch/man"
grep -q '^\.TH BILD2DICOM "1"' "$scratch/man" || fail "the manual page has no .TH header"
for option in map-path files uid-root; do
  grep -q -- "$option" "$scratch/man" || fail "the manual page does not mention --$option"
done
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$scratch/root/usr/share/applications/bild2dicom.desktop"
fi

# The demo practice from the unpacked program and from the build tree's: the same log lines.
status=0; (cd "$scratch" && "$program" demo packaged > packaged.out 2>&1) || status=$?
reference=0; (cd "$scratch" && "$built_program" demo built > built.out 2>&1) || reference=$?
[ "$status" = "$reference" ] || { cat "$scratch/packaged.out" >&2; fail "demo exit $status, the build's $reference"; }
normalise() { sed -E -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9:.]+//g' -e "s#$scratch/(packaged|built)#DIR#g" "$1" | sort; }
for log in SUCCEED_LOGG.TXT FAILED_LOGG.TXT; do
  [ -s "$scratch/packaged/$log" ] || fail "the packaged demo wrote no $log"
  diff <(normalise "$scratch/built/$log") <(normalise "$scratch/packaged/$log") > /dev/null ||
    fail "$log of the packaged demo differs from the build's"
done
objects=$(find "$scratch/packaged/DicomDir" -type f | wc -l)
[ "$objects" -gt 0 ] || fail "the packaged demo stored no objects"
[ "$objects" -eq "$(find "$scratch/built/DicomDir" -type f | wc -l)" ] || fail "object counts differ"
echo "package $(basename "$deb"): $objects demo objects, exit $status"
