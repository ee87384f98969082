#!/usr/bin/python3
"""The start-up guard as the test runs see it. With this folder on PYTHONPATH (as CTest sets it for
every test), sitecustomize.py sets the sys.modules entries of _ssl and _hashlib to None as the
interpreter starts, so the usual imports of ssl, _ssl and _hashlib fail with ImportError, even
through computed names that the static import check of tests/hygiene cannot follow; hashlib and hmac
still work on the built-in digests. The modules are reached with importlib and computed names on
purpose: that is the road under test. The guard blocks those imports and no more: a peer that
deleted the entries could still load the system's TLS library."""
import importlib
import subprocess
import sys
import unittest

BLOCKED = ("s" + "sl", "_s" + "sl", "_hash" + "lib")


class StartupGuard(unittest.TestCase):
    def test_the_usual_imports_of_the_tls_binding_fail(self):
        for name in BLOCKED:
            with self.assertRaises(ImportError, msg=name):
                importlib.import_module(name)

    def test_the_built_in_digests_still_work(self):
        hashlib = importlib.import_module("hash" + "lib")
        digest = hashlib.md5(b"abc")
        self.assertEqual(digest.hexdigest(), "900150983cd24fb0d6963f7d28e17f72")  # RFC 1321
        self.assertEqual(type(digest).__module__, "_md5")
        hmac = importlib.import_module("hm" + "ac")
        mac = hmac.new(b"\x0b" * 16, b"Hi There", "md5").hexdigest()
        self.assertEqual(mac, "9294727a3638bb1c13f48ef8158bfc9d")  # RFC 2202, test case 1

    def test_a_python_started_by_a_peer_is_guarded_too(self):
        child = ("import importlib\n"
                 "try:\n"
                 "    importlib.import_module(%r)\n"
                 "except ImportError:\n"
                 "    print('refused')\n"
                 "else:\n"
                 "    print('loaded')\n" % BLOCKED[0])
        run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.stdout, "refused\n", run.stderr)


if __name__ == "__main__":
    unittest.main()
