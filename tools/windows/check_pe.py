#!/usr/bin/env python3
"""Checks a built plug-in DLL from its bytes: the PE export table, the
resource directory and the imported DLLs.

Usage: check_pe.py [--cells N] [--msvc] BITS FILE [ALLOWED_IMPORT ...]

Passes when the file is a PE image of the given width (64 or 32) that
exports exactly SetupGlobalAccess, GetHeaderVersion and GetDevPlugin by
their undecorated names; carries the bitmap resource named "IDB_TOOLBAR_GFX"
in language 0x0409 holding a 32 N x 32 (N toolbar cells, default 4), 24-bit,
uncompressed bitmap without a palette; and imports nothing but the system
DLLs and the ALLOWED_IMPORTs.

With --msvc the image is one built in the MSVC ABI: it may import only
kernel32, Microsoft's C++ run-time (msvcp140, vcruntime140) and the
universal C run-time (ucrtbase or its api-ms-win-crt-* forwarders), on 32
bits also ntdll for the 64-bit division helpers and nothing else from it;
and a 32-bit image must carry a load-configuration record with its table of
exception handlers (SafeSEH), not claim to have none.
"""
import struct
import sys

EXPORTS = {"SetupGlobalAccess", "GetHeaderVersion", "GetDevPlugin"}
SYSTEM_IMPORTS = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll"}
MSVC_IMPORTS = {"kernel32.dll", "ucrtbase.dll", "msvcp140.dll", "vcruntime140.dll"}
DIVISION_HELPERS = {f"_{sign}{op}" for sign in ("all", "aull")
                    for op in ("div", "dvrm", "mul", "rem", "shl", "shr")}
IMAGE_DLLCHARACTERISTICS_NO_SEH = 0x0400
RT_BITMAP = 2
LANG_EN_US = 0x0409
BITMAP_NAME = "IDB_TOOLBAR_GFX"
CELL = 32


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, _, _, optional_size, _) = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        if magic == 0x20B:
            self.bits, directories = 64, optional + 112
        elif magic == 0x10B:
            self.bits, directories = 32, optional + 96
        else:
            raise ValueError(f"unknown optional header magic {magic:#x}")
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(count)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            name, vsize, vaddr, rawsize, rawptr = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append((vaddr, max(vsize, rawsize), rawptr, rawsize))

    def offset(self, rva):
        for vaddr, size, rawptr, rawsize in self.sections:
            if vaddr <= rva < vaddr + size:
                if rva - vaddr >= rawsize:
                    raise ValueError(f"RVA {rva:#x} has no file bytes")
                return rawptr + rva - vaddr
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def u16(self, rva):
        return struct.unpack_from("<H", self.data, self.offset(rva))[0]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii", "replace")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def exports(self):
        rva, size = self.directory(0)
        if not rva:
            return 0, []
        functions = self.u32(rva + 20)
        names = self.u32(rva + 24)
        name_table = self.u32(rva + 32)
        return functions, [self.text(self.u32(name_table + 4 * i)) for i in range(names)]

    def export_functions(self):
        """The entries of the export address table that lead somewhere (a
        linker may leave the slot of ordinal 0 empty)."""
        rva, size = self.directory(0)
        if not rva:
            return 0
        count, table = self.u32(rva + 20), self.u32(rva + 28)
        return sum(1 for i in range(count) if self.u32(table + 4 * i))

    def imports(self):
        rva, size = self.directory(1)
        result = []
        while rva and self.u32(rva + 12):
            result.append(self.text(self.u32(rva + 12)))
            rva += 20
        return result

    def imported_names(self, dll):
        """The names imported from one DLL (ordinals as '#N')."""
        rva, size = self.directory(1)
        while rva and self.u32(rva + 12):
            if self.text(self.u32(rva + 12)).lower() == dll:
                thunk = self.u32(rva) or self.u32(rva + 16)
                step, flag = (8, 1 << 63) if self.bits == 64 else (4, 1 << 31)
                names = []
                while True:
                    value = struct.unpack_from("<Q" if step == 8 else "<I", self.data,
                                               self.offset(thunk))[0]
                    if not value:
                        return names
                    names.append(f"#{value & 0xFFFF}" if value & flag else self.text(value + 2))
                    thunk += step
            rva += 20
        return []

    def safe_seh_handlers(self):
        """The handler count of a 32-bit load-configuration record, or None
        when the image has no record that far."""
        rva, size = self.directory(10)
        if not rva or self.u32(rva) < 72:
            return None
        return self.u32(rva + 68)

    def resources(self):
        """Every resource as ((type, name, language), data bytes); a name is
        an int for numeric identifiers and a str for named ones."""
        base, size = self.directory(2)
        if not base:
            return []
        found = []

        def key(entry_name):
            if entry_name & 0x80000000:
                at = base + (entry_name & 0x7FFFFFFF)
                length = self.u16(at)
                start = self.offset(at + 2)
                return self.data[start:start + 2 * length].decode("utf-16-le")
            return entry_name

        def walk(rva, path):
            named, numbered = struct.unpack_from("<HH", self.data, self.offset(rva + 12))
            for i in range(named + numbered):
                entry_name, target = struct.unpack_from(
                    "<II", self.data, self.offset(rva + 16 + 8 * i))
                here = path + (key(entry_name),)
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), here)
                else:
                    data_rva, data_size = struct.unpack_from(
                        "<II", self.data, self.offset(base + target))
                    start = self.offset(data_rva)
                    found.append((here, self.data[start:start + data_size]))

        walk(base, ())
        return found


