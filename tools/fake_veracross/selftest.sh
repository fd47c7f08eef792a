#!/bin/bash
# Smoke test of the fake Veracross server over HTTPS with curl.
set -u

here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
pid=""
failures=0

cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # description, expected, actual
    if [ "$2" == "$3" ]; then echo "ok: $1"; else fail "$1: expected '$2', got '$3'"; fi
}

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
    -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null || { echo "openssl failed"; exit 1; }

# Start a server and leave its port in $port.
start() {
    if [ -n "$pid" ]; then kill "$pid"; wait "$pid" 2>/dev/null; fi
    /usr/bin/python3 "$here/fake_veracross.py" --port 0 --cert "$tmp/cert.pem" --key "$tmp/key.pem" \
        "$@" >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    port=""
    for _ in $(seq 100); do
        port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$tmp/out")
        [ -n "$port" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "server did not start:"; cat "$tmp/err"; exit 1
}

# get PATH [curl options...]: body to $tmp/body, headers to $tmp/head, prints the HTTP code
get() {
    local path=$1; shift
    curl -s --cacert "$tmp/cert.pem" -u api_user:api_token -o "$tmp/body" -D "$tmp/head" \
        -w '%{http_code}' --max-time 20 "$@" "https://localhost:$port$path"
}
header() { sed -n "s/^$1: *\\(.*\\)\\r\$/\\1/Ip" "$tmp/head" | head -n 1; }
count() { /usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1], encoding="utf-8"))))' "$tmp/body"; }

start --people 2500
check "page 1 status" 200 "$(get '/demo/v2/students.json?option=2&count=1000&page=1')"
check "students total" 1000 "$(header X-Total-Count)"
check "Status header" "200 OK" "$(header Status)"
check "page 1 size" 1000 "$(count)"
get '/demo/v2/courses.json?&count=1000&page=1' >/dev/null
check "courses total (people/100)" 25 "$(header X-Total-Count)"
get '/demo/v2/parents.json?option=1&count=1000&page=1' >/dev/null
check "parents total" 1000 "$(header X-Total-Count)"
get '/demo/v2/facstaff.json?roles=1,2&count=1000&page=1' >/dev/null
check "facstaff total" 375 "$(header X-Total-Count)"
grep -q '"first_name":"Ann","last_name":"Smith"' "$tmp/body" && echo "ok: Ann Smith present" || fail "Ann Smith missing"
get '/demo/v2/students.json?count=300&page=4' >/dev/null
check "last short page" 100 "$(count)"
get '/demo/v2/students.json?count=300&page=5' >/dev/null
check "page past the end" 0 "$(count)"
get '/demo/v2/alumni.json?graduation_year=2015&option=2&count=1000&page=1' >/dev/null
check "alumni of 2015" 3 "$(header X-Total-Count)"

check "wrong token" 401 "$(get '/demo/v2/students.json?count=1000&page=1' -u api_user:nope)"
check "401 Status header" "401 Unauthorized" "$(header Status)"
check "no credentials" 401 "$(curl -s -o /dev/null -w '%{http_code}' --cacert "$tmp/cert.pem" \
    "https://localhost:$port/demo/v2/students.json")"
check "unknown short code" 404 "$(get '/other/v2/students.json?count=1000&page=1')"
check "404 Status header" "404 Not Found" "$(header Status)"
check "unknown entity" 404 "$(get '/demo/v2/teachers.json?count=1000&page=1')"

# run-time faults
curl -s --cacert "$tmp/cert.pem" "https://localhost:$port/__control/reset" >/dev/null
curl -s --cacert "$tmp/cert.pem" "https://localhost:$port/__control/fault?faults=html500@students%232,nototal@parents" >/dev/null
check "students page 1 unaffected" 200 "$(get '/demo/v2/students.json?count=1000&page=1')"
check "html500 on page 2" 500 "$(get '/demo/v2/students.json?count=500&page=2')"
grep -qi '<html>' "$tmp/body" && echo "ok: html body" || fail "html500 body is not HTML"
get '/demo/v2/parents.json?count=1000&page=1' >/dev/null
check "nototal omits X-Total-Count" "" "$(header X-Total-Count)"
curl -s --cacert "$tmp/cert.pem" "https://localhost:$port/__control/fault?faults=drop@courses" >/dev/null
get '/demo/v2/courses.json?&count=1000&page=1' >/dev/null
check "drop breaks the transfer (curl 18)" 18 "$?"
curl -s --cacert "$tmp/cert.pem" "https://localhost:$port/__control/fault?faults=" >/dev/null
check "faults cleared" 200 "$(get '/demo/v2/courses.json?&count=1000&page=1')"
curl -s --cacert "$tmp/cert.pem" "https://localhost:$port/__control/requests" -o "$tmp/log"
check "request log" "5 Basic YXBpX3VzZXI6YXBpX3Rva2Vu" "$(/usr/bin/python3 -c '
import json,sys; log = json.load(open(sys.argv[1]))
print(len(log), log[0]["headers"]["Authorization"])' "$tmp/log")"

