#!/usr/bin/env bash
# Builds the Debian package of the application and checks it: sets up and builds as
# scripts/run.sh does, stages the install rules under /usr, takes the dependencies from
# dpkg-shlibdeps, writes $BUILD_DIR/package/quorva-desktop_<version>_<arch>.deb, then runs
# lintian (no error), desktop-file-validate and appstreamcli validate on it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
[ -n "${QUORVA_PACKAGE_NO_BUILD:-}" ] || { scripts/setup.sh && scripts/build.sh; }

name=quorva-desktop
version="$(cat "$BUILD_DIR/packaging/version")"
arch="$(dpkg --print-architecture)"
out="$BUILD_DIR/package"
deb="$out/${name}_${version}_${arch}.deb"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"

umask 022
DESTDIR="$root" cmake --install "$BUILD_DIR" --prefix /usr --strip >/dev/null
doc="$root/usr/share/doc/$name"
install -d "$doc"
install -m 0644 packaging/copyright "$doc/copyright"
# A native package's changelog: this version, dated by the last commit so a rebuild is the same.
date="$(git log -1 --format=%aD 2>/dev/null || date -R)"
printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
  "$name" "$version" "$version" "The Quorva authors <packages@quorva.app>" "$date" |
  gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"
install -d "$root/usr/share/man/man1"
gzip -9n <packaging/quorva.1 >"$root/usr/share/man/man1/quorva.1.gz"
chmod 0644 "$root/usr/share/man/man1/quorva.1.gz"

# dpkg-shlibdeps reads the source package's control file from the folder it runs in.
mkdir -p "$work/debian" "$root/DEBIAN"
printf 'Source: quorva\n\nPackage: %s\nArchitecture: any\n' "$name" >"$work/debian/control"
depends="$(cd "$work" && dpkg-shlibdeps -O -e"root/usr/bin/quorva" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
rm -rf "$work/debian"

cat >"$root/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: $arch
Maintainer: The Quorva authors <packages@quorva.app>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Recommends: xdg-utils, desktop-file-utils, pkexec
Section: misc
Priority: optional
Description: personal and small business finance books
 Finance books for Linux: personal books a family can share, and the books
 of a small Russian business under the Russian tax regimes. Operations,
 accounts, budgets, analytics, imports from QIF, CSV and XLSX files and
 from other finance programs' exports, backups and sync between devices.
CONTROL
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
# An older version's package beside this one would be installed with it by the README's glob.
rm -f "$out/${name}_"*.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "package: $deb"

echo "== package checks"
desktop-file-validate "$root/usr/share/applications/app.quorva.Quorva.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/app.quorva.Quorva.metainfo.xml"
lintian --fail-on error "$deb"
