#!/usr/bin/env bash
# Checks a built package: its file list and control fields, the unpacked program run
# with the unpacked example configuration and site (-version, -check, a real start that
# serves / and a static file), lintian without errors, and the shipped units through
# systemd-analyze (verify, and the security exposure, at most 2.0).
# Usage: tests/package/package_test.sh DEB
set -euo pipefail
deb=$(realpath "${1:?package file}")
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# File list.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/files"
for f in /usr/bin/prepaid-portal /etc/prepaid-portal/config.toml \
         /lib/systemd/system/prepaid-portal@.service /lib/systemd/system/prepaid-portal@.socket \
         /usr/lib/sysusers.d/prepaid-portal.conf /usr/share/doc/prepaid-portal/copyright \
         /usr/share/doc/prepaid-portal/changelog.gz \
         /usr/share/prepaid-portal/site/static/_base.html \
         /usr/share/prepaid-portal/site/static/portal/default/theme.tpl \
         /usr/share/prepaid-portal/site/static/css/vendor/bootstrap.min.css \
         /usr/share/prepaid-portal/site/static/js/vendor/chart.umd.js; do
  grep -qxF "$f" "$work/files" || fail "package lacks $f"
done
if grep -v -e '^/usr/' -e '^/etc/prepaid-portal/' -e '^/lib/systemd/system/' -e '^/$' \
     -e '^/etc/$' -e '^/lib/$' -e '^/lib/systemd/$' "$work/files" | grep -q .; then
  fail "files outside /usr, /etc/prepaid-portal and /lib/systemd/system"
fi
pass "file list ($(wc -l <"$work/files") entries)"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == prepaid-portal ]] || fail "Package: $(field Package)"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture: $(field Architecture)"
for lib in libc6 libcurl4 libssl3 libsystemd0 libhiredis; do
  [[ $(field Depends) == *"$lib"* ]] || fail "Depends lacks $lib: $(field Depends)"
done
mkdir -p "$work/control"
dpkg-deb -e "$deb" "$work/control"
[[ $(cat "$work/control/conffiles") == /etc/prepaid-portal/config.toml ]] ||
  fail "conffiles: $(cat "$work/control/conffiles")"
pass "control fields (Version $(field Version), Depends $(field Depends))"

# The unpacked program.
root=$work/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin/prepaid-portal
version=$("$bin" -version)
[[ $version == "prepaid-portal $(field Version) (revision "*")" ]] || fail "-version: $version"
pass "-version: $version"

openssl rand -hex 64 >"$work/hmac-key"
openssl rand -hex 32 >"$work/block-key"
chmod 600 "$work/hmac-key" "$work/block-key"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
conf=$work/config.toml
sed -e "s|^BaseDir = .*|BaseDir = \"$root/usr/share/prepaid-portal/site/\"|" \
    -e "s|^HMACKey = \"\"|HMACKeyFile = \"hmac-key\"|" \
    -e "s|^BlockKey = \"\"|BlockKeyFile = \"block-key\"|" \
    "$root/etc/prepaid-portal/config.toml" >"$conf"
export CREDENTIALS_DIRECTORY=$work
check=$("$bin" -config "$conf" -listen "127.0.0.1:$port" -check 2>&1) || fail "-check: $check"
[[ $check == "configuration ok" ]] || fail "-check printed: $check"
pass "-check: $check"

"$bin" -config "$conf" -listen "127.0.0.1:$port" 2>"$work/log" &
pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done
status=$(curl -s -o "$work/landing" -w '%{http_code}' "http://127.0.0.1:$port/")
[[ $status == 200 ]] && grep -q 'North Valley Power' "$work/landing" || fail "GET / answered $status"
curl -s -o "$work/css" "http://127.0.0.1:$port/static/css/portal.css"
cmp -s "$work/css" "$root/usr/share/prepaid-portal/site/static/css/portal.css" ||
  fail "GET /static/css/portal.css is not the packaged file"
grep -q "prepaid-portal $(field Version) (revision" "$work/log" || fail "start-up line lacks the build: $(cat "$work/log")"
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[[ $rc == 0 ]] || fail "SIGTERM: exit status $rc"
pass "served / and a static file, stopped with status $rc"

# lintian: no errors (warnings are printed).
lintian --allow-root "$deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
if grep -q '^E:' "$work/lintian"; then fail "lintian reports errors"; else pass "lintian: no errors"; fi

# The shipped units. verify needs the program at its path: the copies point at the
# unpacked one, nothing else changes.
units=$work/units
mkdir -p "$units"
for u in service socket; do
  sed "s|/usr/bin/prepaid-portal|$bin|g" "$root/lib/systemd/system/prepaid-portal@.$u" \
    >"$units/prepaid-portal@8081.$u"
done
verify=$(cd "$units" && systemd-analyze verify --man=no prepaid-portal@8081.socket prepaid-portal@8081.service 2>&1) ||
  fail "systemd-analyze verify failed"
[[ -z $verify ]] || fail "systemd-analyze verify: $verify"
pass "systemd-analyze verify"
exposure=$(systemd-analyze security --offline=true "$units/prepaid-portal@8081.service" 2>&1 |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "systemd-analyze security: exposure $exposure"
[[ -n $exposure ]] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
  fail "exposure ${exposure:-unknown} is above 2.0"

# The nginx site as shipped, with a throw-away certificate in place of the example's.
ng=$work/nginx
mkdir -p "$ng"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ng/k.key" -out "$ng/c.pem" -days 1 \
  -subj /CN=portal.example.com 2>/dev/null
sed -e "s|/etc/ssl/certs/portal.example.com.pem|$ng/c.pem|" \
    -e "s|/etc/ssl/private/portal.example.com.key|$ng/k.key|" -e "s|/var/log/nginx/|$ng/|" \
    "$(dirname "$0")/../../deploy/nginx-portal.conf" >"$ng/site.conf"
printf 'pid %s/pid;\nerror_log %s/error.log;\nevents {}\nhttp {\n  include %s/site.conf;\n}\n' \
  "$ng" "$ng" "$ng" >"$ng/nginx.conf"
if nginx -t -q -c "$ng/nginx.conf" -p "$ng" 2>"$ng/t.log"; then pass "nginx -t on the site"; else
  fail "nginx -t: $(cat "$ng/t.log")"; fi

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "package test passed"
