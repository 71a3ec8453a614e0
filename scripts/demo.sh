#!/bin/bash
# Runs the launcher's whole job against a local demo community server.
#
# Installs what is missing, builds the launcher and the updater with demo
# deployment values, serves a demo community (nginx on loopback, HTTPS with
# TLS 1.2, a demo CA that only the launcher's process trusts) with a notice, a
# newer launcher, the two patch lists and their files, and runs the launcher
# through its chain in a window (under Xvfb when there is no display). It then
# says what happened, saves a screenshot and leaves nothing running.
# A second run reuses the demo folder and fetches only what changed.
#
#   KYV_DEMO_ROOT=DIR   where the demo build and its files go (default <repo>/build/demo)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
root=${KYV_DEMO_ROOT:-$repo/build/demo}
port=18943
base="https://localhost:$port"
build=$root/build
run=$root/run
pki=$run/pki
server=$run/server
app=$run/app
clients=$run/clients
ngx=$run/nginx

say() { printf '%s\n' "$*"; }

"$repo/scripts/install-deps.sh"

say "Building the launcher and the updater with the demo server's addresses ..."
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKYV_BUILD_TESTS=OFF \
    -DKYV_ALERT_PAGE_URL="$base/alert" \
    -DKYV_DOWNLOAD_BASE_URL="$base/" \
    -DKYV_LIB_DOWNLOAD_BASE_URL="$base/lib/" \
    -DKYV_ORGANISATION_DOMAIN="morvale.example" \
    -DKYV_DEFAULT_REALM_HOST="logon.morvale.example" >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null

# --- the demo CA and the server's certificate --------------------------------
make_pki() {
    mkdir -p "$pki/trust"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Morvale Demo CA" \
        -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
        -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\n' >"$pki/ext.cnf"
    openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
        -CAcreateserial -days 3650 -extfile "$pki/ext.cnf" -out "$pki/server.pem" 2>/dev/null
    cp "$pki/ca.pem" "$pki/trust/morvale-demo-ca.pem"
    openssl rehash "$pki/trust"
}

# --- what the community serves -------------------------------------------------
put() { # put <path below the server root> <content>
    mkdir -p "$(dirname "$server/$1")"
    printf '%s' "$2" >"$server/$1"
}

md5() { md5sum "$1" | cut -d' ' -f1; }

make_server() {
    mkdir -p "$server"
    put alert '<h2 style="color:#8a6a00">Willkommen auf Morvale!</h2>
<p>The realm is open again after the maintenance.</p>
<p>Update 7.2 brings new interface files; the launcher installs them for you.</p>
<p><a href="https://www.morvale.example/forum" style="color:#8a6a00">Read the notes in the forum</a></p>'

    # A newer launcher: the same program with a build note after its end (a
    # loader ignores it), dated later than the installed one.
    { cat "$build/bin/Kyv-Launcher.exe"; printf '\nMorvale demo build 7\n'; } > "$server/Kyv-Launcher.exe"
    touch -d '1 day ago' "$server/Kyv-Launcher.exe"
    cp "$build/bin/Kyv-Launcher-Updater.exe" "$server/Kyv-Launcher-Updater.exe"
    touch -d '3 days ago' "$server/Kyv-Launcher-Updater.exe"

    put wow-client-patch/live/data/patch-M.KPK "KPK demo archive, live channel, build 7"
    put wow-client-patch/live/interface/MorvaleUI.txt "## Morvale UI, build 7
## Title: Morvale UI
MorvaleUI.lua"
    put wow-client-patch/live/interface/MorvaleUI.lua 'print("Willkommen auf Morvale")'
    put wow-client-patch/test/data/patch-T.KPK "KPK demo archive, test channel, build 8"

    local kpk txt lua tkpk
    kpk=$(md5 "$server/wow-client-patch/live/data/patch-M.KPK")
    txt=$(md5 "$server/wow-client-patch/live/interface/MorvaleUI.txt")
    lua=$(md5 "$server/wow-client-patch/live/interface/MorvaleUI.lua")
    tkpk=$(md5 "$server/wow-client-patch/test/data/patch-T.KPK")
    put patch.ini "numberOfFiles=7
file1=Data
file1-pathOffset=
file1-dirOnly=true
file2=Interface
file2-pathOffset=
file2-dirOnly=true
file3=MorvaleUI
file3-pathOffset=Interface/AddOns
file3-dirOnly=true
file4=patch-M.KPK
file4-urlOffset=data
file4-hash=$kpk
file5=MorvaleUI.txt
file5-pathOffset=Interface/AddOns/MorvaleUI
file5-urlOffset=interface
file5-hash=$txt
file6=MorvaleUI.lua
file6-pathOffset=Interface/AddOns/MorvaleUI
file6-urlOffset=interface
file6-hash=$lua
file7=old-cache.dat
file7-save=false
"
    put patchTest.ini "numberOfFiles=3
file1=Data
file1-pathOffset=
file1-dirOnly=true
file2=patch-T.KPK
file2-urlOffset=data
file2-hash=$tkpk
file3=OldAddOns
file3-pathOffset=Interface
file3-save=false
file3-dirOnly=true
"
}

