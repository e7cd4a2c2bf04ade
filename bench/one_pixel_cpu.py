#!/usr/bin/env python3
"""CPU of the whole viewer process for a one-pixel session: what starting costs.

Runs the real program (headless, the remembered mode "0:" so that it goes straight to the
direct route) against a loopback server that completes the handshake with a 1x1
framebuffer and hangs up, and reads each run's user + system time from wait4. Prints every
run and the median. Not part of the test command.

Usage: bench/one_pixel_cpu.py [PROGRAM] [--runs N]
PROGRAM defaults to build/app/qorview beside this script's tree.
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
PIXEL_FORMAT = bytes([32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0])


def serve_one_pixel(listener):
    """RFB 3.8 with no security, then ServerInit for a 1x1 desktop, then the hang-up."""
    listener.settimeout(30)
    try:
        conn, _ = listener.accept()
    except OSError:
        return
    with conn:
        conn.settimeout(30)
        try:
            conn.sendall(b"RFB 003.008\n")
            conn.recv(12)
            conn.sendall((1).to_bytes(4, "big") + (0).to_bytes(4, "big"))  # None, result OK
            conn.recv(4096)  # ClientInit
            name = b"one pixel"
            conn.sendall((1).to_bytes(2, "big") * 2 + PIXEL_FORMAT +
                         len(name).to_bytes(4, "big") + name)
            conn.shutdown(socket.SHUT_WR)
            while conn.recv(4096):
                pass
        except OSError:
            pass


def one_run(program):
    """(user + system, user, system) seconds of one run."""
    with tempfile.TemporaryDirectory() as run_dir:
        with open(os.path.join(run_dir, "user.reg"), "w") as reg:
            reg.write('QORVIEW REGISTRY 1\n\n[Software\\Varlo\\Tessaron]\n"ConnectionMode"="0:"\n')
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        server = threading.Thread(target=serve_one_pixel, args=(listener,))
        server.start()
        env = dict(os.environ, QORVIEW_PRESENTER="headless",
                   QORVIEW_USER_REGISTRY=os.path.join(run_dir, "user.reg"),
                   QORVIEW_MACHINE_REGISTRY=os.path.join(run_dir, "machine.reg"),
                   XDG_RUNTIME_DIR=run_dir)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        with open(os.path.join(run_dir, "stderr.txt"), "w") as err:
            process = subprocess.Popen(
                [program, "-connect", "127.0.0.1", "-port", str(listener.getsockname()[1])],
                cwd=run_dir, env=env, stdin=subprocess.DEVNULL, stdout=err, stderr=err)
            _, status, usage = os.wait4(process.pid, 0)
        server.join()
        listener.close()
        log = open(os.path.join(run_dir, "qorview.log")).read() if os.path.exists(
            os.path.join(run_dir, "qorview.log")) else ""
        if status != 0 or "] Connected\n" not in log:
            sys.exit("the run failed (status %d); log:\n%s" % (status, log))
        return usage.ru_utime + usage.ru_stime, usage.ru_utime, usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", nargs="?",
                        default=os.path.join(HERE, "..", "build", "app", "qorview"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    totals = []
    for _ in range(args.runs):
        total, user, system = one_run(program)
        totals.append(total)
        print("%.4f s  (user %.4f, system %.4f)" % (total, user, system))
    print("median of %d: %.4f s CPU" % (len(totals), statistics.median(totals)))


if __name__ == "__main__":
    main()
