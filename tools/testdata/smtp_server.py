"""An SMTP server with implicit TLS for the mail tests (aiosmtpd).

usage: smtp_server.py CERT KEY OUTDIR USER PASSWORD [--drop-quit]

Prints the port on its first line, then serves until killed. Every accepted
mail is written to OUTDIR/mail-N.eml, with its envelope in OUTDIR/mail-N.json.
With --drop-quit the connection is closed in answer to QUIT (a server that
fails after accepting the mail).
"""
import asyncio
import json
import os
import socket
import ssl
import sys
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult

warnings.simplefilter("ignore")

cert, key, outdir, user, password = sys.argv[1:6]
drop_quit = "--drop-quit" in sys.argv

ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(cert, key)


class Handler:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        base = os.path.join(outdir, "mail-%d" % Handler.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login.decode() == user and auth_data.password.decode() == password
    return AuthResult(success=ok, handled=False)


class QuitDropper(SMTP):
    async def smtp_QUIT(self, arg):
        self.transport.close()


class Ctl(Controller):
    def factory(self):
        cls = QuitDropper if drop_quit else SMTP
        return cls(self.handler, **self.SMTP_kwargs)


# aiosmtpd 1.4 cannot listen on port 0: take a free port first.
probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()

controller = Ctl(Handler(), hostname="127.0.0.1", port=port, ssl_context=ctx,
                 authenticator=authenticator, auth_require_tls=False, auth_required=True)
controller.start()
print(port, flush=True)
try:
    while True:
        time.sleep(3600)
except KeyboardInterrupt:
    pass
finally:
    controller.stop()
