#!/usr/bin/python3
"""Implicit-TLS SMTP server for tests (aiosmtpd; run with /usr/bin/python3).

TLS starts with the first byte (like port 465); there is no STARTTLS. AUTH
LOGIN and PLAIN are offered and required before MAIL. On start it prints
`PORT <n>` to stdout and serves until stdin closes or it is terminated.

Into the --out folder it writes:
  auth.jsonl    one JSON object per AUTH attempt: mechanism, login, password, ok
  msg-<n>.eml   the n-th accepted message as received (dot-stuffing removed)
  msg-<n>.json  its envelope and parsed headers, and the plain-text body (the
                message itself or its text/plain part) decoded to text with LF
                line ends; written last, so its presence means done

With --hold every connection is accepted but nothing passes, not even the
TLS handshake, until the line `release` arrives on stdin; each held
connection prints `HELD <n>` to stdout. That lets a test look at the client
while a send is known to be in flight.
"""

import argparse
import asyncio
import email
import email.policy
import json
import logging
import os
import ssl
import sys
import threading
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write_atomically(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class Recorder:
    def __init__(self, out):
        self.out = out
        self.count = 0

    def record_auth(self, mechanism, login, password, ok):
        line = json.dumps({"mechanism": mechanism, "login": login, "password": password, "ok": ok})
        with open(os.path.join(self.out, "auth.jsonl"), "a", encoding="utf-8") as f:
            f.write(line + "\n")

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        raw = envelope.original_content
        base = os.path.join(self.out, "msg-%d" % self.count)
        write_atomically(base + ".eml", raw)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        text = msg.get_body(preferencelist=("plain",)) or msg
        login = getattr(session.auth_data, "login", b"") or b""
        password = getattr(session.auth_data, "password", b"") or b""
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "auth_login": login.decode("utf-8", "replace"),
            "auth_password": password.decode("utf-8", "replace"),
            "date": str(msg["date"] or ""),
            "from": str(msg["from"] or ""),
            "to": str(msg["to"] or ""),
            "subject": str(msg["subject"] or ""),
            "content_type": text.get_content_type(),
            "charset": text.get_content_charset() or "",
            "transfer_encoding": str(text["content-transfer-encoding"] or ""),
            "parts": sum(1 for part in msg.walk() if not part.is_multipart()),
            "body": text.get_content().replace("\r\n", "\n"),
        }
        write_atomically(base + ".json", json.dumps(meta, ensure_ascii=False).encode("utf-8"))
        return "250 2.0.0 Message accepted"


async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        try:
            writer.close()
        except (ConnectionError, OSError):
            pass


def main():
    ap = argparse.ArgumentParser(description="Implicit-TLS SMTP test server.")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--cert", required=True, help="TLS certificate (PEM)")
    ap.add_argument("--key", required=True, help="TLS private key (PEM)")
    ap.add_argument("--out", required=True, help="folder for received messages")
    ap.add_argument("--user", required=True, help="accepted log-in name")
    ap.add_argument("--password", required=True, help="accepted password")
    ap.add_argument("--hold", action="store_true", help="hold connections until 'release' on stdin")
    args = ap.parse_args()

    # Required AUTH without STARTTLS warns; here TLS is below SMTP.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    os.makedirs(args.out, exist_ok=True)

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    recorder = Recorder(args.out)
    user = args.user.encode("utf-8")
    password = args.password.encode("utf-8")

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login == user and auth_data.password == password
        recorder.record_auth(mechanism, auth_data.login.decode("utf-8", "replace"),
                             auth_data.password.decode("utf-8", "replace"), ok)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    def factory():
        return SMTP(recorder, loop=loop, hostname="localhost", authenticator=authenticator,
                    auth_required=True, auth_require_tls=False)

    smtp = loop.run_until_complete(loop.create_server(factory, host=args.host, port=0, ssl=ctx))
    port = smtp.sockets[0].getsockname()[1]

    release = asyncio.Event()
    held = 0
    if args.hold:
        backend = port

        async def hold(reader, writer):
            nonlocal held
            held += 1
            print("HELD %d" % held, flush=True)
            await release.wait()
            try:
                breader, bwriter = await asyncio.open_connection(args.host, backend)
            except OSError:
                writer.close()
                return
            await asyncio.gather(pipe(reader, bwriter), pipe(breader, writer))

        front = loop.run_until_complete(asyncio.start_server(hold, host=args.host, port=0))
        port = front.sockets[0].getsockname()[1]

    def read_stdin():
        for line in sys.stdin:
            if line.strip() == "release":
                loop.call_soon_threadsafe(release.set)
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=read_stdin, daemon=True).start()
    print("PORT %d" % port, flush=True)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
