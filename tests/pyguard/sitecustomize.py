"""Start-up guard of the Python test peers.

The interpreter imports sitecustomize as it starts; every test, tool and demonstration run of the
project puts this folder on PYTHONPATH, so this runs before any peer code. It blocks the extension
modules that bind the system's TLS and crypto library: _ssl, behind ssl, and _hashlib, behind the
digests of hashlib and hmac, by setting their sys.modules entries to None. An import of them then
fails with ImportError, also through a computed module name or from inside a call, and hashlib and
hmac fall back on the interpreter's built-in digests. It blocks those imports and no more: code that
deleted the entries again could still load the library.
"""
import sys

sys.modules["_ssl"] = None
sys.modules["_hashlib"] = None
