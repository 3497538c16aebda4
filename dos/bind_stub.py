#!/usr/bin/env python3
"""Binds a DOS program (an MZ image) as the DOS stub of a PE file.

    bind_stub.py <dos exe> <pe exe> <output exe>

The output starts with the whole DOS program, whose header's new-header
field (offset 0x3C) points at the PE headers that follow it.  The PE's
headers are moved behind the stub and its sections follow them, every
file offset in the headers moved with them; the checksum is computed
anew.  The PE must have been linked with a section alignment that leaves
room for the stub and the headers before its first section.

Standard library only, so that a clean build needs nothing more.
"""

import shutil
import struct
import sys

E_LFANEW = 0x3C
COFF_SIZE = 20
SECTION_SIZE = 40
DEBUG_ENTRY_SIZE = 28
SECURITY_DIRECTORY = 4
DEBUG_DIRECTORY = 6


class BindError(Exception):
    pass


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def put32(data, offset, value):
    struct.pack_into("<I", data, offset, value)


def check_stub(stub):
    """The DOS program as DOS will load it: the size its header gives."""
    if len(stub) < 0x40 or stub[:2] != b"MZ":
        raise BindError("the DOS program is not an MZ image")
    if u16(stub, 0x08) < 4:
        raise BindError("the DOS program's header is too small for a new-header field")
    if u16(stub, 0x18) < 0x40:
        raise BindError("the DOS program's relocation table offset is below 0x40")
    pages, last = u16(stub, 0x04), u16(stub, 0x02)
    size = pages * 512 - (512 - last if last else 0)
    if size > len(stub):
        raise BindError("the DOS program is shorter than its header says")
    return bytearray(stub[:size])


class PeLayout:
    """Where the parts of a PE file's headers are."""

    def __init__(self, pe):
        if len(pe) < 0x40 or pe[:2] != b"MZ":
            raise BindError("the Windows program has no MZ header")
        self.nt = u32(pe, E_LFANEW)
        if pe[self.nt:self.nt + 4] != b"PE\0\0":
            raise BindError("the Windows program has no PE signature")
        self.coff = self.nt + 4
        self.sections_count = u16(pe, self.coff + 2)
        optional_size = u16(pe, self.coff + 16)
        self.optional = self.coff + COFF_SIZE
        magic = u16(pe, self.optional)
        if magic == 0x10B:
            directories = self.optional + 96
        elif magic == 0x20B:
            directories = self.optional + 112
        else:
            raise BindError("unknown optional header magic 0x%x" % magic)
        self.directories_count = u32(pe, directories - 4)
        self.directories = directories
        self.section_table = self.optional + optional_size
        self.headers_end = self.section_table + SECTION_SIZE * self.sections_count
        self.file_alignment = u32(pe, self.optional + 36)
        self.size_of_headers = u32(pe, self.optional + 60)

    def section(self, index):
        return self.section_table + SECTION_SIZE * index

    def directory(self, pe, index):
        if index >= self.directories_count:
            return 0, 0
        entry = self.directories + 8 * index
        return u32(pe, entry), u32(pe, entry + 4)

    def file_offset(self, pe, rva):
        """The file offset of an address in the image, or None."""
        for index in range(self.sections_count):
            section = self.section(index)
            virtual_size = u32(pe, section + 8)
            address = u32(pe, section + 12)
            raw_size = u32(pe, section + 16)
            raw = u32(pe, section + 20)
            if address <= rva < address + max(virtual_size, raw_size):
                if rva - address >= raw_size:
                    return None
                return raw + rva - address
        return None

    def first_section_address(self, pe):
        addresses = [u32(pe, self.section(i) + 12) for i in range(self.sections_count)]
        return min(addresses) if addresses else None


def shift_if_set(data, offset, delta):
    value = u32(data, offset)
    if value:
        put32(data, offset, value + delta)


def shift_offsets(headers, body, layout, pe, delta, header_shift):
    """Moves every file offset that the headers and the debug directory
    hold by `delta`.  `headers` is the new header block, in which the old
    header offsets lie `header_shift` further on."""
    for index in range(layout.sections_count):
        section = layout.section(index) + header_shift
        shift_if_set(headers, section + 20, delta)  # PointerToRawData
        shift_if_set(headers, section + 24, delta)  # PointerToRelocations
        shift_if_set(headers, section + 28, delta)  # PointerToLinenumbers
    shift_if_set(headers, layout.coff + 8 + header_shift, delta)  # PointerToSymbolTable
    # The certificate table is the one directory given by file offset.
    if layout.directory(pe, SECURITY_DIRECTORY)[0]:
        shift_if_set(headers, layout.directories + 8 * SECURITY_DIRECTORY + header_shift, delta)
    rva, size = layout.directory(pe, DEBUG_DIRECTORY)
    if rva and size:
        at = layout.file_offset(pe, rva)
        if at is None or at < layout.size_of_headers:
            raise BindError("the debug directory lies outside the sections")
        at -= layout.size_of_headers
        for entry in range(size // DEBUG_ENTRY_SIZE):
            shift_if_set(body, at + entry * DEBUG_ENTRY_SIZE + 24, delta)


def pe_checksum(data, checksum_offset):
    """The PE image checksum: the file summed in 16-bit words with the
    carries folded back in, the checksum field counted as zero, plus the
    file's length."""
    copy = bytearray(data)
    put32(copy, checksum_offset, 0)
    if len(copy) % 2:
        copy.append(0)
    total = sum(word for (word,) in struct.iter_unpack("<H", copy))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def bind(stub_bytes, pe_bytes):
    stub = check_stub(stub_bytes)
    pe = bytearray(pe_bytes)
    layout = PeLayout(pe)
    if layout.size_of_headers < layout.headers_end or layout.size_of_headers > len(pe):
        raise BindError("the Windows program's SizeOfHeaders is inconsistent")

    new_nt = align(len(stub), 8)
    header_shift = new_nt - layout.nt
    new_headers_end = layout.headers_end + header_shift
    new_size_of_headers = align(new_headers_end, layout.file_alignment)
    first = layout.first_section_address(pe)
    if first is not None and new_size_of_headers > first:
        raise BindError(
            "no room for the stub: the headers would end at 0x%x, past the first "
            "section at 0x%x; link the Windows program with a larger section "
            "alignment" % (new_size_of_headers, first))
    delta = new_size_of_headers - layout.size_of_headers

    headers = bytearray(new_size_of_headers)
    headers[:len(stub)] = stub
    put32(headers, E_LFANEW, new_nt)
    headers[new_nt:new_headers_end] = pe[layout.nt:layout.headers_end]
    body = bytearray(pe[layout.size_of_headers:])
    shift_offsets(headers, body, layout, pe, delta, header_shift)
    put32(headers, layout.optional + header_shift + 60, new_size_of_headers)

    result = headers + body
    checksum_offset = layout.optional + header_shift + 64
    put32(result, checksum_offset, pe_checksum(result, checksum_offset))
    return bytes(result)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: bind_stub.py <dos exe> <pe exe> <output exe>\n")
        return 2
    with open(argv[1], "rb") as f:
        stub = f.read()
    with open(argv[2], "rb") as f:
        pe = f.read()
    try:
        result = bind(stub, pe)
    except BindError as error:
        sys.stderr.write("bind_stub.py: %s\n" % error)
        return 1
    with open(argv[3], "wb") as f:
        f.write(result)
    shutil.copymode(argv[2], argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
