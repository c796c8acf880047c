#!/usr/bin/env python3
"""Writes the version fixtures of the platform tests from the published layouts.

  version-1.2.3.45.exe   a minimal PE32 file whose .rsrc section holds an RT_VERSION
                         resource (VS_VERSIONINFO, string table 042204E3, FileVersion
                         1.2.3.45) and, before it, a second table 040904B0 whose
                         FileVersion 9.9.9.9 must never be read
  version-7.0.0.123.elf  a minimal ELF64 (little-endian, relocatable) file with a
                         .kvrver section holding the same kind of structure

The layouts are Microsoft's PE/COFF and VS_VERSIONINFO descriptions and the System V
ELF (gABI) layout; nothing here comes from another tool. Run it from this folder to
regenerate the files: python3 make_fixtures.py
"""
import struct


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def block(key, value=b"", value_length=0, wtype=1, children=()):
    """One VS_VERSIONINFO block; wLength covers the block up to its last child."""
    body = pad4(struct.pack("<HHH", 0, value_length, wtype) + utf16z(key)) + value
    for child in children:
        body = pad4(body) + child
    return struct.pack("<H", len(body)) + body[2:]


def string(name, text):
    value = utf16z(text)
    return block(name, value, len(value) // 2, 1)


def version_info(file_version, tables):
    ms = (file_version[0] << 16) | file_version[1]
    ls = (file_version[2] << 16) | file_version[3]
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, ms, ls, ms, ls, 0x3F, 0,
                        0x00040004, 1, 0, 0, 0)
    string_tables = [block(key, children=[string(n, v) for n, v in items])
                     for key, items in tables]
    var = block("Translation", struct.pack("<HH", 0x0422, 0x04E3), 4, 0)
    return block("VS_VERSION_INFO", fixed, len(fixed), 0,
                 [block("StringFileInfo", children=string_tables),
                  block("VarFileInfo", children=[var])])


def pe_with_resource(resource):
    file_align, rsrc_rva = 0x200, 0x1000
    # Resource tree: type 16 (RT_VERSION) -> name 1 -> language 0x0422 -> data entry.
    data_offset = 0x58
    tree = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 16, 0x80000000 | 0x18)
    tree += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 1, 0x80000000 | 0x30)
    tree += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 0x0422, 0x48)
    tree += struct.pack("<IIII", rsrc_rva + data_offset, len(resource), 0, 0)
    tree += b"\0" * (data_offset - len(tree))
    rsrc = tree + resource
    raw_size = len(rsrc) + (-len(rsrc) % file_align)

    dos = b"MZ" + b"\0" * 58 + struct.pack("<I", 0x40)
    coff = b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x0102)
    optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII",
                           0x10B, 1, 0, 0, 0, 0, 0, 0, 0, 0x400000, 0x1000, file_align,
                           4, 0, 0, 0, 4, 0, 0, 0x2000, 0x200, 0, 2, 0,
                           0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    directories = [(0, 0)] * 16
    directories[2] = (rsrc_rva, len(rsrc))
    optional += b"".join(struct.pack("<II", *d) for d in directories)
    assert len(optional) == 224
    section = struct.pack("<8sIIIIIIHHI", b".rsrc", len(rsrc), rsrc_rva, raw_size, 0x200,
                          0, 0, 0, 0, 0x40000040)
    headers = dos + coff + optional + section
    headers += b"\0" * (0x200 - len(headers))
    return headers + rsrc + b"\0" * (raw_size - len(rsrc))


def elf_with_section(name, payload):
    shstrtab = b"\0" + name.encode() + b"\0.shstrtab\0"
    payload_at = 64
    strtab_at = payload_at + len(payload)
    shoff = strtab_at + len(shstrtab)
    shoff += -shoff % 8
    header = b"\x7fELF" + bytes([2, 1, 1, 0]) + b"\0" * 8
    header += struct.pack("<HHIQQQIHHHHHH", 1, 62, 1, 0, 0, shoff, 0, 64, 0, 0, 64, 3, 2)
    null = b"\0" * 64
    kvrver = struct.pack("<IIQQQQIIQQ", 1, 1, 0, 0, payload_at, len(payload), 0, 0, 4, 0)
    names = struct.pack("<IIQQQQIIQQ", 1 + len(name) + 1, 3, 0, 0, strtab_at, len(shstrtab),
                        0, 0, 1, 0)
    body = header + payload + shstrtab
    body += b"\0" * (shoff - len(body))
    return body + null + kvrver + names


def main():
    other = ("040904B0", [("FileVersion", "9.9.9.9")])
    pe = pe_with_resource(version_info(
        (1, 2, 3, 45),
        [other, ("042204E3", [("FileDescription", "Fixture"), ("FileVersion", "1.2.3.45")])]))
    with open("version-1.2.3.45.exe", "wb") as out:
        out.write(pe)
    elf = elf_with_section(".kvrver", version_info(
        (7, 0, 0, 123), [("042204E3", [("FileVersion", "7.0.0.123"),
                                       ("ProductVersion", "7.0")])]))
    with open("version-7.0.0.123.elf", "wb") as out:
        out.write(elf)


if __name__ == "__main__":
    main()
