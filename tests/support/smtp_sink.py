#!/usr/bin/python3
"""A mail server for tests, on loopback: it writes every message it receives,
byte for byte as it arrived after DATA, to <folder>/messageN.eml and its
envelope to <folder>/messageN.env, and the port it listens on to
<folder>/port. Runs until it is killed.

With --refuse it accepts no mail: every connection is greeted with
"554 no mail service here" and closed, as a relay that turns everybody away.

usage: smtp_sink.py FOLDER [--refuse]
"""
import asyncio
import os
import sys

from aiosmtpd.smtp import SMTP


def write_atomically(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "message%d" % self.count)
        lines = ["MAIL FROM:%s" % envelope.mail_from]
        lines += ["RCPT TO:%s" % r for r in envelope.rcpt_tos]
        write_atomically(base + ".env", ("\r\n".join(lines) + "\r\n").encode())
        write_atomically(base + ".eml", envelope.original_content)
        return "250 Message accepted for delivery"


async def refuse(reader, writer):
    writer.write(b"554 no mail service here\r\n")
    await writer.drain()
    writer.close()


async def serve(folder, refusing):
    if refusing:
        server = await asyncio.start_server(refuse, "127.0.0.1", 0)
    else:
        handler = Sink(folder)
        loop = asyncio.get_running_loop()
        server = await loop.create_server(lambda: SMTP(handler), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    write_atomically(os.path.join(folder, "port"), str(port).encode())
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(serve(sys.argv[1], "--refuse" in sys.argv[2:]))
