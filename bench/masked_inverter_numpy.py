#!/usr/bin/env python3
"""The masked inversion in numpy, float32 on one thread, to set beside
bench_inverter's MaskedInverter (not part of the test command).

    OMP_NUM_THREADS=1 python3 bench/masked_inverter_numpy.py [SIDE] [RUNS]

Prints the fastest of RUNS runs (default 20) at SIDE x SIDE (default 4096).
"""
import sys
import time

import numpy as np

side = int(sys.argv[1]) if len(sys.argv) > 1 else 4096
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
n = side * side
x = (np.arange(n, dtype=np.int64) % 1000).astype(np.float32) * np.float32(0.001)
m = (np.arange(n, dtype=np.int64) % 7).astype(np.float32) / np.float32(6)
best = float("inf")
for _ in range(runs):
    start = time.perf_counter()
    r = x.copy()
    np.subtract(np.float32(1), x, out=r)
    r -= x
    r *= m
    r += x
    best = min(best, time.perf_counter() - start)
    del r
print(f"numpy masked inversion {side} x {side}: {best * 1e3:.1f} ms (fastest of {runs})")
