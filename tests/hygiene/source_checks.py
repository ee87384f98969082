#!/usr/bin/python3
"""Checks over the source tree: what the sources include and what the Python peers import.

Includes. The C and C++ sources include only what the project is built from:
- its own headers: a quoted include that resolves in the tree, from the including file's folder or
  from the root (the include folder of every target), or that the build makes from a template
  (configure_file) for the folder of the CMake file that makes it;
- the C++ and C standard libraries, POSIX, the system headers of Linux and the GNU C library, and
  the compiler's own (processor intrinsics, the sanitizer and fuzzer interfaces);
- the outside libraries the programs are built with: Boost in the console tools and the JNI of a
  Java host in hostenroll;
- in tests/, bench/ and tools/ also the headers of the test peers and test tools: GoogleTest and
  GoogleMock, Google Benchmark, GnuTLS, nettle, GMP and nlohmann's JSON.
Every other header, such as that of any other TLS or crypto library, is refused.

Python peers. The peers of tests/, bench/ and tools/ use only the named peers (pycryptodome,
asn1crypto, pyasn1) and the interpreter's own code. The interpreter's hashlib and hmac hand their
work to the system's TLS library through the extension module _hashlib, and its ssl module is that
library. So a peer never loads ssl, and a peer that reaches hashlib or hmac, directly or through a
module that imports them (asn1crypto's x509, keys, csr, ...), first sets
sys.modules["_hashlib"] = None, which leaves hashlib and hmac on the interpreter's built-in digests.
Every *.py file and every Python here-document of a shell script (python3 ... <<'TAG') is checked by
running its imports, and nothing else, in source order in a fresh /usr/bin/python3, with the
_hashlib block wherever the source sets it: a step after which ssl or a real _hashlib is loaded is
refused. Python given inline elsewhere (python3 -c "...", a string in a C++ test) is checked by its
text: it names none of hashlib, hmac and ssl.

Usage: source_checks.py ROOT [FILE...]   (files relative to ROOT; default: the files git tracks)
"""
import ast
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

PEER_FOLDERS = ("tests/", "bench/", "tools/")

# ---- includes ----------------------------------------------------------------------------------

