#!/usr/bin/python3
"""Peer for "Write pressed -> seven bytes at the encoder's end": pyserial
writing the same frame on the slave of a pty, timed until the master can read
all seven bytes. Prints the common bench line."""
import os, select, sys, time, tty

import serial

runs = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
master, slave = os.openpty()
tty.setraw(slave)
path = os.ttyname(slave)
port = serial.Serial(path, 9600, bytesize=8, parity="N", stopbits=1, timeout=1, exclusive=True)
frame = bytes([0x66, 0x99, 0x00, 0x00, 0xBC, 0x61, 0x4E])
samples = []
for _ in range(runs):
    t0 = time.perf_counter()
    port.write(frame)
    got = 0
    while got < 7:
        r, _, _ = select.select([master], [], [], 1.0)
        if not r:
            sys.exit("time-out")
        got += len(os.read(master, 7 - got))
    samples.append((time.perf_counter() - t0) * 1e6)
samples.sort()
med = samples[(len(samples) - 1) // 2]
p99 = samples[int(0.99 * (len(samples) - 1))]
print(f"BENCH|pyserial peer|{len(samples)}|{med:.1f}|{p99:.1f}", flush=True)
