#!/usr/bin/env bash
# Installs the program from a build tree into a temporary prefix, as a package would, and checks what a desktop
# reads of it: the desktop entry (desktop-file-validate), the file types once the MIME database is made from
# the installed package (a campaign told by its name and by its content alone, a plain SQLite file, an old
# campaign), and the icon; then makes the Debian package and checks its files and dependencies.
#   install_check.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d /tmp/plumet-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; failed=1; fi; }

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
root=$work/root/usr
check "the program is installed" "[ -x '$root/bin/plumet' ]"
desktop=$root/share/applications/com.corvane.plumet.desktop
check "the desktop entry is installed" "[ -f '$desktop' ]"
check "the desktop entry is valid" "desktop-file-validate '$desktop'"
check "the desktop entry opens campaigns of both versions" \
  "grep -qx 'MimeType=application/x-plumet-campaign;application/x-plumet-legacy-campaign;' '$desktop'"
check "the icon is in the hicolor theme" "[ -f '$root/share/icons/hicolor/scalable/apps/com.corvane.plumet.svg' ]"

# The MIME database of the installed package, read before the system's.
update-mime-database "$root/share/mime" >/dev/null 2>&1
type_of() {
  XDG_DATA_HOME="$root/share" XDG_DATA_DIRS="$root/share:/usr/share" \
    gio info -a standard::content-type "$1" 2>/dev/null | sed -n 's/^ *standard::content-type: //p'
}
samples=$work/samples
mkdir -p "$samples"
sqlite3 "$samples/Relances.plumet" 'PRAGMA application_id = 1347177777; CREATE TABLE t (x);'
cp "$samples/Relances.plumet" "$samples/campagne-sans-extension"
sqlite3 "$samples/autre.sqlite" 'CREATE TABLE t (x);'
cp "$samples/autre.sqlite" "$samples/autre-sans-extension"
printf 'PK\003\004 an archive of the earlier version' >"$samples/Ancienne.sms"
printf 'PK\003\004 its copy' >"$samples/Ancienne.sms.save"
check "a campaign is a Plumet campaign" "[ \"\$(type_of '$samples/Relances.plumet')\" = application/x-plumet-campaign ]"
check "a campaign without its extension is told by its content" \
  "[ \"\$(type_of '$samples/campagne-sans-extension')\" = application/x-plumet-campaign ]"
check "another SQLite database is not" "[ \"\$(type_of '$samples/autre-sans-extension')\" = application/vnd.sqlite3 ]"
check "a campaign of the earlier version" "[ \"\$(type_of '$samples/Ancienne.sms')\" = application/x-plumet-legacy-campaign ]"
check "the copy the earlier version kept" "[ \"\$(type_of '$samples/Ancienne.sms.save')\" = application/x-plumet-legacy-backup ]"
check "the campaign type is a kind of SQLite database" \
  "grep -q 'application/x-plumet-campaign application/vnd.sqlite3' '$root/share/mime/subclasses'"

# The Debian package of the same tree.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1) || cat "$work/cpack.log"
deb=$(ls "$work"/deb/*.deb 2>/dev/null | head -n 1)
check "the Debian package is made" "[ -n '$deb' ]"
if [ -n "$deb" ]; then
  files=$(dpkg-deb -c "$deb")
  for f in ./usr/bin/plumet ./usr/share/applications/com.corvane.plumet.desktop \
           ./usr/share/mime/packages/com.corvane.plumet.xml ./usr/share/icons/hicolor/scalable/apps/com.corvane.plumet.svg; do
    check "the package holds $f" "grep -q ' $f\$' <<<\"\$files\""
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  check "the package depends on the emoji font and on the libraries it links" \
    "grep -q 'fonts-noto-color-emoji' <<<'$depends' && grep -q 'libwebkit2gtk-4.1' <<<'$depends'"
fi
exit $failed
