#!/bin/sh
# The Debian package as a user meets it: lintian and appstreamcli on the
# package, then `apt-get install ./lumacap_*.deb` on this machine, a capture
# as a member of the group lumacap, and removal and purge, after which
# nothing of the package may be left.
#
#   tests/package/package_test.sh lumacap_VERSION_ARCH.deb   (as root)
#
# It installs on this very machine, so it refuses to run where Lumacap is
# installed already, and purges what it installed whatever happens. Every
# step is bounded in time. Captures run in a network namespace of their own.
set -eu

deb=$(readlink -f "${1:?usage: $0 lumacap_VERSION_ARCH.deb}")
helper=/usr/bin/lumacap-capture
user=lumacap-pkgtest
nobody=65534

if [ "$(id -u)" -ne 0 ]; then
    echo "$0: needs root: it installs the package on this machine" >&2
    exit 1
fi
package_state() { dpkg-query -W -f='${db:Status-Status}' lumacap 2>/dev/null || true; }
state=$(package_state)
if [ -n "$state" ] && [ "$state" != not-installed ]; then
    echo "$0: refusing to run: the package lumacap is on this machine ($state); remove it first" >&2
    exit 1
fi
for file in /usr/bin/lumacap*; do
    if [ -e "$file" ]; then
        echo "$0: refusing to run: $file is there already (installed by someone else?)" >&2
        exit 1
    fi
done
if getent passwd "$user" >/dev/null; then
    echo "$0: refusing to run: the user $user exists already" >&2
    exit 1
fi

tmp=$(mktemp -d /tmp/lumacap-package-test.XXXXXX)
chmod 0755 "$tmp"
# The group as it was: given back if the purge takes it away.
group_before=$(getent group lumacap || true)