# statuses, totals and paging that real servers and gateways get wrong
curl -s --cacert "$tmp/cert.pem" "https://localhost:$port/__control/fault?faults=bare401@students%231*1,503@parents" >/dev/null
check "401 without Status" 401 "$(get '/demo/v2/students.json?count=1000&page=1')"
check "no Status header" "" "$(header Status)"
check "*1 applies once" 200 "$(get '/demo/v2/students.json?count=1000&page=1')"
check "503" 503 "$(get '/demo/v2/parents.json?count=1000&page=1')"
check "503 Status header" "503 Service Unavailable" "$(header Status)"
curl -s --cacert "$tmp/cert.pem" "https://localhost:$port/__control/fault?faults=empty500@students,redirect@parents,ratelimit@courses" >/dev/null
check "empty500" "500 []" "$(get '/demo/v2/students.json?count=1000&page=2') $(cat "$tmp/body")"
check "redirect" 302 "$(get '/demo/v2/parents.json?count=1000&page=1')"
header Location | grep -q '^https://elsewhere.invalid/demo/v2/parents.json' && echo "ok: redirect elsewhere" \
    || fail "redirect Location"
get '/demo/v2/courses.json?&count=1000&page=1' >/dev/null
check "rate limit headers" "0 1" "$(header X-Rate-Limit-Remaining) $(header X-Rate-Limit-Reset)"
curl -s --cacert "$tmp/cert.pem" "https://localhost:$port/__control/fault?faults=totaltwice@students,totalcomma@parents,totalshort@facstaff" >/dev/null
get '/demo/v2/students.json?count=300&page=1' >/dev/null
check "total twice" "300 1000" "$(sed -n 's/^X-Total-Count: *\(.*\)\r$/\1/Ip' "$tmp/head" | tr '\n' ' ' | sed 's/ $//')"
get '/demo/v2/parents.json?count=1000&page=1' >/dev/null
check "total with a separator" "1,000" "$(header X-Total-Count)"
get '/demo/v2/facstaff.json?count=100&page=1' >/dev/null
check "total below the real one" 100 "$(header X-Total-Count)"
curl -s --cacert "$tmp/cert.pem" "https://localhost:$port/__control/fault?faults=halfpages@students,samepage@parents,shifted@facstaff" >/dev/null
get '/demo/v2/students.json?count=300&page=2' >/dev/null
check "half pages" 150 "$(count)"
get '/demo/v2/parents.json?count=300&page=3' >/dev/null
check "page number ignored" 301 "$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["person_pk"])' "$tmp/body")"
get '/demo/v2/facstaff.json?count=100&page=2' >/dev/null
check "shifted: page 2 starts 25 early" "75 100" "$(/usr/bin/python3 -c '
import json,sys; d = json.load(open(sys.argv[1])); print(d[0]["person_pk"] - 100000, len(d))' "$tmp/body")"
get '/demo/v2/facstaff.json?count=100&page=4' >/dev/null
check "shifted: the last page ends 25 early" 75 "$(count)"

# large pages, plain and gzip-encoded
curl -s --cacert "$tmp/cert.pem" "https://localhost:$port/__control/fault?faults=gzip@students%231,oversize@parents%231" >/dev/null
get '/demo/v2/students.json?count=1000&page=1' --compressed >/dev/null
check "gzip page" "gzip 1000" "$(header Content-Encoding) $(count)"
check "gzip page unpacked" 1 "$(($(wc -c <"$tmp/body") > 24000000))"
get '/demo/v2/parents.json?count=1000&page=1' >/dev/null
check "oversize page" 1 "$(($(wc -c <"$tmp/body") > 32 * 1024 * 1024))"

# command-line faults
start --fault '429@classes#1' --fault badjson
check "429 from the command line" 429 "$(get '/demo/v2/classes.json?&count=1000&page=1')"
check "Retry-After" 1 "$(header Retry-After)"
check "badjson is 200" 200 "$(get '/demo/v2/classes.json?&count=1000&page=2')"
/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$tmp/body" 2>/dev/null \
    && fail "badjson body parsed" || echo "ok: badjson body is not JSON"

# a byte at a time
start --fault trickle --trickle-seconds 0.2
get '/demo/v2/courses.json?&count=1000&page=1' --max-time 1 >/dev/null
check "trickle sends a few bytes a second" 1 "$(($(wc -c <"$tmp/body") <= 10))"

# a million people: any page is produced directly
start --people 1000000
check "1M people: students page 400" 200 "$(get '/demo/v2/students.json?count=1000&page=400' --max-time 5)"
check "1M students total" 400000 "$(header X-Total-Count)"
check "1M last page size" 1000 "$(count)"
check "1M people: page 1000 of 100" 200 "$(get '/demo/v2/students.json?count=100&page=1000' --max-time 5)"
check "page 1000 size" 100 "$(count)"

kill "$pid"; wait "$pid"; rc=$?; pid=""
check "clean exit on SIGTERM" 0 "$rc"

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all passed"
