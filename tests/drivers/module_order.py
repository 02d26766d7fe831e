#!/usr/bin/env python3
"""Prints the kernel modules that the named ones need, each after the ones it
depends on, as paths below the kernel's module folder. The order comes from
each module's own .modinfo `depends=` list, so neither depmod nor the host's
modules.dep is needed. Modules may be plain (.ko, as Debian's bookworm ships
them) or compressed (.ko.xz, later releases; .ko.zst where Python or the
system can unpack it).
  module_order.py [--stage FOLDER] <lib/modules/VERSION folder> <module name>...
With --stage, each module goes into FOLDER as a plain NAME.ko, a compressed
one unpacked (the guest's insmod then needs no decompressor), and the names
of those files are printed in the same order instead of the paths.
"""
import lzma
import os
import re
import shutil
import subprocess
import sys

SUFFIXES = (".ko", ".ko.xz", ".ko.zst")


def index_modules(root):
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            for suffix in SUFFIXES:
                if name.endswith(suffix):
                    key = name[: -len(suffix)].replace("-", "_")
                    found[key] = os.path.join(folder, name)
    return found


def unzstd(packed, path):
    try:
        from compression import zstd  # Python 3.14 and later

        return zstd.decompress(packed)
    except ImportError:
        pass
    if shutil.which("zstd"):
        return subprocess.run(["zstd", "-dc"], input=packed, capture_output=True, check=True).stdout
    sys.exit(f"module_order: {path} is zstd-compressed and neither Python nor zstd here unpacks it")


def module_bytes(path):
    with open(path, "rb") as module:
        data = module.read(64 * 1024 * 1024)
    if path.endswith(".xz"):
        return lzma.decompress(data)
    if path.endswith(".zst"):
        return unzstd(data, path)
    return data


def depends(data):
    match = re.search(rb"(?:^|\0)depends=([^\0]*)", data)
    if not match or not match.group(1):
        return []
    return match.group(1).decode("ascii", "replace").split(",")


def stage(path, folder):
    """Puts the module into folder as a plain .ko and returns its name there."""
    name = os.path.basename(path)
    if name.endswith(".ko"):
        shutil.copyfile(path, os.path.join(folder, name))
        return name
    name = name[: name.rindex(".ko") + 3]
    with open(os.path.join(folder, name), "wb") as plain:
        plain.write(module_bytes(path))
    return name


def main():
    args = sys.argv[1:]
    folder = None
    if args[:1] == ["--stage"]:
        folder, args = args[1], args[2:]
    root, wanted = args[0], args[1:]
    modules = index_modules(root)
    order, placed, visiting = [], set(), set()

    def place(name):
        key = name.replace("-", "_")
        if key in placed:
            return
        if key not in modules:
            sys.exit(f"module_order: no module {name} below {root}")
        if key in visiting:
            sys.exit(f"module_order: {name} depends on itself")
        visiting.add(key)
        for need in depends(module_bytes(modules[key])):
            place(need)
        visiting.discard(key)
        placed.add(key)
        order.append(modules[key])

    for name in wanted:
        place(name)
    if folder is None:
        print("\n".join(os.path.relpath(path, root) for path in order))
    else:
        print("\n".join(stage(path, folder) for path in order))


main()