cleanup() {
    status=$?
    [ "$(package_state)" = not-installed ] || [ -z "$(package_state)" ] ||
        timeout 120 dpkg --purge lumacap >/dev/null 2>&1 || true
    ! getent passwd "$user" >/dev/null || userdel "$user" || true
    if [ -n "$group_before" ] && ! getent group lumacap >/dev/null; then
        groupadd --system --gid "$(echo "$group_before" | cut -d: -f3)" lumacap || true
    elif [ -z "$group_before" ] && getent group lumacap >/dev/null; then
        groupdel lumacap || true
    fi
    rm -rf "$tmp"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
step() { echo "== $*"; }

step "lintian: no errors, no warnings that are not explained in the package's overrides"
timeout 300 lintian --fail-on error,warning --tag-display-limit 0 "$deb" || fail "lintian"

step "appstreamcli validate on the package's metainfo"
dpkg-deb -x "$deb" "$tmp/contents"
timeout 60 appstreamcli validate --no-net "$tmp"/contents/usr/share/metainfo/*.metainfo.xml ||
    fail "appstreamcli validate"

# Every path of the package, and which of them the system had before.
dpkg-deb -c "$deb" | sed -e 's/.* \.\//\//' -e 's/\/$//' -e '/^$/d' >"$tmp/paths"
while read -r path; do
    [ ! -e "$path" ] || echo "$path"
done <"$tmp/paths" >"$tmp/there-before"

step "apt-get install $deb"
DEBIAN_FRONTEND=noninteractive timeout 300 apt-get install -y "$deb" >"$tmp/apt.log" 2>&1 || {
    cat "$tmp/apt.log"
    fail "apt-get install"
    exit 1
}

step "the files, the group, the helper's owner, mode and capability"
dpkg -L lumacap | sort >"$tmp/listed"
for path in /usr/bin/lumacap /usr/bin/lumacap-cli "$helper" \
    /usr/share/man/man1/lumacap.1.gz /usr/share/man/man1/lumacap-cli.1.gz \
    /usr/share/man/man1/lumacap-capture.1.gz /usr/share/bash-completion/completions/lumacap-cli \
    /usr/share/applications/lumacap.desktop /usr/share/icons/hicolor/scalable/apps/lumacap.svg \
    /usr/share/mime/packages/lumacap.xml /usr/share/metainfo/org.lumacap.Lumacap.metainfo.xml \
    /usr/share/lumacap/LumacapFAQ.html /usr/share/doc/lumacap/copyright \
    /usr/share/doc/lumacap/changelog.gz; do
    grep -qx "$path" "$tmp/listed" || fail "dpkg -L does not list $path"
    [ -f "$path" ] || fail "$path is missing"
done
getent group lumacap >/dev/null || fail "the group lumacap was not created"
gid=$(getent group lumacap | cut -d: -f3)
[ "$(stat -c '%U:%G %a' "$helper")" = "root:lumacap 750" ] ||
    fail "$helper is $(stat -c '%U:%G %a' "$helper"), not root:lumacap 750"
[ "$(getcap "$helper")" = "$helper cap_net_raw=ep" ] || fail "getcap: $(getcap "$helper")"
for program in /usr/bin/lumacap /usr/bin/lumacap-cli; do
    [ -z "$(getcap "$program")" ] || fail "$program holds a capability: $(getcap "$program")"
done
grep -q 'lumacap\.desktop' /usr/share/applications/mimeinfo.cache ||
    fail "the desktop database does not know lumacap.desktop (dpkg trigger)"

# A user of the group captures three datagrams sent to 127.0.0.1 in a
# namespace of its own; the datagrams go on until the capture has them.
capture() {
    timeout 60 unshare -n sh -c '
        ip link set lo up
        setpriv --reuid='$nobody' --regid='$nobody' "$@" --inh-caps=-all -- \
            /usr/bin/env -i PATH=/usr/bin:/bin HOME=/nonexistent \
            /usr/bin/lumacap-cli -i lo -c 3 --duration 30 udp port 9 &
        cli=$!
        i=0
        while [ $i -lt 200 ] && kill -0 $cli 2>/dev/null; do
            bash -c "printf probe >/dev/udp/127.0.0.1/9" 2>/dev/null || true
            sleep 0.1
            i=$((i + 1))
        done
        wait $cli' sh "$@"
}
step "a member of the group captures on lo"
if capture --groups="$gid" >"$tmp/rows" 2>"$tmp/capture.err"; then
    [ "$(grep -c '127\.0\.0\.1.*UDP' "$tmp/rows")" -eq 3 ] ||
        fail "expected 3 UDP rows: $(cat "$tmp/rows" "$tmp/capture.err")"
else
    fail "lumacap-cli as a member of the group: $(cat "$tmp/rows" "$tmp/capture.err")"
fi
step "someone outside the group cannot start the helper"
# Through env: setpriv itself still holds root's capabilities when it
# starts a program, so its own exec would pass the permission check.
status=0
setpriv --reuid=$nobody --regid=$nobody --clear-groups -- /usr/bin/env "$helper" >/dev/null 2>&1 ||
    status=$?
[ "$status" -eq 126 ] || fail "the helper started for a user outside the group (exit $status)"

step "postinst where setcap fails: says how to finish, succeeds"
mkdir "$tmp/stubs"
printf '#!/bin/sh\necho "Failed to set capabilities on file (Operation not supported)" >&2\nexit 1\n' \
    >"$tmp/stubs/setcap"
chmod 0755 "$tmp/stubs/setcap"
if PATH="$tmp/stubs:$PATH" /var/lib/dpkg/info/lumacap.postinst configure >"$tmp/postinst.out" 2>&1; then
    grep -q "setcap cap_net_raw=ep $helper" "$tmp/postinst.out" ||
        fail "the postinst does not say how to finish: $(cat "$tmp/postinst.out")"
else
    fail "the postinst failed where setcap failed: $(cat "$tmp/postinst.out")"
fi

step "reinstall: the helper gets its owner, mode and capability again"
timeout 300 dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || fail "dpkg -i again: $(cat "$tmp/dpkg.log")"
[ "$(stat -c '%U:%G %a' "$helper")" = "root:lumacap 750" ] || fail "after reinstall: $(stat -c '%U:%G %a' "$helper")"
[ "$(getcap "$helper")" = "$helper cap_net_raw=ep" ] || fail "after reinstall: getcap: $(getcap "$helper")"

# Nothing of the package may be left but what the system had before.
left_over() {
    while read -r path; do
        if [ -e "$path" ] && ! grep -qx "$path" "$tmp/there-before"; then
            fail "$1 left $path"
        fi
    done <"$tmp/paths"
}
step "apt-get remove: no file left, the group kept"
DEBIAN_FRONTEND=noninteractive timeout 300 apt-get remove -y lumacap >"$tmp/apt.log" 2>&1 ||
    fail "apt-get remove: $(cat "$tmp/apt.log")"
left_over "apt-get remove"
getent group lumacap >/dev/null || fail "remove took the group away (only purge may)"
! grep -q 'lumacap\.desktop' /usr/share/applications/mimeinfo.cache ||
    fail "the desktop database still names lumacap.desktop"

step "apt-get purge: the group goes"
members=$(getent group lumacap | cut -d: -f4)
DEBIAN_FRONTEND=noninteractive timeout 300 apt-get purge -y lumacap >"$tmp/apt.log" 2>&1 ||
    fail "apt-get purge: $(cat "$tmp/apt.log")"
left_over "apt-get purge"
[ "$(package_state)" = not-installed ] || [ -z "$(package_state)" ] || fail "state after purge: $(package_state)"
if [ -z "$members" ]; then
    ! getent group lumacap >/dev/null || fail "purge left the group lumacap, which has no members"
fi

step "purge keeps the group while it has a member"
timeout 300 dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$tmp/dpkg.log")"
useradd --system --no-create-home --shell /usr/sbin/nologin --groups lumacap "$user"
timeout 300 dpkg --purge lumacap >"$tmp/dpkg.log" 2>&1 || fail "dpkg --purge: $(cat "$tmp/dpkg.log")"
getent group lumacap >/dev/null || fail "purge removed the group lumacap of $user"
grep -q "groupdel lumacap" "$tmp/dpkg.log" || fail "purge does not say the group was kept: $(cat "$tmp/dpkg.log")"
left_over "dpkg --purge"

if [ "$failures" -ne 0 ]; then
    echo "package test: $failures failed" >&2
    exit 1
fi
echo "package test: passed"