def check(bits, path, allowed, cells, msvc=False):
    faults = []
    image = PeImage(open(path, "rb").read())
    machine = {64: 0x8664, 32: 0x14C}[bits]
    if image.bits != bits or image.machine != machine:
        faults.append(f"a {image.bits}-bit image for machine {image.machine:#x}, "
                      f"expected {bits}-bit for {machine:#x}")

    _, names = image.exports()
    functions = image.export_functions()
    if sorted(names) != sorted(EXPORTS) or functions != len(EXPORTS):
        faults.append(f"exports {sorted(names)} ({functions} functions), "
                      f"expected exactly {sorted(EXPORTS)}")

    imports = image.imports()
    permitted = (MSVC_IMPORTS if msvc else SYSTEM_IMPORTS) | {a.lower() for a in allowed}
    if msvc and bits == 32:
        permitted.add("ntdll.dll")
    extra = [i for i in imports if i.lower() not in permitted
             and not i.lower().startswith("api-ms-win-crt-" if msvc else "api-ms-win-")]
    if extra:
        faults.append(f"imports {extra} beyond the system and {sorted(allowed)}")
    if msvc:
        if "msvcrt.dll" in (i.lower() for i in imports):
            faults.append("imports msvcrt.dll, the old C run-time, beside the universal one")
        ntdll = set(image.imported_names("ntdll.dll")) - DIVISION_HELPERS
        if ntdll:
            faults.append(f"imports {sorted(ntdll)} from ntdll.dll (only the division helpers may be)")
        if bits == 32:
            if image.dll_characteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH:
                faults.append("marked NO_SEH: a 32-bit image must register its exception handlers")
            handlers = image.safe_seh_handlers()
            if not handlers:
                faults.append(f"no SafeSEH handler table in its load configuration ({handlers})")

    resources = image.resources()
    bitmaps = [(k, d) for k, d in resources if k[0] == RT_BITMAP and k[1] == BITMAP_NAME]
    if len(bitmaps) != 1:
        faults.append(f"{len(bitmaps)} bitmap resources named {BITMAP_NAME}; "
                      f"resources: {[k for k, _ in resources]}")
    else:
        (kind, name, language), blob = bitmaps[0]
        if language != LANG_EN_US:
            faults.append(f"{BITMAP_NAME} in language {language:#06x}, expected 0x0409")
        if len(blob) < 40:
            faults.append(f"{BITMAP_NAME} holds {len(blob)} bytes, no BITMAPINFOHEADER")
        else:
            (header, width, height, planes, depth, compression, _, _, _,
             colours, _) = struct.unpack_from("<IiiHHIIiiII", blob, 0)
            got = (header, width, height, planes, depth, compression, colours)
            want = (40, CELL * cells, CELL, 1, 24, 0, 0)
            if got != want:
                faults.append(f"{BITMAP_NAME} header (size, width, height, planes, "
                              f"bits, compression, colours) {got}, expected {want}")
            pixel_bytes = CELL * cells * CELL * 3
            if len(blob) != 40 + pixel_bytes:
                faults.append(f"{BITMAP_NAME} holds {len(blob)} bytes, "
                              f"expected {40 + pixel_bytes}")
    return faults, names, imports


def main():
    args = sys.argv[1:]
    cells = 4
    if args[:1] == ["--cells"]:
        cells, args = int(args[1]), args[2:]
    msvc = args[:1] == ["--msvc"]
    if msvc:
        args = args[1:]
    bits, path, allowed = int(args[0]), args[1], args[2:]
    try:
        faults, names, imports = check(bits, path, allowed, cells, msvc)
    except (ValueError, struct.error, OSError) as error:
        faults, names, imports = [f"unreadable PE file: {error}"], [], []
    for fault in faults:
        print(f"{path}: {fault}")
    if not faults:
        print(f"{path}: exports {', '.join(sorted(names))}; bitmap {BITMAP_NAME} "
              f"{CELL * cells}x{CELL}x24 in 0x0409; imports {', '.join(imports)}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
