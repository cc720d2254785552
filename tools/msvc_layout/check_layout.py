#!/usr/bin/env python3
"""Compares what clang dumps for the MSVC ABI with the binary interface.

Usage: check_layout.py DUMP BITS

DUMP is the output of clang with -fdump-record-layouts and
-fdump-vtable-layouts for an MSVC target; BITS is 64 or 32. The expected
virtual-table slots and byte offsets below are the interface tables, typed in
by hand: they must never be derived from the headers they check.
"""
import re
import sys

# Virtual-table slots, in order. "~" is the virtual destructor (one slot under
# the MSVC ABI); None is a slot whose name the interface leaves to the host.
DEVICE_SLOTS = [
    "~", "Load", "Save", "LoadOutputs", "SaveOutputs", "GetColor", "GetWidth",
    "GetHeight", "GetDescription", "SetLabel", "GetLabel", "GetName", "GetKind",
    "GetInputName", "GetOutputName", "Hook15", "Hook16", "EditParameters",
    "RunDeviceAction", "Build", "Update", "PreBuild", "Compute", "PostBuild",
    "Hook24", "Hook25", "Hook26", "Hook27", "ParametersChanged", "Invalidate",
    "ParametersAccepted", "IsBuilt", "Flag32", "Flag33", "Flag34", "Flag35",
    "Flag36", "Flag37", "UsesMask", "Flag39", "Flag40", "Flag41", "Flag42",
    "GetMemoryEstimate", "GetOutputData", "CopyFrom", "ApplyMask",
    "InvalidateDownstream", "AddPort", "RemovePort",
]
OUTPUT_SLOTS = DEVICE_SLOTS + ["WriteOutputSet", "Flag51", "Hook52"]
PORT_SLOTS = ["~", "GetConnection", "GetConnectedDevice", "Connect", "Disconnect",
              "SetConnection"]
PACKET_SLOTS = ["~", "GetType", None, "Clone", "Read", "Write", "Clear", None, None,
                None, "Destroy", "ReloadFailed", "CanPage"]
CONTEXT_SLOTS = ["~", "ReportProgress"]

EXPECTED_VTABLES = {
    "Device": DEVICE_SLOTS,
    "Output": OUTPUT_SLOTS,
    "SimpleOutput": OUTPUT_SLOTS,
    "Inverter": DEVICE_SLOTS,
    "Port": PORT_SLOTS,
    "OutputPort": PORT_SLOTS,
    "HXPacket": PACKET_SLOTS,
    "BuildContext": CONTEXT_SLOTS,
}
# Spot checks that the slot numbers line up with the tables' own numbering.
assert DEVICE_SLOTS.index("RemovePort") == 49 and len(DEVICE_SLOTS) == 50
assert OUTPUT_SLOTS.index("WriteOutputSet") == 50 and len(OUTPUT_SLOTS) == 53
assert DEVICE_SLOTS.index("UsesMask") == 38 and DEVICE_SLOTS.index("Compute") == 22
assert PACKET_SLOTS.index("Destroy") == 10

# Direct members: (offset 64-bit, offset 32-bit); "sizeof" is the record size
# (for HXPacket the offset of the payload).
EXPECTED_RECORDS = {
    "Device": {
        "tag": (8, 4), "factory": (16, 12), "deleter": (24, 16), "project": (32, 20),
        "hostData": (40, 24), "enabled": (48, 32), "bypass": (49, 33),
        "keepOverride": (52, 36), "parameters": (56, 40), "inputs": (144, 84),
        "outputs": (168, 96), "parameterPorts": (192, 108), "maskInput": (216, 120),
        "coordinateInput": (224, 124), "hostSpare": (232, 128), "label": (236, 132),
        "builtFlags": (260, 156), "coordinateMode": (264, 160), "position": (268, 164),
        "maskSource": (280, 172), "deviceId": (304, 184), "sizeof": (312, 188),
    },
    "Output": {"outputBuffers": (312, 188), "outputSet": (336, 200), "sizeof": (360, 212)},
    # A device made through the kit's DeviceType keeps its kind's layout.
    "Inverter": {"sizeof": (312, 188)},
    "ParameterSet": {
        "rebuildOnLoad": (0, 0), "owner": (8, 4), "list": (16, 8), "auxNames": (40, 20),
        "auxRecords": (64, 32), "sizeof": (88, 44),
    },
    "Parameter": {
        "value": (0, 0), "minimum": (8, 4), "maximum": (16, 8), "type": (24, 12),
        "scaleFlags": (28, 16), "name": (32, 20), "options": (64, 52),
        "enumNames": (72, 56), "description": (96, 68), "sizeof": (104, 72),
    },
    "Port": {
        "name": (8, 4), "typeMask": (32, 28), "connection": (40, 32), "owner": (48, 36),
        "portKind": (56, 40), "slots": (64, 44), "sizeof": (88, 56),
    },
    "OutputPort": {"consumers": (88, 56), "hostWord": (112, 68)},
    "HXPacket": {
        "keepFlag": (8, 4), "pagingState": (12, 8), "pagedOut": (16, 12),
        "pageFile": (17, 13), "refCount": (52, 48), "name": (56, 52), "sizeof": (88, 84),
    },
    # The tags list: a word the kit does not read, then first, past-the-end
    # and capacity.
    "ConnectionRecord": {
        "portA": (0, 0), "portB": (8, 4), "tagsHostWord": (16, 8), "tagsFirst": (24, 12),
        "tagsLast": (32, 16), "tagsCapacity": (40, 20), "active": (48, 24),
        "sizeof": (56, 28),
    },
}

