#!/usr/bin/env python3
"""Writes example_dump.bin: a 256-byte debug-information block with all three
domains (scheduler, connection, error) laid out for the default record counts
(10 scheduler records, 1 established and 4 terminated connection records,
11 error entries).

Usage: make_example_dump.py [OUTPUT]   (default: example_dump.bin next to this script)

Every multi-byte field is unsigned little-endian.

Block header (8 bytes)
  0  4  waterMark      DB DB DB DB
  4  2  totalLen       length of the whole block, header included (256)
  6  2  bitmap         bit 0 scheduler, bit 1 connection, bit 2 error (0x0007)
  8  .. the domain frames, back to back, in the order scheduler, connection, error

Domain frame
  0  2  domainType     0x0001 scheduler, 0x0002 connection, 0x0004 error
  2  2  domainDataLen  bytes of data after these 4 frame bytes
  4  .. data

Scheduler data (frame of 12 + 12 * N bytes, N = 10)
  4  1  activeTasks       one bit per task: advertiser, scanner, initiator,
                          periodic advertiser, periodic scanner, rx window,
                          peripheral, central (bit 0 to 7)
  5  1  recCnt
  6  2  reserved
  8  4  lastCmdStartTime  ticks, 4000 ticks = 1.0
  12 .. N records of 12 bytes:
        taskID u8, llState u8, reserved u16, startTimeDelta u32, taskDuration u32

Connection data (frame of 36 + 4 * E + 12 * T bytes, E = 1, T = 4)
  4  1  numActiveConns
  5  1  maxActiveConns
  6  2  eventCtr
  8  26 termReasonStat    13 u16 counters, one per termination reason
  34 1  connTermCnt
  35 1  reserved
  36 .. E established records of 4 bytes: flags u8, reserved u8, eventNumEst u16
  .. .. T terminated records of 12 bytes: peerAddr 2 bytes, termReason u8,
        flags u8, connInterval u16 (1.25 ms units), connEvent u16,
        eventNumEst u16, eventNumTerm u16
        flags: bit 0 connection active, bit 1 central role, bit 2 encryption

Error data (frame of 6 + 2 * R bytes, R = 11)
  4  1  errorCnt
  5  1  reserved
  6  .. R error codes, u16 each (1 scheduler submit failed, 2 out of TX memory)
"""
import os
import struct
import sys


def frame(domain_type, data):
    return struct.pack("<HH", domain_type, len(data)) + data


def scheduler_domain():
    # (taskID, llState, startTimeDelta, taskDuration) per record.
    history = [
        (0x01, 1, 0, 1200),         # advertiser, undirected advertising
        (0x40, 7, 4000, 600),       # peripheral, connected
        (0x01, 1, 96000, 1200),
        (0x40, 7, 2000, 640),
        (0x02, 5, 6000, 40000),     # scanner, scanning
        (0x40, 7, 1, 652),
        (0x20, 14, 30, 250),        # rx window
        (0x01, 17, 12345, 1100),    # advertiser, extended advertising
        (0x40, 15, 4000, 600),      # a state value outside the known ones
        (0xFF, 0, 0, 0),            # no task
    ]
    data = struct.pack("<BBHI", 0x41, len(history), 0, 123456789)
    for task, state, delta, duration in history:
        data += struct.pack("<BBHII", task, state, 0, delta, duration)
    return frame(0x0001, data)


def connection_domain():
    term_stat = [0, 3, 7, 0, 1, 12, 0, 2, 0, 0, 0, 1, 4]
    data = struct.pack("<BBH", 1, 4, 51234)
    data += struct.pack("<13H", *term_stat)
    data += struct.pack("<BB", 30, 0)
    data += struct.pack("<BBH", 0x05, 0, 51000)  # established: active, encrypted
    terminated = [
        (b"\x3c\x71", 0x13, 0x02, 24, 1500, 100, 1600),
        (b"\x9a\x0e", 0x08, 0x04, 6, 20, 2000, 2020),
        (b"\x3c\x71", 0x16, 0x00, 3200, 7, 3000, 3007),
        (b"\x00\x00", 0x00, 0x00, 0, 0, 0, 0),
    ]
    for peer, reason, flags, interval, event, est, term in terminated:
        data += peer + struct.pack("<BBHHHH", reason, flags, interval, event, est, term)
    return frame(0x0002, data)


def error_domain():
    history = [1, 1, 2] + [0] * 8
    data = struct.pack("<BB", 3, 0) + struct.pack("<11H", *history)
    return frame(0x0004, data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                             "example_dump.bin")
    area = scheduler_domain() + connection_domain() + error_domain()
    block = b"\xdb\xdb\xdb\xdb" + struct.pack("<HH", 8 + len(area), 0x0007) + area
    assert len(block) == 256, len(block)
    with open(out, "wb") as f:
        f.write(block)


if __name__ == "__main__":
    main()