# --- the player's side: the installed launcher and two game clients ----------
make_client() { # make_client <folder>
    mkdir -p "$1/Data/deDE" "$1/Interface/OldAddOns/Outdated"
    printf '#!/bin/sh\necho "$(basename "$0") started" >>"$(dirname "$0")/started.log"\n' >"$1/wow.exe"
    cp "$1/wow.exe" "$1/patched_wow.exe"
    chmod +x "$1/wow.exe" "$1/patched_wow.exe"
    printf 'stale cache' >"$1/Data/old-cache.dat"
    printf 'an outdated add-on' >"$1/Interface/OldAddOns/Outdated/Outdated.lua"
}

make_app() {
    mkdir -p "$app/Settings"
    cp "$build/bin/Kyv-Launcher.exe" "$build/bin/Kyv-Launcher-Updater.exe" "$app/"
    touch -d '2 days ago' "$app/Kyv-Launcher.exe" "$app/Kyv-Launcher-Updater.exe"
    make_client "$clients/Morvale"
    make_client "$clients/Morvale PTR"
    cat >"$app/Settings/realms.ini" <<EOF
[realms]
size=2
1-realmName=Morvale
1-realmHost=logon.morvale.example
1-clientPath=$clients/Morvale
1-testRealm=false
1-language=deDE
2-realmName=Morvale PTR
2-realmHost=ptr.morvale.example
2-clientPath=$clients/Morvale PTR
2-testRealm=true
2-language=deDE

[selected_realm]
realmid=1
dev=true
EOF
}

# --- nginx ----------------------------------------------------------------------
start_nginx() {
    mkdir -p "$ngx/tmp"
    cat >"$ngx/nginx.conf" <<EOF
user root;
worker_processes 1;
pid $ngx/nginx.pid;
error_log $ngx/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $ngx/tmp/body;
    proxy_temp_path $ngx/tmp/proxy;
    fastcgi_temp_path $ngx/tmp/fastcgi;
    uwsgi_temp_path $ngx/tmp/uwsgi;
    scgi_temp_path $ngx/tmp/scgi;
    types { text/html alert; }
    default_type application/octet-stream;
    log_format demo '\$request_method \$uri \$status \$body_bytes_sent';
    server {
        listen 127.0.0.1:$port ssl http2;
        $(ipv6_listen)
        server_name localhost;
        ssl_certificate $pki/server.pem;
        ssl_certificate_key $pki/server.key;
        ssl_protocols TLSv1.2;
        # nginx's default "if_modified_since exact": the launcher's local
        # copies carry the server's own times, so unchanged files get 304.
        root $server;
        access_log $ngx/access.log demo;
    }
}
EOF
    : >"$ngx/access.log"
    nginx -c "$ngx/nginx.conf" -p "$ngx"
}

ipv6_listen() {
    if grep -qs '^00000000000000000000000000000001 ' /proc/net/if_inet6; then
        echo "listen [::1]:$port ssl http2;"
    fi
}

stop_nginx() {
    [ -f "$ngx/nginx.pid" ] && kill "$(cat "$ngx/nginx.pid")" 2>/dev/null || true
}

# --- a display ------------------------------------------------------------------
xvfb_pid=
use_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
        say "Using the display $DISPLAY."
        return
    fi
    local n=99
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    say "No display found: running the window under Xvfb ($DISPLAY)."
}

