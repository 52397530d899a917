#!/usr/bin/env python3
"""Makes the small example inputs of imagewright in this folder.

Run it from anywhere: python3 examples/imagewright/make_examples.py
The files it writes are committed; rerunning it gives the same bytes.

Flash layout (addresses are flash addresses):

  app.hex          application, linked at 0x00000
    0x00000  fixed header, 44 bytes
               imgID "OAD IMG ", crc32 0xFFFFFFFF (not yet computed),
               bimVer 3, metaVer 1, techType 0xFE, imgCpStat/crcStat 0xFF,
               imgType 1, imgNo 0xFF, imgVld 0xFFFFFFFF,
               len 0xFFFFFFFF (placeholder the build replaces),
               prgEntry 0x000000B1, softVer "0001",
               imgEndAddr 0x000005A2 (length 0x5A3: the build grows it to
               0x5A4, a multiple of 4), hdrLen 0x2C, rfu2 0xFFFF
    0x0002C  boundary segment, 24 bytes: segType 0, wirelessTech 0xFFFE
               ([BLE] only), payloadLen 24, stackEntryAddr 0x38001,
               tavroStackAddr 0x38000, ramStartAddr 0x20000000,
               ramEndAddr 0x20003FFF
    0x00044  contiguous image segment: segType 1, wirelessTech 0xFFFE,
               payloadLen 0xFFFFFFFF (placeholder), startAddr 0x00000
    0x00050  code bytes up to 0x5A2
    0x30000  16 bytes of application data past the image's end: not in the
             application image, but kept in a combined build's merged files
             because they lie below the boundary

  app_secure.hex   the same application with a security segment
    0x0002C  boundary segment (as above)
    0x00044  security segment, 85 bytes: segType 3, payloadLen 85, secVer 1,
               timeStamp, signInfo and signature 0xFF until signing fills them
    0x00099  contiguous image segment, startAddr 0x00000
    0x000A5  code bytes up to 0x5A2

  stack.hex        stack, linked at the boundary 0x38000
    0x38000  fixed header: imgType 2, imgNo 1, imgEndAddr 0x383FF
             (0x400 bytes), other fields as the application's
    0x3802C  contiguous image segment, startAddr 0x38000
    0x38038  code bytes up to 0x383FF
    0x3F000  16 bytes outside the stack image: in the stack range file of a
             combined build, never in its merged files

  boundary_iar.txt   linker options, two tokens per line:
                     "--config_def TAVRO_STACK0_START=0x38000"
  boundary_zelo.opt  compiler options, one per line:
                     "--define=TAVRO_STACK0_START=0x38000"
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

BOUNDARY = 0x38000


def header(img_type, img_no, img_end_addr):
    return (b"OAD IMG " + struct.pack("<I", 0xFFFFFFFF)
            + struct.pack("<BBHBBBB", 3, 1, 0xFE, 0xFF, 0xFF, img_type, img_no)
            + struct.pack("<IIIII", 0xFFFFFFFF, 0xFFFFFFFF, 0xB1, 0x31303030, img_end_addr)
            + struct.pack("<HH", 0x2C, 0xFFFF))


def boundary_segment():
    return struct.pack("<BHBIIIII", 0, 0xFFFE, 0xFF, 24, BOUNDARY + 1, BOUNDARY, 0x20000000, 0x20003FFF)


def security_segment():
    return struct.pack("<BHBIB", 3, 0xFFFE, 0xFF, 85, 1) + b"\xFF" * (4 + 8 + 64)


def contiguous_segment(start_addr):
    return struct.pack("<BHBII", 1, 0xFFFE, 0xFF, 0xFFFFFFFF, start_addr)


def code(size, seed):
    # A small linear congruential sequence: looks like code, same every run.
    out = bytearray()
    state = seed
    for _ in range(size):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(state >> 16 & 0xFF)
    return bytes(out)


def image(parts, end_addr, start_addr):
    head = b"".join(parts)
    return head + code(end_addr - start_addr + 1 - len(head), seed=end_addr)


def record(rtype, offset, data):
    body = bytes([len(data), offset >> 8 & 0xFF, offset & 0xFF, rtype]) + data
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"


def hex_text(pieces):
    """Intel HEX of [(address, bytes)]: 16-byte records, extended linear
    address records when the upper 16 bits change, the end record."""
    lines = []
    upper = 0
    for address, data in pieces:
        done = 0
        while done < len(data):
            at = address + done
            if at >> 16 != upper:
                upper = at >> 16
                lines.append(record(4, 0, struct.pack(">H", upper)))
            chunk = min(16, len(data) - done, 0x10000 - (at & 0xFFFF))
            lines.append(record(0, at & 0xFFFF, data[done:done + chunk]))
            done += chunk
    lines.append(":00000001FF\n")
    return "".join(lines)


def write(name, text):
    with open(os.path.join(HERE, name), "w", newline="\n") as f:
        f.write(text)


def main():
    app_end = 0x5A2
    app = image([header(1, 0xFF, app_end), boundary_segment(), contiguous_segment(0)], app_end, 0)
    app_secure = image([header(1, 0xFF, app_end), boundary_segment(), security_segment(), contiguous_segment(0)],
                       app_end, 0)
    app_data = code(16, seed=7)
    stack_end = BOUNDARY + 0x3FF
    stack = image([header(2, 1, stack_end), contiguous_segment(BOUNDARY)], stack_end, BOUNDARY)

    write("app.hex", hex_text([(0, app), (0x30000, app_data)]))
    write("app_secure.hex", hex_text([(0, app_secure), (0x30000, app_data)]))
    write("stack.hex", hex_text([(BOUNDARY, stack), (0x3F000, code(16, seed=9))]))
    write("boundary_iar.txt", "--config_def __ICF_EDITOR__=1\n--config_def TAVRO_STACK0_START=0x38000\n")
    write("boundary_zelo.opt", "-O2\n--define=TAVRO_STACK0_START=0x38000\n")


if __name__ == "__main__":
    main()
