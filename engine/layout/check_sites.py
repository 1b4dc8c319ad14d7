#!/usr/bin/env python3
"""Build-time check of KIV.dll's fixed sites and hookable exports.

    check_sites.py <KIV.dll> <kiv.def>

Fails (and deletes the DLL, so the next build links again) unless:
- the section holding RVA 0x15B11 is executable and holds 66 BA 80 00 there;
- no base relocation covers 0x15B11..0x15B14 or the quit prompt;
- the NUL-terminated string at RVA 0xEC49C is the Shift-JIS quit prompt;
- every name of kiv.def is exported, and KivFileCreateEx,
  KivFileSetFilePointer and KivVideoPlay start with 8B FF 55 8B EC.
"""
import os
import struct
import sys

SITE_RVA = 0x15B11
SITE_BYTES = bytes([0x66, 0xBA, 0x80, 0x00])
PROMPT_RVA = 0xEC49C
PROMPT = "ゲームを終了しますか？".encode("cp932") + b"\0"
HOOKABLE = ("KivFileCreateEx", "KivFileSetFilePointer", "KivVideoPlay")
HOOK_ENTRY = bytes([0x8B, 0xFF, 0x55, 0x8B, 0xEC])
IMAGE_SCN_MEM_EXECUTE = 0x20000000


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ image")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        nsec, = struct.unpack_from("<H", data, pe + 6)
        optsize, = struct.unpack_from("<H", data, pe + 20)
        opt = pe + 24
        if struct.unpack_from("<H", data, opt)[0] != 0x10B:
            raise ValueError("not PE32")
        ndirs, = struct.unpack_from("<I", data, opt + 92)
        self.dirs = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(ndirs)]
        self.sections = []
        sec = opt + optsize
        for i in range(nsec):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, sec + 40 * i)
            chars, = struct.unpack_from("<I", data, sec + 40 * i + 36)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, rawsize), rawptr,
                                  rawsize, chars))

    def section_of(self, rva):
        for s in self.sections:
            if s[1] <= rva < s[1] + s[2]:
                return s
        return None

    def read(self, rva, n):
        s = self.section_of(rva)
        if not s:
            raise ValueError(f"RVA 0x{rva:X} in no section")
        off = rva - s[1]
        if off + n > s[4]:
            raise ValueError(f"RVA 0x{rva:X} beyond the section's file data")
        return self.data[s[3] + off:s[3] + off + n]

    def cstring(self, rva, limit=4096):
        out = bytearray()
        while len(out) < limit:
            b = self.read(rva + len(out), 1)
            out += b
            if b == b"\0":
                return bytes(out)
        return bytes(out)

    def exports(self):
        rva, size = self.dirs[0]
        if not rva:
            return {}
        (_, _, _, _, _, base, nfuncs, nnames, funcs, names, ords) = struct.unpack_from(
            "<IIHHIIIIIII", self.read(rva, 40))
        result = {}
        for i in range(nnames):
            name_rva, = struct.unpack("<I", self.read(names + 4 * i, 4))
            ordinal, = struct.unpack("<H", self.read(ords + 2 * i, 2))
            func, = struct.unpack("<I", self.read(funcs + 4 * ordinal, 4))
            result[self.cstring(name_rva)[:-1].decode()] = func
        return result

    def relocations(self):
        rva, size = self.dirs[5] if len(self.dirs) > 5 else (0, 0)
        out = []
        pos = 0
        while pos + 8 <= size:
            page, block = struct.unpack("<II", self.read(rva + pos, 8))
            if block < 8:
                break
            for j in range((block - 8) // 2):
                entry, = struct.unpack("<H", self.read(rva + pos + 8 + 2 * j, 2))
                if entry >> 12:
                    out.append(page + (entry & 0xFFF))
            pos += block
        return out


def def_names(path):
    names, in_exports = [], False
    for line in open(path):
        line = line.split(";")[0].strip()
        if not line:
            continue
        if line.upper() == "EXPORTS":
            in_exports = True
        elif in_exports:
            names.append(line.split()[0])
    return names


def check(dll, deffile):
    pe = PE(open(dll, "rb").read())
    errors = []
    s = pe.section_of(SITE_RVA)
    if not s or not s[5] & IMAGE_SCN_MEM_EXECUTE:
        errors.append("RVA 0x15B11 is not in an executable section")
    if pe.read(SITE_RVA, 4) != SITE_BYTES:
        errors.append("charset site bytes are " + pe.read(SITE_RVA, 4).hex(" "))
    if pe.cstring(PROMPT_RVA) != PROMPT:
        errors.append("no quit prompt at RVA 0xEC49C")
    for r in pe.relocations():
        # a 32-bit fixup at r touches r..r+3
        if r + 4 > SITE_RVA and r < SITE_RVA + 4:
            errors.append(f"base relocation at 0x{r:X} covers the charset site")
        if r + 4 > PROMPT_RVA and r < PROMPT_RVA + len(PROMPT):
            errors.append(f"base relocation at 0x{r:X} covers the quit prompt")
    exports = pe.exports()
    for name in def_names(deffile):
        if name not in exports:
            errors.append(f"{name} is not exported")
    for name in HOOKABLE:
        if name in exports and pe.read(exports[name], 5) != HOOK_ENTRY:
            errors.append(f"{name} does not start with 8B FF 55 8B EC")
    return errors


def main():
    dll, deffile = sys.argv[1], sys.argv[2]
    try:
        errors = check(dll, deffile)
    except (ValueError, struct.error, OSError) as e:
        errors = [str(e)]
    if errors:
        for e in errors:
            print(f"{dll}: {e}", file=sys.stderr)
        try:
            os.remove(dll)
        except OSError:
            pass
        sys.exit(1)


if __name__ == "__main__":
    main()
