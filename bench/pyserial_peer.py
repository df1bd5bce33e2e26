#!/usr/bin/python3
"""Peer for "Write pressed -> seven bytes at the encoder's end": pyserial
writing the same frame on the slave of a pty, timed until all seven bytes can
be read at the master. As for the programs, a thread blocked on the master
stamps the arrival while the writing thread only waits. Prints the common
bench line."""
import os, select, sys, threading, time, tty

import serial

runs = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
master, slave = os.openpty()
tty.setraw(slave)
path = os.ttyname(slave)
port = serial.Serial(path, 9600, bytesize=8, parity="N", stopbits=1, timeout=1, exclusive=True)
frame = bytes([0x66, 0x99, 0x00, 0x00, 0xBC, 0x61, 0x4E])

stamps = []
arrived = threading.Condition()
stop = False


def reader():
    got = 0
    while not stop:
        r, _, _ = select.select([master], [], [], 0.05)
        if not r:
            continue
        got += len(os.read(master, 4096))
        t = time.perf_counter()
        with arrived:
            while got >= len(frame):
                got -= len(frame)
                stamps.append(t)
            arrived.notify_all()


thread = threading.Thread(target=reader, daemon=True)
thread.start()
samples = []
for i in range(runs):
    t0 = time.perf_counter()
    port.write(frame)
    with arrived:
        if not arrived.wait_for(lambda: len(stamps) > i, timeout=2.0):
            sys.exit("time-out")
        samples.append((stamps[i] - t0) * 1e6)
stop = True
thread.join()
samples.sort()
med = samples[(len(samples) - 1) // 2]
p99 = samples[int(0.99 * (len(samples) - 1))]
print(f"BENCH|pyserial peer|{len(samples)}|{med:.1f}|{p99:.1f}", flush=True)
