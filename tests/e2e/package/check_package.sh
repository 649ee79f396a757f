#!/usr/bin/env bash
# The built package as a user gets it: every file it must carry, no maintainer scripts, clean
# under lintian, and its program runs from the unpacked tree and knows every command the man
# page lists. Usage: check_package.sh <package.deb> <version> [lintian]
set -euo pipefail
deb=$1 version=$2 lint=${3:-}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=1; }

listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in usr/bin/ombrix usr/lib/ombrix/native-messaging-host \
    etc/opt/chrome/native-messaging-hosts/com.ombrix.desktop.json \
    etc/chromium/native-messaging-hosts/com.ombrix.desktop.json \
    usr/share/applications/ombrix.desktop \
    usr/share/icons/hicolor/64x64/apps/ombrix-tray.png usr/share/icons/hicolor/64x64/apps/ombrix-tray-update.png \
    usr/share/man/man1/ombrix.1.gz usr/share/doc/ombrix-desktop/copyright usr/share/doc/ombrix-desktop/changelog.gz; do
  grep -qx "\./$f" <<<"$listing" || fail "the package lacks /$f"
done

# Installing starts nothing and removing touches no user file: no maintainer scripts at all.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Ev '^\./(control|md5sums|conffiles)?$' || true)
[ -z "$scripts" ] || fail "maintainer scripts in the package: $scripts"

dpkg-deb -x "$deb" "$root/tree"
for icon in "$root"/tree/usr/share/icons/hicolor/64x64/apps/*.png; do
  [ -f "$icon" ] || fail "icon ${icon#"$root/tree"} points nowhere"
done
for m in "$root"/tree/etc/opt/chrome/native-messaging-hosts/com.ombrix.desktop.json \
         "$root"/tree/etc/chromium/native-messaging-hosts/com.ombrix.desktop.json; do
  python3 - "$m" <<'EOF' || fail "manifest ${m#"$root/tree"}"
import json, re, sys
m = json.load(open(sys.argv[1]))
assert m["name"] == "com.ombrix.desktop" and m["type"] == "stdio", m
assert m["path"] == "/usr/lib/ombrix/native-messaging-host", m["path"]
assert len(m["allowed_origins"]) == 2, m["allowed_origins"]
assert all(re.fullmatch(r"chrome-extension://[a-p]{32}/", o) for o in m["allowed_origins"]), m["allowed_origins"]
EOF
done

# The unpacked program, in a home of its own with every setting on loopback.
mkdir -p "$root/home" "$root/run"
chmod 700 "$root/run"
run() {
  env HOME="$root/home" XDG_RUNTIME_DIR="$root/run" OMBRIX_API_URL=http://127.0.0.1:9 \
    OMBRIX_WEB_URL=http://127.0.0.1:9 OMBRIX_ASSETS_URL=http://127.0.0.1:9 OMBRIX_HOME_URL=http://127.0.0.1:9 \
    OMBRIX_PROBE_ADDR=127.0.0.1:9 X_OMBRIX_ENV= X_OMBRIX_APP_MODE= "$root/tree/usr/bin/ombrix" "$@"
}
out=$(run version 2>/dev/null) || fail "usr/bin/ombrix version exited with $?"
grep -qx "CLI version: $version" <<<"$out" || fail "usr/bin/ombrix version printed: $out"

# Every command and sub-command that the program's help offers has its section in the man page.
page=$(MANWIDTH=200 man -l "$root/tree/usr/share/man/man1/ombrix.1.gz" 2>&1) || fail "man -l failed: $page"
subcommands() { run "$@" --help | awk '/^Subcommands:/ {on=1; next} on && /^  [a-z]/ {print $1}' | grep -vx help || true; }
check_sections() {
  local c
  for c in $(subcommands "$@"); do
    grep -qx "   ombrix ${*:+$* }$c" <<<"$page" || fail "the man page has no section for 'ombrix ${*:+$* }$c'"
    check_sections "$@" "$c"
  done
}
[ -n "$(subcommands)" ] || fail "no commands in the program's help"
check_sections

# A sanitized build's package is never shipped; lintian judges only the release build's.
if [ "$lint" = lintian ]; then lintian --fail-on error,warning "$deb" || fail "lintian"; fi
exit $fails
