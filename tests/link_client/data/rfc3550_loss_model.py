#!/usr/bin/env python3
"""Independent model of RTP loss accounting (RFC 3550, appendix A.3) with
32-bit sequence numbers, kept as unbounded integers instead of a cycle count.

Input: one scenario per line, decimal sequence numbers separated by spaces,
or the word "read" for an interval reading. Output per scenario: one line per
reading "<expected> <lost> <fraction with 6 decimals>", then "end".
"""
import sys

MODULUS = 1 << 32
HALF_RANGE = 0x7FFFFFFF  # forward steps of this size or more are late packets


def run(tokens):
    base = extended_max = None
    received = expected_prior = received_prior = 0
    out = []
    for token in tokens:
        if token == 'read':
            expected = 0 if base is None else extended_max - base + 1
            expected_interval = expected - expected_prior
            lost_interval = expected_interval - (received - received_prior)
            expected_prior, received_prior = expected, received
            fraction = 0.0
            if expected_interval > 0 and lost_interval > 0:
                fraction = lost_interval / expected_interval
            out.append('%d %d %.6f' % (expected, max(expected - received, 0), fraction))
            continue
        seq = int(token)
        received += 1
        if base is None:
            base = extended_max = seq
            continue
        step = (seq - extended_max) % MODULUS
        if 0 < step < HALF_RANGE:
            extended_max += step
    out.append('end')
    return out


for line in sys.stdin:
    print('\n'.join(run(line.split())))