launcher_pids() {
    local pid exe
    for pid in $(pgrep -f "Kyv-Launcher" || true); do
        exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
        case "$exe" in "$app/"*) echo "$pid" ;; esac
    done
}

cleanup() {
    local pids
    pids=$(launcher_pids)
    [ -n "$pids" ] && kill $pids 2>/dev/null || true
    stop_nginx
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

snapshot() { # the client trees as "path md5" lines
    (cd "$clients" && find . -type f ! -name started.log -print0 | sort -z | xargs -0 -r md5sum) |
        awk '{ h=$1; $1=""; sub(/^ /, ""); print $0 "\t" h }'
}

# --- the run --------------------------------------------------------------------
first_run=no
[ -f "$pki/ca.pem" ] || make_pki
[ -d "$server" ] || make_server
if [ ! -d "$app" ]; then
    make_app
    first_run=yes
fi

start_nginx
use_display
snapshot >"$run/clients.before"

say "Starting the launcher ($app/Kyv-Launcher.exe) ..."
(cd "$app" && exec unshare -m --propagation private \
    sh -c 'mount --bind "$0" /etc/ssl/certs && exec "$@"' "$pki/trust" "$app/Kyv-Launcher.exe") \
    >"$run/launcher.log" 2>&1 &

# The launcher is done when its last patch step has run: that is logged, by the
# restarted launcher too (a detached process keeps the standard channels).
done_line="now copy Data into Client"
for _ in $(seq 600); do
    if [ "$(grep -c "$done_line" "$run/launcher.log" || true)" -ge 1 ] && [ ! -e "$app/Kyv-Launcher.tmp" ]; then
        break
    fi
    sleep 0.1
done
sleep 1 # let the window repaint after the copy
import -display "$DISPLAY" -window root -crop 1178x707+0+0 "$run/screenshot.png" 2>/dev/null || true
cleanup
trap - EXIT
snapshot >"$run/clients.after"

# --- what happened ---------------------------------------------------------------
say ""
say "What happened:"
if [ -s "$app/launcher.info" ]; then
    say "- Notice: \"$(sed -e 's/<[^>]*>//g' "$app/launcher.info" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')\""
else
    say "- Notice: none was shown."
fi
handovers=$(grep -c "^GET /Kyv-Launcher.exe 200" "$ngx/access.log" || true)
if [ "$handovers" -ge 1 ] && cmp -s "$app/Kyv-Launcher.exe" "$server/Kyv-Launcher.exe" && [ ! -e "$app/Kyv-Launcher.tmp" ]; then
    say "- Self-update: a newer launcher was fetched as Kyv-Launcher.tmp, handed to the updater, swapped in and restarted."
else
    say "- Self-update: the launcher is up to date (the server answered 304)."
fi
fetched=$(awk '$3 == 200 && $2 != "/alert" { printf "    %s (%d bytes)\n", substr($2, 2), $4 }' "$ngx/access.log")
unchanged=$(awk '$3 == 304 { n++ } END { print n + 0 }' "$ngx/access.log")
if [ -n "$fetched" ]; then
    say "- Fetched besides the notice ($unchanged request(s) answered 304, not modified):"
    say "$fetched"
else
    say "- Fetched: nothing but the notice; $unchanged request(s) answered 304 (not modified)."
fi
changes=$(diff <(cut -f1 "$run/clients.before") <(cut -f1 "$run/clients.after") | sed -n 's/^> /added   /p; s/^< /removed /p' || true)
changed=$(join -t $'\t' <(sort "$run/clients.before") <(sort "$run/clients.after") | awk -F'\t' '$2 != $3 { print "changed " $1 }' || true)
if [ -n "$changes$changed" ]; then
    say "- Client files:"
    printf '%s\n%s\n' "$changes" "$changed" | sed '/^$/d; s/^/    /'
else
    say "- Client files: all up to date, nothing changed."
fi
say "- Screenshot: $run/screenshot.png"
say "- Launcher log: $run/launcher.log"
if [ "$first_run" = no ]; then
    say "(A later run: only what changed on the server is fetched; the notice is fetched at every start.)"
fi