RECORD_HEAD = re.compile(r"^\s*0 \| (?:class|struct|union) (\S+)$")
MEMBER = re.compile(r"^\s*(\d+) \|( +)(.*\S)\s*$")
SIZE = re.compile(r"\[sizeof=(\d+)")
VTABLE_HEAD = re.compile(r"^VFTable for '([^']+)'(?: in '([^']+)')*.*\((\d+) entries\)\.$")
VTABLE_INDICES_HEAD = re.compile(r"^VFTable indices for '([^']+)' \((\d+) entries\)\.$")
ENTRY = re.compile(r"^\s*(\d+) \| (.*)$")


def parse_records(lines):
    """Direct members (name -> offset) and sizeof of every dumped record."""
    records = {}
    i = 0
    while i < len(lines):
        head = RECORD_HEAD.match(lines[i]) if lines[i - 1].startswith("*** Dumping AST Record") else None
        if not head:
            i += 1
            continue
        name, members = head.group(1), {}
        i += 1
        while i < len(lines) and not SIZE.search(lines[i]):
            m = MEMBER.match(lines[i])
            if m and len(m.group(2)) == 3 and not m.group(3).startswith("("):
                members[m.group(3).split()[-1]] = int(m.group(1))
            i += 1
        if i < len(lines):
            members["sizeof"] = int(SIZE.search(lines[i]).group(1))
        records.setdefault(name, members)
    return records


def bare(entry):
    """An entry without its notes ([pure], [scalar deleting])."""
    return re.sub(r"\s*\[[^\]]*\]", "", entry).strip()


def slot_name(entry):
    """The operation's bare name from a dumped entry, "~" for the destructor."""
    text = bare(entry)
    if "~" in text:
        return "~"
    # The class may be a template specialisation: "hxkit::DeviceType<A, B>::Load(".
    m = re.search(r"(\w+)(?:<[^()]*>)?::(\w+)\(", text)
    return m.group(2) if m else text


def parse_vtables(lines):
    """Full table of each most-derived class (list of entries without RTTI) and
    the indices the compiler assigned to the class's own operations."""
    tables, indices = {}, {}
    i = 0
    while i < len(lines):
        full = VTABLE_HEAD.match(lines[i])
        own = VTABLE_INDICES_HEAD.match(lines[i])
        if not (full or own):
            i += 1
            continue
        if full:
            cls = re.findall(r"'([^']+)'", lines[i])[-1]
        else:
            cls = own.group(1)
        entries = []
        i += 1
        while i < len(lines) and ENTRY.match(lines[i]):
            m = ENTRY.match(lines[i])
            entries.append((int(m.group(1)), m.group(2)))
            i += 1
        if full:
            rtti = 1 if entries and entries[0][1].endswith("RTTI") else 0
            tables.setdefault(cls, [e for n, e in entries[rtti:]])
        else:
            indices.setdefault(cls, entries)
    return tables, indices


def main():
    dump, bits = sys.argv[1], int(sys.argv[2])
    column = 0 if bits == 64 else 1
    lines = open(dump, encoding="utf-8", errors="replace").read().splitlines()
    faults = []

    records = parse_records(lines)
    for record, expected in EXPECTED_RECORDS.items():
        got = records.get(record)
        if got is None:
            faults.append(f"no layout dumped for {record}")
            continue
        for member, offsets in expected.items():
            want = offsets[column]
            if got.get(member) != want:
                faults.append(f"{record}::{member} at {got.get(member)}, expected {want}")

    tables, indices = parse_vtables(lines)
    for cls, expected in EXPECTED_VTABLES.items():
        table = tables.get(cls)
        if table is None:
            faults.append(f"no virtual table dumped for {cls}")
            continue
        names = [slot_name(e) for e in table]
        if len(names) != len(expected):
            faults.append(f"{cls}: {len(names)} slots, expected {len(expected)}")
        for slot, (want, entry) in enumerate(zip(expected, table)):
            got = names[slot]
            if want is None:
                # A host-only packet slot: a void operation without arguments.
                if not re.fullmatch(r"void \w+::\w+\(\)", bare(entry)):
                    faults.append(f"{cls} slot {slot}: {entry}, expected void ()")
            elif got != want:
                faults.append(f"{cls} slot {slot}: {entry}, expected {want}")
        named = [n for n in names if n != "~"]
        if len(set(named)) != len(named):
            faults.append(f"{cls}: overloaded virtual operations")
        # The indices the compiler gives the class's own operations must be
        # the positions of the table above.
        for index, entry in indices.get(cls, []):
            if index >= len(table) or bare(table[index]) != bare(entry):
                faults.append(f"{cls}: index {index} is {entry}, the table has "
                              f"{table[index] if index < len(table) else 'nothing'}")

    for fault in faults:
        print(f"MSVC {bits}-bit: {fault}")
    checked = sum(len(v) for v in EXPECTED_RECORDS.values())
    slots = sum(len(v) for v in EXPECTED_VTABLES.values())
    print(f"MSVC {bits}-bit: {checked} offsets and {slots} virtual slots checked, "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
