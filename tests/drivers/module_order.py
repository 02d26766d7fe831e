#!/usr/bin/env python3
"""Prints the kernel modules that the named ones need, each after the ones it
depends on, as paths below the kernel's module folder. The order comes from
each module's own .modinfo `depends=` list, so neither depmod nor the host's
modules.dep is needed.
  module_order.py <lib/modules/VERSION folder> <module name>...
"""
import os
import re
import sys


def index_modules(root):
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(".ko"):
                found[name[:-3].replace("-", "_")] = os.path.join(folder, name)
    return found


def depends(path):
    with open(path, "rb") as module:
        data = module.read(64 * 1024 * 1024)
    match = re.search(rb"(?:^|\0)depends=([^\0]*)", data)
    if not match or not match.group(1):
        return []
    return match.group(1).decode("ascii", "replace").split(",")


def main():
    root, wanted = sys.argv[1], sys.argv[2:]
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
        for need in depends(modules[key]):
            place(need)
        visiting.discard(key)
        placed.add(key)
        order.append(os.path.relpath(modules[key], root))

    for name in wanted:
        place(name)
    print("\n".join(order))


main()
