#!/usr/bin/env python3
"""module_order.py on a small module tree: plain and xz-compressed modules
found alike, each after what its .modinfo says it depends on, and a staged
compressed module unpacked to the plain .ko the guest's insmod loads."""
import lzma
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "module_order.py")


def module(depends):
    # What insmod would find: ELF bytes around a .modinfo with depends=.
    return b"\x7fELF" + b"\0" * 32 + b"license=GPL\0depends=" + depends + b"\0vermagic=6\0" + b"\0" * 32


class ModuleOrderTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "lib", "modules", "6.12.0")
        self.stage = os.path.join(self.tmp.name, "stage")
        os.makedirs(os.path.join(self.root, "kernel", "usb"))
        os.makedirs(self.stage)
        self.files = {
            "kernel/usb/ftdi_sio.ko.xz": lzma.compress(module(b"usbserial,usbcore")),
            "kernel/usb/usbserial.ko": module(b"usbcore"),
            "kernel/usb/usbcore.ko.xz": lzma.compress(module(b"usb-common")),
            "kernel/usb/usb-common.ko": module(b""),
        }
        for path, data in self.files.items():
            with open(os.path.join(self.root, path), "wb") as out:
                out.write(data)

    def tearDown(self):
        self.tmp.cleanup()

    def run_order(self, *args):
        done = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.split()

    def test_dependencies_come_first_whether_compressed_or_not(self):
        self.assertEqual(
            self.run_order(self.root, "ftdi_sio"),
            [
                "kernel/usb/usb-common.ko",
                "kernel/usb/usbcore.ko.xz",
                "kernel/usb/usbserial.ko",
                "kernel/usb/ftdi_sio.ko.xz",
            ],
        )

    def test_staged_modules_are_plain_ko_files(self):
        names = self.run_order("--stage", self.stage, self.root, "ftdi-sio")
        self.assertEqual(names, ["usb-common.ko", "usbcore.ko", "usbserial.ko", "ftdi_sio.ko"])
        for name, depends in [("ftdi_sio.ko", b"usbserial,usbcore"), ("usbcore.ko", b"usb-common"),
                              ("usbserial.ko", b"usbcore")]:
            with open(os.path.join(self.stage, name), "rb") as staged:
                self.assertEqual(staged.read(), module(depends), name)

    def test_a_missing_module_is_named(self):
        done = subprocess.run([sys.executable, SCRIPT, self.root, "ch341"], capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("no module ch341", done.stderr)


if __name__ == "__main__":
    unittest.main()
