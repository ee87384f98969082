#!/usr/bin/python3
"""Reference model of the classic token-code algorithm, its engine cache and the credential mixer.

The model is written for clarity, not speed: every step works on plain Python integers, bit by
bit where the algorithm works bit by bit. Run as a filter it reads one JSON request per
line on standard input and writes one JSON reply per line on standard output (see README.md).

Standard library only; run with /usr/bin/python3.
"""

import datetime
import json
import sys

INT32_MIN = -(1 << 31)
INT32_MAX = (1 << 31) - 1

PERIOD_SECONDS = 30
PERIODS_BEFORE_1986 = 16830720   # 504921600 s from 1970-01-01 to 1986-01-01, in 30 s periods

# The constant that step B subtracts from. The credential mixer subtracts from 100; the token
# form of the same function leaves the constant open, so it is a parameter.
STEP_CONSTANT = 100

CACHE_SLOTS = 284
CACHE_HALF = 142

DEFAULT_DIGITS = 8
DEFAULT_INTERVAL = 60


def c_div(a, b):
    """Integer division truncated towards zero, as C does it."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


# --------------------------------------------------------------------------------------------
# Date module: only what the engine needs (time <-> record, periods, adding seconds).
# --------------------------------------------------------------------------------------------

DAYS_BEFORE_MONTH = (0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334)
ORDINAL_1970 = datetime.date(1970, 1, 1).toordinal()


class DateRecord:
    """The calendar fields of a date record (weekday and day of year are not needed here)."""

    FIELDS = ("year", "month", "day", "hour", "minute", "second", "hundredths")

    def __init__(self, year=1900, month=1, day=1, hour=0, minute=0, second=0, hundredths=0):
        self.year, self.month, self.day = year, month, day
        self.hour, self.minute, self.second, self.hundredths = hour, minute, second, hundredths

    def copy(self):
        return DateRecord(*(getattr(self, f) for f in self.FIELDS))

    def as_dict(self):
        return {f: getattr(self, f) for f in self.FIELDS}


def date_is_leap_year(year):
    return (year % 4 == 0 and year % 100 != 0) or year % 400 == 0


def date_day_of_year(year, month, day):
    """Day of year from the cumulative table; month must be 1 to 12."""
    extra = 1 if month > 2 and date_is_leap_year(year) else 0
    return DAYS_BEFORE_MONTH[month - 1] + day + extra


def date_from_time(t):
    """Break a time down in UTC.

    A time outside 0 .. 2**31-1 (negative, or beyond what a signed 32-bit time holds) cannot be
    broken down and gives 1900-01-01 00:00:00.
    """
    if t < 0 or t > INT32_MAX:
        return DateRecord(1900, 1, 1)
    days, rest = divmod(t, 86400)
    d = datetime.date.fromordinal(ORDINAL_1970 + days)
    return DateRecord(d.year, d.month, d.day, rest // 3600, rest // 60 % 60, rest % 60, 0)


def date_to_time(rec):
    """Seconds since 1970 as (status, time): -5 and -1 when the time is negative or too large."""
    y = rec.year - 1970
    days = 365 * y + c_div(y + 1, 4) + date_day_of_year(rec.year, rec.month, rec.day) - 1
    t = ((days * 1440 + rec.hour * 60 + rec.minute) * 60) + rec.second
    if t < 0 or t > INT32_MAX:
        return -5, -1
    return 0, t


def date_add_seconds(rec, n):
    """Move a record by n seconds; a record that cannot be converted is left as it is."""
    status, t = date_to_time(rec)
    if status != 0:
        return status, rec
    return 0, date_from_time(t + n)


def date_to_periods(rec):
    """30-second periods since 1986-01-01 as (status, periods)."""
    status, t = date_to_time(rec)
    if status != 0:
        return status, -1
    return 0, t // PERIOD_SECONDS - PERIODS_BEFORE_1986


# --------------------------------------------------------------------------------------------
# Classic token-code algorithm: a block of 8 bytes read as 16 nibbles, keyed by 8 bytes.
# --------------------------------------------------------------------------------------------

def nibble(block, j):
    """Nibble j: the high half of byte j/2 for even j, the low half for odd j."""
    b = block[j // 2]
    return b >> 4 if j % 2 == 0 else b & 15


def set_nibble(block, j, v):
    if j % 2 == 0:
        block[j // 2] = (v << 4) | (block[j // 2] & 15)
    else:
        block[j // 2] = (block[j // 2] & 0xF0) | v


def tcode_classic_time_block(p):
    """b2 b1 b0 b0 b2 b1 b0 b0 from the low three bytes of the period count."""
    b0, b1, b2 = p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF
    return bytearray([b2, b1, b0, b0, b2, b1, b0, b0])


def tcode_classic_permute(data, key):
    """Step i rotates the bit string of data nibbles 0 .. 15-i left by key nibble i bits."""
    for i in range(16):
        m = 16 - i
        width = 4 * m
        value = 0
        for j in range(m):
            value = (value << 4) | nibble(data, j)
        c = nibble(key, i) % width
        value = ((value << c) | (value >> (width - c))) & ((1 << width) - 1)
        for j in range(m):
            set_nibble(data, j, (value >> (4 * (m - 1 - j))) & 15)


def ror8(x):
    return ((x >> 1) | (x << 7)) & 0xFF


def tcode_classic_step_a(data):
    x = data[0]
    for _ in range(2):
        x = (ror8(x) - 1) & 0xFF
    data[0] = x ^ data[4]


def tcode_classic_step_b(data, step_constant=STEP_CONSTANT):
    old0 = data[0]
    data[0] = data[4]
    data[4] = (step_constant - old0) & 0xFF


def tcode_rotate_left64(block):
    value = int.from_bytes(block, "big")
    value = ((value << 1) | (value >> 63)) & ((1 << 64) - 1)
    block[:] = value.to_bytes(8, "big")


def tcode_classic_rounds(data, key, rounds, step_constant=STEP_CONSTANT):
    for _ in range(rounds):
        for _ in range(64):
            if (data[0] >> 7) == (key[0] >> 7):
                tcode_classic_step_a(data)
            else:
                tcode_classic_step_b(data, step_constant)
            tcode_rotate_left64(data)
            tcode_rotate_left64(key)
        for j in range(8):
            key[j] ^= data[j]


def tcode_classic_decimalize(data, key):
    s = (key[7] & 15) % 5
    for i in range(16):
        s = (s + nibble(key, i)) % 5
        v = nibble(data, i)
        if v > 9:
            set_nibble(data, i, (v - 2 * s - 2) % 10)


def tcode_classic_hash(p, key, rounds=4, hex_flag=0, step_constant=STEP_CONSTANT):
    """The 8-byte data block for period count p; also returns the working key the rounds left."""
    data = tcode_classic_time_block(p)
    work = bytearray(key[:8])
    tcode_classic_permute(data, work)
    tcode_classic_rounds(data, work, rounds, step_constant)
    tcode_classic_permute(data, work)
    if hex_flag == 0:
        tcode_classic_decimalize(data, work)
    return bytes(data), bytes(work)


def tcode_nibble_char(v):
    return "0123456789ABCDEF"[v]


def tcode_nibbles_to_text(block, first, count):
    return "".join(tcode_nibble_char(nibble(block, first + i)) for i in range(count))


def tcode_classic_code_at(t, key, digits, interval, hex_flag=0, step_constant=STEP_CONSTANT):
    """One code for time t (seconds since 1970) as (status, code).

    Intervals of 1 to 29 seconds have no whole period per code and are refused with -3, the code
    of an interval out of range. Divisions round down, so times before 1986 (negative period
    counts) fall in the run that contains them.
    """
    if key is None:
        return -1, None
    if not 4 <= digits <= 8:
        return -2, None
    if not 1 <= interval <= 2880:
        return -3, None
    step = interval // PERIOD_SECONDS
    if step == 0:
        return -3, None
    p = t // PERIOD_SECONDS - PERIODS_BEFORE_1986
    run = step * (16 // digits)
    base = (p // run) * run
    first = digits * ((p - base) // step)
    block, _ = tcode_classic_hash(base, key, 4, hex_flag, step_constant)
    return 0, tcode_nibbles_to_text(block, first, digits)


# --------------------------------------------------------------------------------------------
# The credential keys' form of the same mixer: a bit array with a moving start, rounds
# that walk over the key's bits, and the decimal fix-up byte by byte.
# --------------------------------------------------------------------------------------------

def CredWordToBlock(word):
    b0, b1, b2 = word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF
    return bytearray([b2, b1, b0, b0, b2, b1, b0, b0])


def cred_bit_shuffle(block, key):
    bits_in = [(block[i // 8] >> (7 - i % 8)) & 1 for i in range(64)]
    bits_out = [0] * 64
    nib = [key[i // 2] >> 4 if i % 2 == 0 else key[i // 2] & 15 for i in range(16)]
    pos = 0
    for h in (0, 1):
        base = 32 if h == 0 else 0
        for g in range(8):
            k = 28 - 4 * g
            for _ in range(nib[8 * h + g]):
                bits_in[(base + k + 4 + pos) % 64] = bits_in[pos]
                pos = (pos + 1) % 64
            for m in range(4):
                bits_out[base + k + m] = bits_in[(pos + base + k + m) % 64]
    for i in range(8):
        block[i] = sum(bits_out[8 * i + b] << (7 - b) for b in range(8))


def cred_rotate_right_one(x):
    return ((x >> 1) | ((x & 1) << 7)) & 0xFF


def cred_step_a(block):
    t = (cred_rotate_right_one(block[0]) - 1) & 0xFF
    block[0] = block[4] ^ ((cred_rotate_right_one(t) - 1) & 0xFF)


def cred_step_b(block):
    block[0], block[4] = block[4], (100 - block[0]) & 0xFF


def cred_rotate_block(block):
    top = block[0] >> 7
    for i in range(8):
        nxt = block[i + 1] >> 7 if i < 7 else top
        block[i] = ((block[i] << 1) & 0xFF) | nxt


def cred_decimal_fixup(block, key):
    s = (key[7] & 15) % 5
    for i in range(8):
        hi, lo = block[i] >> 4, block[i] & 15
        kh, kl = key[i] >> 4, key[i] & 15
        s = (s + kh) % 5
        if hi > 9:
            hi = (hi - 2 * s - 2) % 10
        s = (s + kl) % 5
        if lo > 9:
            lo = (lo - 2 * s - 2) % 10
        block[i] = (hi << 4) | lo


def CredMixBlock(block, key, flag):
    """Mix the 8-byte block with the 8-byte key, both changed in place."""
    cred_bit_shuffle(block, key)
    for _ in range(4):
        for byte in range(8):
            for bit in range(7, -1, -1):
                if (key[byte] >> bit) & 1 == block[0] >> 7:
                    cred_step_a(block)
                else:
                    cred_step_b(block)
                cred_rotate_block(block)
        for i in range(8):
            key[i] ^= block[i]
    cred_bit_shuffle(block, key)
    if flag == 0:
        cred_decimal_fixup(block, key)


# --------------------------------------------------------------------------------------------
# Token-code engine, classic mode, with its window cache of 284 slots.
# --------------------------------------------------------------------------------------------

def tcode_hex_value(ch):
    if "0" <= ch <= "9":
        return ord(ch) - ord("0")
    if "a" <= ch <= "f":
        return ord(ch) - ord("a") + 10
    if "A" <= ch <= "F":
        return ord(ch) - ord("A") + 10
    return 0


def tcode_text_to_nibbles(text, byte_count, right_aligned):
    out = bytearray(byte_count)
    width = 2 * byte_count
    if len(text) >= width:
        text, start = text[-width:], 0
    else:
        start = width - len(text) if right_aligned else 0
    for i, ch in enumerate(text):
        set_nibble(out, start + i, tcode_hex_value(ch))
    return bytes(out)


def tcode_add_digit(a, b):
    s = (ord(a) & 15) + (ord(b) & 15)
    if s > 9:
        s -= 10
    return chr(ord("0") + s)


def tcode_add_pin(code, digits, pin):
    """The code with the PIN added digit by digit, without carry."""
    if not 4 <= digits <= 8:
        return code
    field = pin[-digits:] if len(pin) >= digits else pin.rjust(digits, "0")
    return "".join(tcode_add_digit(code[i], field[i]) for i in range(digits)) + code[digits:]


class TcodeContext:
    """The members of the token-code context that classic mode reads, and its cache."""

    def __init__(self, step_constant=STEP_CONSTANT):
        self.step_constant = step_constant
        self.tcode_init()

    def tcode_init(self):
        self.seed_bits = 0
        self.seed = bytearray(16)
        self.serial = ""
        self.packed_serial = bytes(4)
        self.digits = DEFAULT_DIGITS
        self.interval = DEFAULT_INTERVAL
        self.pin_enabled = 0
        self.pin = ""
        self.start_date = DateRecord(255, 1, 1)
        self.mode = 0
        self.cache = [None] * CACHE_SLOTS
        self.code_count = 0
        self.window_base = 0
        return 0

    # -- cache

    def tcode_clear_cache(self):
        self.cache = [None] * CACHE_SLOTS
        self.code_count = 0
        self.window_base = 0

    def _empty_cache_if_filled(self):
        if self.code_count > 0:
            self.tcode_clear_cache()

    def tcode_cache_shift(self, n):
        if abs(n) >= CACHE_SLOTS:
            self.cache = [None] * CACHE_SLOTS
            self.code_count = 0
        elif n > 0:
            fallen = self.cache[:n]
            self.cache = self.cache[n:] + [None] * n
            self.code_count -= sum(1 for e in fallen if e)
        elif n < 0:
            fallen = self.cache[CACHE_SLOTS + n:]
            self.cache = [None] * (-n) + self.cache[:CACHE_SLOTS + n]
            self.code_count -= sum(1 for e in fallen if e)
        self.window_base += n

    def _index(self, slot):
        return slot + CACHE_HALF - self.window_base

    def tcode_cache_store(self, slot, code):
        """Store a code, moving the window by half a cache at a time until the slot fits.

        After two moves in one direction every earlier entry has fallen out, so further moves
        only advance the window base; they are done in one step to keep far slots cheap.
        """
        index = self._index(slot)
        if index < 0 or index >= CACHE_SLOTS:
            direction = -1 if index < 0 else 1
            distance = -index if index < 0 else index - (CACHE_SLOTS - 1)
            moves = -(-distance // CACHE_HALF)
            for _ in range(min(moves, 2)):
                self.tcode_cache_shift(direction * CACHE_HALF)
            self.window_base += direction * CACHE_HALF * max(moves - 2, 0)
            index = self._index(slot)
        if not self.cache[index]:
            self.code_count += 1
        self.cache[index] = code

    def cached_slots(self):
        return [[i - CACHE_HALF + self.window_base, c] for i, c in enumerate(self.cache) if c]

    # -- setters (a failed setter leaves the context unchanged)

    def tcode_set_seed(self, seed, bits):
        if seed is None:
            return -15
        if not 64 <= bits <= 128:
            return -12
        n = bits // 8
        self.seed[:n] = seed[:n]
        self.seed_bits = bits
        self._empty_cache_if_filled()
        return 0

    def tcode_set_serial(self, text):
        if text is None:
            return -16
        self.serial = text[-8:] if len(text) >= 8 else text.rjust(8, "0")
        self.packed_serial = tcode_text_to_nibbles(self.serial, 4, True)
        self._empty_cache_if_filled()
        return 0

    def tcode_set_digits(self, digits):
        if not 4 <= digits <= 8:
            return -10
        self.digits = digits
        self._empty_cache_if_filled()
        return 0

    def tcode_set_interval(self, seconds):
        if not 10 <= seconds <= 86400:
            return -11
        self.interval = seconds
        self._empty_cache_if_filled()
        return 0

    def tcode_set_pin(self, text):
        if text is not None and len(text) > 8:
            return -12
        self.pin = text or ""
        return 0

    def tcode_set_pin_enabled(self, flag):
        self.pin_enabled = flag
        self._empty_cache_if_filled()
        return 0

    def tcode_set_start_date(self, rec):
        if rec is None:
            return -20
        self.start_date = rec.copy()
        self._empty_cache_if_filled()
        return 0

    # -- codes

    def tcode_compute_classic(self, slot_date):
        """(status, [(relative slot, code), ...]) for the run that holds the slot date.

        The interval must be a whole number of 30-second periods: otherwise the slots do not
        map onto whole codes of a run and the computation fails with -6.
        """
        status, p = date_to_periods(slot_date)
        if status != 0:
            return -6, []
        if self.interval % PERIOD_SECONDS != 0:
            return -6, []
        n = 16 // self.digits
        run = (n * self.interval) // PERIOD_SECONDS
        base = (p // run) * run
        k = (p - base) // (self.interval // PERIOD_SECONDS)
        block, _ = tcode_classic_hash(base, self.seed[:8], 4, 0, self.step_constant)
        return 0, [(i - k, tcode_nibbles_to_text(block, i * self.digits, self.digits))
                   for i in range(n)]

    def tcode_get_code(self, slot):
        """(status, code, details); details tell whether the cache answered and what was stored."""
        index = self._index(slot)
        if self.code_count > 0 and 0 <= index < CACHE_SLOTS and self.cache[index]:
            code, details = self.cache[index], {"hit": True, "stored": []}
        else:
            _, slot_date = date_add_seconds(self.start_date.copy(), slot * self.interval)
            status, codes = self.tcode_compute_classic(slot_date)
            if status != 0:
                return status, None, {"hit": False, "stored": []}
            code, stored = None, []
            for relative, text in codes:
                if relative == 0:
                    code = text
                self.tcode_cache_store(slot + relative, text)
                stored.append(slot + relative)
            assert code is not None, "a run always holds the requested slot"
            details = {"hit": False, "stored": stored}
        if self.pin_enabled != 0 and self.pin:
            code = tcode_add_pin(code, self.digits, self.pin)
        return 0, code, details

    def state(self):
        return {"seed_bits": self.seed_bits, "serial": self.serial,
                "packed_serial": self.packed_serial.hex(), "digits": self.digits,
                "interval": self.interval, "pin_enabled": self.pin_enabled,
                "code_count": self.code_count, "window_base": self.window_base}


# --------------------------------------------------------------------------------------------
# Command-line interface: JSON lines in, JSON lines out.
# --------------------------------------------------------------------------------------------

class BadRequest(Exception):
    pass


def field_int(req, name, default=None, lo=INT32_MIN, hi=INT32_MAX):
    value = req.get(name, default)
    if isinstance(value, bool) or not isinstance(value, int):
        raise BadRequest(f"{name}: an integer is required")
    if not lo <= value <= hi:
        raise BadRequest(f"{name}: {value} is outside {lo} .. {hi}")
    return value


def field_hex(req, name, length=None, required=True):
    value = req.get(name)
    if value is None:
        if required:
            raise BadRequest(f"{name}: hex bytes are required")
        return None
    try:
        data = bytes.fromhex(value)
    except (TypeError, ValueError):
        raise BadRequest(f"{name}: not a hex string") from None
    if length is not None and len(data) != length:
        raise BadRequest(f"{name}: {length} bytes are required")
    return data


def field_text(req, name):
    value = req.get(name)
    if value is not None and not isinstance(value, str):
        raise BadRequest(f"{name}: text or null is required")
    return value


def parse_date(value):
    if value is None:
        return None
    if not isinstance(value, dict):
        raise BadRequest("start_date: an object is required")
    if "time" in value:
        return date_from_time(field_int(value, "time"))
    rec = DateRecord(*(field_int(value, f, 0 if f not in ("year", "month", "day") else None)
                       for f in DateRecord.FIELDS))
    if not 1 <= rec.month <= 12:
        raise BadRequest("start_date: month must be 1 to 12")
    return rec


def seed_arguments(value):
    """tcode_set_seed takes {"seed": hex, "seed_bits": n}; bits default to 8 per byte given."""
    if not isinstance(value, dict):
        raise BadRequest("tcode_set_seed: an object with seed and seed_bits is required")
    seed = field_hex(value, "seed", required=False)
    bits = field_int(value, "seed_bits", 8 * len(seed) if seed is not None else 128)
    if seed is not None and len(seed) < bits // 8:
        raise BadRequest("seed: fewer bytes than seed_bits / 8")
    return seed, bits


def int_argument(name, arg):
    return (field_int({name: arg}, name),)


def text_argument(name, arg):
    return (field_text({name: arg}, name),)


# Steps other than reads: the context method of the same name and how its argument is read.
STEP_ARGUMENTS = {
    "tcode_set_seed": lambda name, arg: seed_arguments(arg),
    "tcode_set_serial": text_argument,
    "tcode_set_digits": int_argument,
    "tcode_set_interval": int_argument,
    "tcode_set_pin": text_argument,
    "tcode_set_pin_enabled": int_argument,
    "tcode_set_start_date": lambda name, arg: (parse_date(arg),),
    "tcode_clear_cache": lambda name, arg: (),
    "tcode_init": lambda name, arg: (),
}


def run_step(ctx, step, show_cache):
    """One step of a context request: a slot number (a read) or {operation: argument}."""
    if isinstance(step, int) and not isinstance(step, bool):
        step = {"tcode_get_code": step}
    if not isinstance(step, dict) or len(step) != 1:
        raise BadRequest("each step is an object with one operation")
    (name, arg), = step.items()
    if name == "tcode_get_code":
        status, code, details = ctx.tcode_get_code(int_argument(name, arg)[0])
        result = {"status": status, "code": code, **details,
                  "code_count": ctx.code_count, "window_base": ctx.window_base}
        if show_cache:
            result["cache"] = ctx.cached_slots()
        return result
    if name not in STEP_ARGUMENTS:
        raise BadRequest(f"unknown step {name}")
    status = getattr(ctx, name)(*STEP_ARGUMENTS[name](name, arg))
    return {"status": status or 0}


def context_setup_steps(req):
    """The setters that the shorthand fields of a request stand for, in a fixed order."""
    steps = []
    if "seed" in req:
        steps.append({"tcode_set_seed": {k: req[k] for k in ("seed", "seed_bits") if k in req}})
    for field, setter in (("serial", "tcode_set_serial"), ("digits", "tcode_set_digits"),
                          ("interval", "tcode_set_interval"), ("pin", "tcode_set_pin"),
                          ("pin_enabled", "tcode_set_pin_enabled"),
                          ("start_date", "tcode_set_start_date")):
        if field in req:
            steps.append({setter: req[field]})
    return steps


def make_context(req):
    ctx = TcodeContext(field_int(req, "step_constant", STEP_CONSTANT, 0, 255))
    setters = {}
    for step in context_setup_steps(req):
        (name, _), = step.items()
        setters[name] = run_step(ctx, step, False)["status"]
    return ctx, setters


def handle(req):
    op = req.get("op")
    if op == "tcode_classic_hash":
        data, work = tcode_classic_hash(
            field_int(req, "period_count"), field_hex(req, "key", 8),
            field_int(req, "rounds", 4, 0, 64), field_int(req, "hex_flag", 0),
            field_int(req, "step_constant", STEP_CONSTANT, 0, 255))
        return {"data": data.hex().upper(), "working_key": work.hex()}
    if op == "tcode_classic_code_at":
        status, code = tcode_classic_code_at(
            field_int(req, "time"), field_hex(req, "key", 8, required=False),
            field_int(req, "digits"), field_int(req, "interval"), field_int(req, "hex_flag", 0),
            field_int(req, "step_constant", STEP_CONSTANT, 0, 255))
        return {"status": status, "code": code}
    if op == "CredWordToBlock":
        return {"block": CredWordToBlock(field_int(req, "word", None, 0, 0xFFFFFFFF)).hex()}
    if op == "CredMixBlock":
        block = bytearray(field_hex(req, "block", 8))
        key = bytearray(field_hex(req, "key", 8))
        CredMixBlock(block, key, field_int(req, "flag", 0))
        return {"block": block.hex(), "key": key.hex()}
    if op == "tcode_add_pin":
        code = field_text(req, "code")
        pin = field_text(req, "pin")
        digits = field_int(req, "digits")
        if code is None or pin is None or (4 <= digits <= 8 and len(code) < digits):
            raise BadRequest("code and pin are required; the code must hold digits characters")
        return {"code": tcode_add_pin(code, digits, pin)}
    if op == "tcode_get_code":
        ctx, setters = make_context(req)
        status, code, details = ctx.tcode_get_code(field_int(req, "slot", 0))
        return {"setters": setters, "status": status, "code": code, **details}
    if op == "tcode_context":
        ctx, setters = make_context(req)
        steps = req.get("steps", [])
        if not isinstance(steps, list):
            raise BadRequest("steps: a list is required")
        show_cache = bool(req.get("show_cache", False))
        results = [run_step(ctx, step, show_cache) for step in steps]
        return {"setters": setters, "steps": results, "state": ctx.state()}
    raise BadRequest(f"unknown op {op!r}")


def serve(lines, out):
    for line in lines:
        line = line.strip()
        if not line:
            continue
        reply = {}
        try:
            req = json.loads(line)
            if not isinstance(req, dict):
                raise BadRequest("a request is a JSON object")
            if "id" in req:
                reply["id"] = req["id"]
            reply.update({"ok": True, **handle(req)})
        except (BadRequest, json.JSONDecodeError) as err:
            reply.update({"ok": False, "error": str(err)})
        out.write(json.dumps(reply, separators=(",", ":")) + "\n")
        out.flush()


if __name__ == "__main__":
    serve(sys.stdin, sys.stdout)
