"""A mail server for the tests: takes mail on 127.0.0.1:PORT and writes each
message to FOLDER/N.mail as the envelope's sender and recipients, an empty
line, then the message exactly as received (after the dot-unstuffing of the
data phase). Recipients that begin with "nobody@" are refused."""
import os
import sys
import time

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("nobody@"):
            return "550 no such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        path = os.path.join(self.folder, "%d.mail" % self.count)
        self.count += 1
        with open(path + ".part", "wb") as f:
            f.write(("FROM %s\n" % envelope.mail_from).encode())
            for r in envelope.rcpt_tos:
                f.write(("TO %s\n" % r).encode())
            f.write(b"\n")
            f.write(envelope.original_content)
        os.rename(path + ".part", path)
        return "250 Message accepted"


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    controller = Controller(Sink(folder), hostname="127.0.0.1", port=port,
                            data_size_limit=64 * 1024 * 1024)
    controller.start()
    open(os.path.join(folder, "ready"), "w").close()
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
