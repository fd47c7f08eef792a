#!/usr/bin/python3
"""Stand-in for the maker's update service, driven by a test through stdin.

Serves HTTPS (with --cert/--key) or plain HTTP on 127.0.0.1 and answers every
GET with the configured body and status. Standard library only.

stdout, one line per event, flushed at once:
  PORT <n>                  once, when listening
  REQUEST <method> <target> for each request, before its reply is sent;
                            target is the raw request target (path and query)
  OK <command>              after each command has taken effect

stdin, one command per line:
  reply <base64>            body of the following replies (empty: empty body)
  status <code>             HTTP status of the following replies
  cut <n>                   send only the first n bytes of each body, then
                            close the connection ("cut -" sends it whole)
  redirect <url>            answer the next request only with 302 to <url>
  trickle <ms>              send each body a byte at a time, <ms> apart
                            ("trickle -" sends it at once)
  hold                      keep replies back until "release"
  release                   send the held replies and stop holding
  ping                      nothing; its "OK" shows that earlier output is out
End of input stops the server.
"""

import argparse
import base64
import http.server
import ssl
import sys
import threading
import time

_out_lock = threading.Lock()


def emit(line):
    with _out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.body = b"no_update_needed"
        self.status = 200
        self.cut = None
        self.redirect = None
        self.trickle = None
        self.released = threading.Event()
        self.released.set()


STATE = State()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        emit("REQUEST %s %s" % (self.command, self.path))
        STATE.released.wait()
        with STATE.lock:
            body, status, cut, trickle = STATE.body, STATE.status, STATE.cut, STATE.trickle
            redirect, STATE.redirect = STATE.redirect, None
        if redirect is not None:
            self.send_response(302)
            self.send_header("Location", redirect)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if trickle is not None:
            try:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(trickle / 1000.0)
            except OSError:
                self.close_connection = True
        elif cut is None:
            self.wfile.write(body)
        else:
            self.wfile.write(body[:cut])
            self.wfile.flush()
            self.close_connection = True

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    tls = None

    def finish_request(self, request, client_address):
        # Handshake in the worker thread; a refused handshake is the client's business.
        if self.tls:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def run_command(line):
    word, _, arg = line.partition(" ")
    if word == "reply":
        body = base64.b64decode(arg.strip()) if arg.strip() else b""
        with STATE.lock:
            STATE.body = body
    elif word == "status":
        with STATE.lock:
            STATE.status = int(arg)
    elif word == "cut":
        with STATE.lock:
            STATE.cut = None if arg.strip() == "-" else int(arg)
    elif word == "redirect":
        with STATE.lock:
            STATE.redirect = arg.strip()
    elif word == "trickle":
        with STATE.lock:
            STATE.trickle = None if arg.strip() == "-" else int(arg)
    elif word == "hold":
        STATE.released.clear()
    elif word == "release":
        STATE.released.set()
    elif word == "ping":
        pass
    else:
        emit("ERROR unknown command %r" % word)
        return
    emit("OK " + word)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cert", help="certificate (PEM); with --key serves HTTPS")
    ap.add_argument("--key", help="private key (PEM)")
    opts = ap.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    if opts.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(opts.cert, opts.key)
        server.tls = tls
    threading.Thread(target=server.serve_forever, daemon=True).start()
    emit("PORT %d" % server.server_address[1])

    for line in sys.stdin:
        line = line.strip()
        if line:
            run_command(line)
    STATE.released.set()
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
