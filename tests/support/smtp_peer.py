#!/usr/bin/python3
"""SMTP peers on loopback for the delivery tests.

  smtp_peer.py ca DIR                      writes ca.pem, server.pem, server.key (127.0.0.1, ::1, localhost)
  smtp_peer.py real OUT MODE CERTDIR USER PASSWORD [PORT]
      an aiosmtpd server; MODE is starttls, implicit or plain (no TLS, login allowed in the clear)
  smtp_peer.py scripted OUT SCRIPT
      a hand-written server: nostarttls, tls454, auth535, rcpt550, silent, quitdrop

Each prints "PORT <n>" once it listens and runs until its standard input closes.
Every received message is stored in OUT as <n>.eml (the data as sent, dot-unstuffed)
with <n>.json (envelope, login, whether TLS was on); scripted peers append each
command line they read to OUT/commands.txt.
"""

import asyncio
import json
import os
import socket
import ssl
import subprocess
import sys
import threading


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_ca(d):
    os.makedirs(d, exist_ok=True)
    run = lambda *a: subprocess.run(a, check=True, cwd=d, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=localhost")
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")


class Store:
    def __init__(self, out):
        self.out = out
        self.n = 0
        self.lock = threading.Lock()

    def save(self, data, record):
        with self.lock:
            self.n += 1
            base = os.path.join(self.out, str(self.n))
        with open(base + ".eml", "wb") as f:
            f.write(data)
        with open(base + ".json.tmp", "w") as f:
            json.dump(record, f)
        os.rename(base + ".json.tmp", base + ".json")


def real(out, mode, certdir, user, password, port="0"):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    store = Store(out)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            store.save(envelope.original_content, {
                "from": envelope.mail_from, "to": envelope.rcpt_tos,
                "login": getattr(session, "tvn_login", ""),
                "tls": session.ssl is not None or mode == "implicit",
            })
            return "250 OK"

    def auth(server, session, envelope, mechanism, data):
        ok = isinstance(data, LoginPassword) and data.login == user.encode() and data.password == password.encode()
        if ok:
            session.tvn_login = user
        return AuthResult(success=ok, handled=False)

    ctx = None
    if mode != "plain":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(os.path.join(certdir, "server.pem"), os.path.join(certdir, "server.key"))
    port = int(port) or free_port()
    kw = dict(hostname="127.0.0.1", port=port, authenticator=auth, auth_require_tls=(mode == "starttls"))  # aiosmtpd does not see implicit TLS
    if mode == "starttls":
        kw.update(tls_context=ctx, require_starttls=True)
    elif mode == "implicit":
        kw.update(ssl_context=ctx)
    controller = Controller(Handler(), **kw)
    controller.start()
    print("PORT", port, flush=True)
    sys.stdin.read()
    controller.stop()


async def scripted_session(script, reader, writer, out, store):
    def log(line):
        with open(os.path.join(out, "commands.txt"), "a") as f:
            f.write(line + "\n")

    async def say(text):
        writer.write(text.encode() + b"\r\n")
        await writer.drain()

    if script == "silent":
        await reader.read()
        return
    await say("220 scripted ready")
    envelope = {"from": "", "to": []}
    while True:
        raw = await reader.readline()
        if not raw:
            return
        line = raw.decode(errors="replace").rstrip("\r\n")
        log(line)
        verb = line.split(" ")[0].upper()
        if verb in ("EHLO", "HELO"):
            ext = ["250-scripted", "250-AUTH PLAIN"]
            if script == "tls454":
                ext.append("250-STARTTLS")
            await say("\r\n".join(ext + ["250 8BITMIME"]))
        elif verb == "STARTTLS":
            await say("454 TLS not available due to temporary reason")
        elif verb == "AUTH":
            await say("535 5.7.8 authentication failed" if script == "auth535" else "235 ok")
        elif verb == "MAIL":
            envelope["from"] = line
            await say("250 ok")
        elif verb == "RCPT":
            envelope["to"].append(line)
            await say("550 5.1.1 no such user" if script == "rcpt550" else "250 ok")
        elif verb == "DATA":
            await say("354 go ahead")
            data = b""
            while True:
                chunk = await reader.readline()
                if not chunk or chunk == b".\r\n":
                    break
                data += chunk[1:] if chunk.startswith(b"..") else chunk
            store.save(data, {"from": envelope["from"], "to": envelope["to"], "login": None, "tls": False})
            await say("250 queued")
        elif verb == "QUIT":
            if script == "quitdrop":
                writer.close()
                return
            await say("221 bye")
            writer.close()
            return
        else:
            await say("250 ok")


def scripted(out, script):
    store = Store(out)
    port = free_port()

    async def main():
        server = await asyncio.start_server(
            lambda r, w: scripted_session(script, r, w, out, store), "127.0.0.1", port)
        print("PORT", port, flush=True)
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, sys.stdin.read)
        server.close()

    asyncio.run(main())


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "ca":
        make_ca(sys.argv[2])
    elif cmd == "real":
        real(*sys.argv[2:8])
    elif cmd == "scripted":
        scripted(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + cmd)
