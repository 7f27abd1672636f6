#!/usr/bin/env python3
"""How much of the time tarnwick-cli station holds a port with nothing on it open.

A pseudo-terminal with no device behind it is linked into a folder the station
watches (TARNWICK_EXTRA_PORTS); the station's open descriptors are sampled every
10 ms, and the share of samples in which the terminal is among them is the share
of the time another program could not have opened the port.

    bench/silent_port_hold.py TARNWICK_CLI FIRMWARE.hex [SECONDS]
"""
import os
import pty
import subprocess
import sys
import tempfile
import time


def held_share(pid, terminal, seconds):
    held = total = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        here = False
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                here |= os.readlink(f"/proc/{pid}/fd/{fd}") == terminal
            except OSError:
                pass  # closed between the listing and the look
        held += here
        total += 1
        time.sleep(0.01)
    return 100.0 * held / total


def main():
    cli, firmware = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    master, slave = pty.openpty()
    terminal = os.ttyname(slave)
    with tempfile.TemporaryDirectory() as folder:
        ports = os.path.join(folder, "ports")
        os.mkdir(ports)
        os.symlink(terminal, os.path.join(ports, "empty"))
        env = dict(os.environ, TARNWICK_EXTRA_PORTS=ports, XDG_STATE_HOME=os.path.join(folder, "state"))
        station = subprocess.Popen([cli, "station", firmware, "--json"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            first = held_share(station.pid, terminal, 15)
            steady = held_share(station.pid, terminal, seconds)
        finally:
            station.terminate()
            station.wait()
        logs = os.path.join(folder, "state", "tarnwick", "logs")
        left = len(os.listdir(logs)) if os.path.isdir(logs) else 0
    print(f"silent port held open: {first:.1f} % of the first 15 s, {steady:.1f} % of the {seconds:.0f} s after; "
          f"{left} log files left by its probes")
    print(f"SUMMARY\tstation: a port with nothing on it held open (after its first 15 s)\t{steady:.1f} %\t"
          f"a small part of the time")
    print(f"SUMMARY\tstation: log files left by probes of an empty port\t{left}\t0")


if __name__ == "__main__":
    main()