SOURCES = (".c", ".cc", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
CONFIGURED = re.compile(r"configure_file\s*\(\s*\S+\s+(\S+)")

CXX = set("""
algorithm any array atomic barrier bit bitset cassert ccomplex cctype cerrno cfenv cfloat charconv
chrono cinttypes ciso646 climits clocale cmath codecvt compare complex concepts condition_variable
coroutine csetjmp csignal cstdalign cstdarg cstdbool cstddef cstdint cstdio cstdlib cstring ctgmath
ctime cuchar cwchar cwctype deque exception execution filesystem format forward_list fstream
functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits list
locale map memory memory_resource mutex new numbers numeric optional ostream queue random ranges
ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
stdexcept stop_token streambuf string string_view strstream syncstream system_error thread tuple
type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
""".split())

C_AND_POSIX = set("""
aio.h arpa/inet.h assert.h complex.h cpio.h ctype.h dirent.h dlfcn.h errno.h fcntl.h fenv.h
float.h fmtmsg.h fnmatch.h ftw.h glob.h grp.h iconv.h inttypes.h iso646.h langinfo.h libgen.h
limits.h locale.h math.h monetary.h mqueue.h ndbm.h net/if.h netdb.h netinet/in.h netinet/tcp.h
nl_types.h poll.h pthread.h pwd.h regex.h sched.h search.h semaphore.h setjmp.h signal.h spawn.h
stdalign.h stdarg.h stdatomic.h stdbool.h stddef.h stdint.h stdio.h stdlib.h stdnoreturn.h string.h
strings.h syslog.h tar.h termios.h tgmath.h threads.h time.h uchar.h ulimit.h unistd.h utime.h
utmpx.h wchar.h wctype.h wordexp.h
""".split())

# The GNU C library's and Linux's own, beyond POSIX.
GNU_LINUX = set("""
alloca.h byteswap.h crypt.h elf.h endian.h err.h error.h execinfo.h features.h getopt.h ifaddrs.h
link.h malloc.h mntent.h paths.h pty.h shadow.h sysexits.h ucontext.h utmp.h
""".split())
GNU_LINUX_FOLDERS = ("sys/", "linux/", "asm/", "arpa/", "net/", "netinet/")

COMPILER = re.compile(r"^(cpuid\.h|\w*intrin\.h|sanitizer/.+|fuzzer/.+)$")

# Outside libraries of the programs, and the folders that use them.
PROGRAM_LIBRARIES = {"boost/": ("ntclient/",), "jni.h": ("hostenroll/",)}

PEERS = ("gtest/", "gmock/", "benchmark/", "gnutls/", "nettle/", "gmp.h", "gmpxx.h", "nlohmann/",
         "boost/", "jni.h")


def names(header, entries):
    """Whether HEADER is one of ENTRIES, an entry ending in '/' naming a folder."""
    return any(header.startswith(e) if e.endswith("/") else header == e for e in entries)


def allowed(path, header):
    if header in CXX or header in C_AND_POSIX or header in GNU_LINUX:
        return True
    if header.startswith(GNU_LINUX_FOLDERS) or COMPILER.match(header):
        return True
    for library, folders in PROGRAM_LIBRARIES.items():
        if names(header, [library]) and path.startswith(folders):
            return True
    return path.startswith(PEER_FOLDERS) and names(header, PEERS)


def check_includes(files):
    """The refused includes of FILES, one line each."""
    made = set()  # the headers the build makes from templates, in the folder of the CMake file
    for path in files:
        if path.endswith((".cmake", "CMakeLists.txt")):
            with open(path, encoding="utf-8", errors="replace") as stream:
                made.update(os.path.join(os.path.dirname(path), os.path.basename(out))
                            for out in CONFIGURED.findall(stream.read()))
    bad = []
    for path in files:
        if not path.endswith(SOURCES):
            continue
        with open(path, encoding="utf-8", errors="replace") as stream:
            lines = stream.read().split("\n")
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            bracket, header = m.groups()
            if bracket == '"' and (header in made or any(
                    os.path.isfile(os.path.join(base, header)) for base in (os.path.dirname(path), "."))):
                continue
            if not allowed(path, header):
                bad.append("%s:%d: includes a header that is neither the project's, the system's nor a "
                           "named peer's: %s" % (path, number, line.strip()))
    return bad


# ---- Python peers ------------------------------------------------------------------------------

PYTHON = "/usr/bin/python3"
HEREDOC = re.compile(r"\bpython3?\b.*<<-?\s*(['\"]?)(\w+)\1")
INLINE_IMPORT = re.compile(r"\b(?:import|from)\s+(?:[\w.]+\s*,\s*)*(?:_?hashlib|hmac|_?ssl)\b")
INLINE_SOURCES = (".c", ".cc", ".cpp", ".h", ".hpp", ".sh", ".cmake", "CMakeLists.txt")

# Runs the steps of one source; STEPS is a list of (line, statement text).
PROBE = r'''
import sys as _probe_sys
_probe_sys.path[:0] = PATH
def _probe_verdict(line, text):
    # A None entry is a block (tests/pyguard sets one), not a loaded module.
    if _probe_sys.modules.get("ssl") is not None or _probe_sys.modules.get("_ssl") is not None:
        print("%d: %s loads ssl, which is the system's TLS library" % (line, text))
        _probe_sys.exit(1)
    if _probe_sys.modules.get("_hashlib") is not None:
        print("%d: %s loads hashlib or hmac on the system's TLS library: set "
              "sys.modules[\"_hashlib\"] = None before it, or use Cryptodome" % (line, text))
        _probe_sys.exit(1)
for _probe_line, _probe_text in STEPS:
    try:
        exec(_probe_text)
    except BaseException as error:
        print("%d: %s fails: %s" % (_probe_line, _probe_text, error))
        _probe_sys.exit(1)
    _probe_verdict(_probe_line, _probe_text)
'''


def steps_of(source, name):
    """The import statements anywhere in SOURCE and the module-level assignments to sys.modules, in
    source order, as (line, text)."""
    tree = ast.parse(source, name)
    nodes = [n for n in ast.walk(tree) if isinstance(n, ast.Import)
             or (isinstance(n, ast.ImportFrom) and n.module != "__future__")]
    nodes += [n for n in tree.body if isinstance(n, ast.Assign) and any(
        isinstance(t, ast.Subscript) and ast.unparse(t.value) == "sys.modules" for t in n.targets)]
    nodes.sort(key=lambda n: (n.lineno, n.col_offset))
    return [(n.lineno, ast.unparse(n)) for n in nodes]


def probe(name, offset, source, folder, path):
    """Runs the steps of one source; the peers' own modules resolve from FOLDER, then PATH. The
    refusal, or None."""
    try:
        steps = steps_of(source, name)
    except SyntaxError as error:
        return "%s: cannot be read: %s" % (name, error)
    program = "PATH = %r\nSTEPS = %r\n%s" % ([folder] + path, steps, PROBE)
    # Without the start-up guard of tests/pyguard, which the tests run under: it would block what
    # this check is to find, so the check would pass anything.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    run = subprocess.run([PYTHON, "-c", program], cwd=folder, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=300, env=env)
    if run.returncode == 0:
        return None
    line, _, message = run.stdout.strip().rpartition("\n")[2].partition(": ")
    if line.isdigit():
        return "%s:%d: %s" % (name, int(line) + offset, message)
    return "%s: the import check did not run: %s" % (name, (run.stdout + run.stderr).strip())


def heredocs(text):
    """The Python here-documents of a shell script: (first line number, body)."""
    lines = text.split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = HEREDOC.search(lines[i])
        i += 1
        if not m:
            continue
        first = i
        while i < len(lines) and lines[i].lstrip("\t") != m.group(2):
            i += 1
        found.append((first, "\n".join(lines[first:i])))
        i += 1
    return found


def check_python_peers(files):
    """The refused Python peers and inline Python of FILES, one line each."""
    files = [f for f in files if f.startswith(PEER_FOLDERS)]
    peers = [f for f in files if f.endswith(".py")]
    path = sorted({os.path.abspath(os.path.dirname(f)) for f in peers})
    bad = []
    sources = []  # (name, line offset, source, folder)
    for f in peers:
        with open(f, encoding="utf-8") as stream:
            sources.append((f, 0, stream.read(), os.path.abspath(os.path.dirname(f))))
    for f in files:
        if not f.endswith(INLINE_SOURCES):
            continue
        with open(f, encoding="utf-8", errors="replace") as stream:
            text = stream.read()
        in_heredoc = set()
        if f.endswith(".sh"):
            for first, body in heredocs(text):
                sources.append((f, first, body, os.path.abspath(os.path.dirname(f))))
                in_heredoc.update(range(first, first + body.count("\n") + 1))
        for number, line in enumerate(text.split("\n")):
            if number not in in_heredoc and INLINE_IMPORT.search(line):
                bad.append("%s:%d: inline Python names hashlib, hmac or ssl: %s" % (f, number + 1, line.strip()))
    with ThreadPoolExecutor(max_workers=4) as pool:
        bad += [v for v in pool.map(lambda s: probe(*s, path), sources) if v]
    return bad


def main():
    os.chdir(sys.argv[1])
    files = sys.argv[2:] or subprocess.run(["git", "ls-files"], capture_output=True, text=True,
                                           check=True).stdout.split()
    bad = check_includes(files) + check_python_peers(files)
    if bad:
        print("\n".join(bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
