#!/usr/bin/python3
"""The source checks on small trees: what they refuse and what they let pass."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BLOCK = 'import sys\nsys.modules["_hashlib"] = None\n'


class Tree(unittest.TestCase):
    def check(self, files, env=None):
        """Writes FILES (path: text) to a fresh tree and runs the checks over them, in ENV (this
        process's environment when None): (status, output)."""
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as stream:
                    stream.write(text)
            run = subprocess.run([sys.executable, os.path.join(HERE, "source_checks.py"), root] + list(files),
                                 capture_output=True, text=True, timeout=300, env=env)
            return run.returncode, run.stdout + run.stderr


class PythonPeers(Tree):
    def test_refused(self):
        cases = {
            "import ssl\n": ":1:",
            "import os\nimport urllib.request\n": ":2:",      # which imports ssl
            "import hashlib\n": ":1:",
            "import hmac\n": ":1:",
            "import sys\nfrom asn1crypto import x509\n": ":2:",  # which imports hashlib
            "import hashlib\n" + BLOCK: ":1:",                 # the block comes too late
            BLOCK + "import hashlib\n\ndef f():\n    import ssl\n": ":6:",
            "import sys\nimport secrets\n" + BLOCK: ":2:",
        }
        for text, where in cases.items():
            status, out = self.check({"tests/peer.py": text})
            self.assertEqual(status, 1, text)
            self.assertIn("tests/peer.py" + where, out, text)

    def test_the_same_verdicts_under_the_start_up_guard(self):
        # The guard blocks ssl and _hashlib in every Python the tests start; the check still judges
        # what a peer would load without it.
        guarded = dict(os.environ, PYTHONPATH=os.path.join(os.path.dirname(HERE), "pyguard"))
        for text, refusal in [("import ssl\n", "loads ssl"), ("import hashlib\n", "loads hashlib"),
                              (BLOCK + "import hashlib\n", None)]:
            status, out = self.check({"tests/peer.py": text}, guarded)
            self.assertEqual(status, 1 if refusal else 0, text + out)
            if refusal:
                self.assertIn("tests/peer.py:1: " + text.strip() + " " + refusal, out)

    def test_passed(self):
        for text in [
            BLOCK + "import hashlib\nimport hmac\n",
            BLOCK + "from asn1crypto import core, keys, x509\n",
            "import random\nimport tempfile\nfrom Cryptodome.Hash import HMAC, MD5, SHA1\n",
            "from asn1crypto import core\nfrom pyasn1.codec.der import decoder\n",
            'import struct; import sys; sys.modules["_hashlib"] = None; import hashlib\n',
            'import sys\nsys.modules["_ssl"] = None\nsys.modules["_hashlib"] = None\n',  # the guard's own
        ]:
            status, out = self.check({"tests/peer.py": text})
            self.assertEqual(status, 0, text + out)

    def test_a_module_of_another_peer(self):
        # The peer's own modules resolve from any peer folder; their imports count where they run.
        model = {"tests/a/model.py": BLOCK + "import hashlib\n"}
        status, out = self.check(dict(model, **{"tests/b/peer.py": "import model\nimport hmac\n"}))
        self.assertEqual(status, 0, out)
        status, out = self.check({"tests/a/model.py": "import hashlib\n",
                                  "tests/b/peer.py": "import os\nimport model\n"})
        self.assertEqual(status, 1)
        self.assertIn("tests/b/peer.py:2:", out)
        status, out = self.check({"tests/b/peer.py": "import no_such_model\n"})
        self.assertEqual(status, 1)
        self.assertIn("tests/b/peer.py:1:", out)

    def test_python_in_other_files(self):
        heredoc = "#!/bin/sh\necho x\n/usr/bin/python3 - <<'PY'\nimport sys\n%sfrom asn1crypto import x509\nPY\n"
        status, out = self.check({"tests/make.sh": heredoc % ""})
        self.assertEqual(status, 1)
        self.assertIn("tests/make.sh:5:", out)
        status, out = self.check({"tests/make.sh": heredoc % 'sys.modules["_hashlib"] = None\n'})
        self.assertEqual(status, 0, out)
        status, out = self.check({"tests/x_test.cpp": 'run({"python3", "-c", "import hashlib, sys\\n"});\n'})
        self.assertEqual(status, 1)
        self.assertIn("tests/x_test.cpp:1:", out)
        status, out = self.check({"tools/x.sh": "python3 -c 'import socket; print(1)'\n"})
        self.assertEqual(status, 0, out)


class Includes(Tree):
    def test_headers(self):
        own = {"common/a/b.h": "#pragma once\n", "hostenroll/x/gen.cmake":
               "configure_file(${D}/k.h.in ${B}/generated/hostenroll/x/k_setting.h @ONLY)\n"}
        cases = [
            ("common/a/b.cpp", '#include "common/a/b.h"\n#include "b.h"\n', True),
            ("hostenroll/x/k.cpp", '#include "hostenroll/x/k_setting.h"\n', True),
            ("hostenroll/x/k.cpp", '#include "othertls/k_setting.h"\n', False),
            ("common/a/c.cpp", '#include "common/a/missing.h"\n', False),
            ("common/a/c.cpp", "#include <vector>\n#include <cstdint>\n#include <stdio.h>\n", True),
            ("common/a/c.cpp", "#include <sys/socket.h>\n#include <netinet/tcp.h>\n#include <pty.h>\n", True),
            ("common/a/c.cpp", "#include <immintrin.h>\n#include <cpuid.h>\n", True),
            ("common/a/c.cpp", "#include <othertls/evp.h>\n", False),
            ("common/a/c.cpp", "  #  include <othertls/evp.h>\n", False),
            ("common/a/c.cpp", '#include "othertls/evp.h"\n', False),
            ("common/a/c.cpp", "#include <gnutls/gnutls.h>\n", False),
            ("common/a/c.cpp", "#include <gtest/gtest.h>\n", False),
            ("tests/a/c_test.cpp", "#include <gtest/gtest.h>\n#include <gmp.h>\n#include <nettle/md5.h>\n", True),
            ("bench/a/c.cpp", "#include <benchmark/benchmark.h>\n#include <gnutls/gnutls.h>\n", True),
            ("tests/a/c_test.cpp", "#include <othertls/evp.h>\n", False),
            ("ntclient/src/a.cpp", "#include <boost/shared_ptr.hpp>\n", True),
            ("ssl/a.cpp", "#include <boost/shared_ptr.hpp>\n", False),
            ("hostenroll/prompt/jni/p.cpp", "#include <jni.h>\n", True),
            ("crypto/a.cpp", "#include <jni.h>\n", False),
        ]
        for path, text, passes in cases:
            status, out = self.check(dict(own, **{path: text}))
            self.assertEqual(status, 0 if passes else 1, path + ": " + text + out)
            if not passes:
                self.assertIn(path + ":1:", out)


if __name__ == "__main__":
    unittest.main()
