#!/usr/bin/env python3
"""The far end of a serial port for the serial-control contract suite under Wine.

It holds the master side of a Linux pseudo-terminal whose slave side Wine opens
as a COM port (the link given with --link, e.g. $WINEPREFIX/dosdevices/com7).
The suite talks to it through files in --dir:
  commands  lines appended by the suite: "reset N" (a fresh terminal, linked
            anew, then "ready N" in the status file), "send <hex>" (bytes
            towards the port), "hangup" (the terminal goes, as an unplugged
            adapter), "quit"
  received  every byte the port wrote, appended as it arrives
  status    "ready N" after a reset
"""
import argparse
import os
import select
import sys
import termios
import time
import tty


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--link", required=True)
    parser.add_argument("--lifetime", type=float, default=600.0)
    args = parser.parse_args()

    commands_path = os.path.join(args.dir, "commands")
    received_path = os.path.join(args.dir, "received")
    status_path = os.path.join(args.dir, "status")
    open(commands_path, "wb").close()
    open(received_path, "wb").close()

    master = slave = None
    offset = 0
    pending = b""
    deadline = time.monotonic() + args.lifetime

    def close_terminal():
        nonlocal master, slave
        for fd in (master, slave):
            if fd is not None:
                os.close(fd)
        master = slave = None

    def reset(tag):
        nonlocal master, slave
        close_terminal()
        master, slave = os.openpty()
        # Raw, and one slave descriptor kept open so the master never sees a
        # hang-up while the program under test closes and reopens its side.
        tty.setraw(slave, termios.TCSANOW)
        os.set_blocking(master, False)
        tmp = args.link + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(os.ttyname(slave), tmp)
        os.replace(tmp, args.link)
        open(received_path, "wb").close()
        with open(status_path + ".new", "w") as status:
            status.write("ready %s\n" % tag)
        os.replace(status_path + ".new", status_path)

    while time.monotonic() < deadline:
        with open(commands_path, "rb") as commands:
            commands.seek(offset)
            chunk = commands.read()
        offset += len(chunk)
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            words = line.decode("ascii", "replace").split()
            if not words:
                continue
            if words[0] == "reset":
                reset(words[1] if len(words) > 1 else "")
            elif words[0] == "send" and master is not None:
                os.write(master, bytes.fromhex(words[1] if len(words) > 1 else ""))
            elif words[0] == "hangup":
                close_terminal()
            elif words[0] == "quit":
                close_terminal()
                return 0
        if master is None:
            time.sleep(0.005)
            continue
        ready, _, _ = select.select([master], [], [], 0.005)
        if ready:
            try:
                data = os.read(master, 65536)
            except (BlockingIOError, OSError):
                data = b""
            if data:
                with open(received_path, "ab") as received:
                    received.write(data)
    close_terminal()
    return 0


if __name__ == "__main__":
    sys.exit(main())
