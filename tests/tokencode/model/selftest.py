#!/usr/bin/python3
"""Self-check of the token-code reference model: worked examples of the algorithm, the two forms of
the mixer against each other, and the cache against direct computation."""

import json
import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tcode_model as m  # noqa: E402

SEED = bytes.fromhex("00112233445566778899aabbccddeeff")
T_1986 = 504921600


def context(start_time, digits=8, interval=60, seed=SEED):
    ctx = m.TcodeContext()
    assert ctx.tcode_set_seed(seed, 8 * len(seed)) == 0
    assert ctx.tcode_set_digits(digits) == 0
    assert ctx.tcode_set_interval(interval) == 0
    assert ctx.tcode_set_start_date(m.date_from_time(start_time)) == 0
    return ctx


def direct_code(start_time, slot, digits=8, interval=60):
    status, code, _ = context(start_time, digits, interval).tcode_get_code(slot)
    return status, code


def filled_entries(ctx):
    return sum(1 for e in ctx.cache if e)


class LiteralStoreContext(m.TcodeContext):
    """The store moved one half-cache at a time, step by step."""

    def tcode_cache_store(self, slot, code):
        while self._index(slot) < 0:
            self.tcode_cache_shift(-m.CACHE_HALF)
        while self._index(slot) > m.CACHE_SLOTS - 1:
            self.tcode_cache_shift(m.CACHE_HALF)
        index = self._index(slot)
        if not self.cache[index]:
            self.code_count += 1
        self.cache[index] = code


class MixerFormsAgree(unittest.TestCase):
    def test_permutation_and_bit_shuffle_agree(self):
        rng = random.Random(11)
        for _ in range(300):
            data, key = bytearray(rng.randbytes(8)), bytearray(rng.randbytes(8))
            a, b = bytearray(data), bytearray(data)
            m.tcode_classic_permute(a, key)
            m.cred_bit_shuffle(b, key)
            self.assertEqual(a, b, (data.hex(), key.hex()))

    def test_hash_and_credential_mixer_agree(self):
        rng = random.Random(12)
        cases = [(p, rng.randbytes(8)) for p in
                 [rng.randrange(m.INT32_MIN, m.INT32_MAX + 1) for _ in range(150)]]
        cases += [(0, bytes(8)), (-1, b"\xff" * 8), (0xFFFFFF, bytes(8))]
        for flag in (0, 1):
            for p, key in cases:
                block, work = m.tcode_classic_hash(p, key, 4, flag)
                cred_block, cred_key = m.CredWordToBlock(p & 0xFFFFFFFF), bytearray(key)
                m.CredMixBlock(cred_block, cred_key, flag)
                self.assertEqual((block, work), (bytes(cred_block), bytes(cred_key)),
                                 (flag, p, key.hex()))


class WorkedExamples(unittest.TestCase):
    def test_word_to_block(self):
        self.assertEqual(m.CredWordToBlock(0x11223344).hex(), "2233444422334444")
        self.assertEqual(m.tcode_classic_time_block(0x11223344), m.CredWordToBlock(0x11223344))

    def test_period_counts(self):
        for (y, mo, d, h, mi, s), periods in [((1986, 1, 1, 0, 0, 0), 0),
                                               ((1986, 1, 1, 0, 0, 29), 0),
                                               ((1985, 12, 31, 23, 59, 30), -1),
                                               ((1970, 1, 1, 0, 0, 0), -16830720)]:
            self.assertEqual(m.date_to_periods(m.DateRecord(y, mo, d, h, mi, s)), (0, periods))

    def test_dates_from_times(self):
        for t, fields in [(0, (1970, 1, 1, 0, 0, 0)), (951782400, (2000, 2, 29, 0, 0, 0)),
                          (m.INT32_MAX, (2038, 1, 19, 3, 14, 7)), (-1, (1900, 1, 1, 0, 0, 0)),
                          (m.INT32_MAX + 1, (1900, 1, 1, 0, 0, 0))]:
            rec = m.date_from_time(t)
            self.assertEqual((rec.year, rec.month, rec.day, rec.hour, rec.minute, rec.second),
                             fields)
            if fields[0] != 1900:
                self.assertEqual(m.date_to_time(rec), (0, t))
        _, rec = m.date_add_seconds(m.DateRecord(1970, 1, 1), -1)
        self.assertEqual(rec.year, 1900)
        self.assertEqual(m.date_to_time(rec)[0], -5)

    def test_pin_addition(self):
        for code, digits, pin, expected in [("12345679", 8, "12", "12345681"),
                                            ("00000000", 8, "912345678", "12345678"),
                                            ("99999999", 8, "11111111", "00000000"),
                                            ("1234", 4, "", "1234"),
                                            ("123456", 6, "a", "123457"),
                                            ("1234", 9, "5", "1234")]:
            self.assertEqual(m.tcode_add_pin(code, digits, pin), expected, (code, pin))

    def test_pin_setter_and_enable(self):
        start = T_1986 + 3600
        _, plain = direct_code(start, 0)
        ctx = context(start)
        ctx.tcode_set_pin_enabled(1)
        self.assertEqual(ctx.tcode_set_pin("12"), 0)
        self.assertEqual(ctx.tcode_set_pin("123456789"), -12)
        self.assertEqual(ctx.tcode_get_code(0)[1], m.tcode_add_pin(plain, 8, "12"))
        self.assertEqual(ctx.tcode_set_pin(""), 0)
        self.assertEqual(ctx.tcode_get_code(0)[1], plain)

    def test_setters_check_their_ranges(self):
        ctx = m.TcodeContext()
        self.assertEqual(ctx.tcode_set_seed(SEED, 100), 0)
        self.assertEqual((ctx.seed_bits, bytes(ctx.seed)), (100, SEED[:12] + bytes(4)))
        for bits in (63, 129):
            self.assertEqual(ctx.tcode_set_seed(SEED, bits), -12)
        self.assertEqual(ctx.tcode_set_seed(None, 128), -15)
        self.assertEqual(ctx.seed_bits, 100)
        for value, status in [(3, -10), (9, -10), (4, 0)]:
            self.assertEqual(ctx.tcode_set_digits(value), status)
        for value, status in [(9, -11), (86401, -11), (86400, 0)]:
            self.assertEqual(ctx.tcode_set_interval(value), status)
        self.assertEqual((ctx.digits, ctx.interval), (4, 86400))

    def test_serials(self):
        ctx = m.TcodeContext()
        for text, stored, packed in [("12345", "00012345", "00012345"),
                                     ("ABCDEFGH1234", "EFGH1234", "ef001234")]:
            self.assertEqual(ctx.tcode_set_serial(text), 0)
            self.assertEqual((ctx.serial, ctx.packed_serial.hex()), (stored, packed))

    def test_unset_start_date_fails(self):
        ctx = m.TcodeContext()
        ctx.tcode_set_seed(SEED, 128)
        self.assertEqual(ctx.tcode_get_code(0), (-6, None, {"hit": False, "stored": []}))
        self.assertEqual(ctx.code_count, 0)

    def test_only_low_24_bits_of_the_period_count_enter(self):
        key = bytes.fromhex("0123456789abcdef")
        self.assertEqual(m.tcode_classic_hash(0x123456, key),
                         m.tcode_classic_hash(0x7F123456, key))
        self.assertEqual(m.tcode_classic_hash(-1, key), m.tcode_classic_hash(0xFFFFFF, key))

    def test_zero_key(self):
        data = m.tcode_classic_time_block(0x123456)
        unchanged = bytearray(data)
        m.tcode_classic_permute(unchanged, bytes(8))
        self.assertEqual(unchanged, data)
        self.assertNotEqual(m.tcode_classic_hash(0x123456, bytes(8), 4, 1)[0], bytes(data))

    def test_decimal_and_hex_forms(self):
        key = bytes.fromhex("0f1e2d3c4b5a6978")
        saw_letter = False
        for p in range(200):
            dec, _ = m.tcode_classic_hash(p, key, 4, 0)
            hexa, _ = m.tcode_classic_hash(p, key, 4, 1)
            self.assertTrue(dec.hex().isdigit())
            self.assertEqual([a for a, b in zip(dec.hex(), hexa.hex()) if b.isdigit()],
                             [b for b in hexa.hex() if b.isdigit()])
            saw_letter |= not hexa.hex().isdigit()
        self.assertTrue(saw_letter)

    def test_code_at_five_digits_uses_three_codes_per_run(self):
        key = bytes.fromhex("0123456789abcdef")
        base_time = T_1986 + 30 * 3 * 1000          # period 3000, the start of a run
        block, _ = m.tcode_classic_hash(3000, key)
        text = m.tcode_nibbles_to_text(block, 0, 16)
        codes = [m.tcode_classic_code_at(base_time + 30 * i, key, 5, 30) for i in range(4)]
        next_block, _ = m.tcode_classic_hash(3003, key)
        self.assertEqual(codes, [(0, text[0:5]), (0, text[5:10]), (0, text[10:15]),
                                 (0, m.tcode_nibbles_to_text(next_block, 0, 5))])

    def test_code_at_argument_checks(self):
        key = bytes(8)
        for args, status in [((None, 8, 60), -1), ((key, 3, 60), -2), ((key, 9, 60), -2),
                             ((key, 8, 0), -3), ((key, 8, 2881), -3), ((key, 8, 29), -3)]:
            self.assertEqual(m.tcode_classic_code_at(T_1986, args[0], args[1], args[2])[0],
                             status)

    def test_neighbouring_slot_from_the_cache(self):
        for offset_periods, slot1_cached in [(0, True), (1, True), (2, False), (3, False)]:
            ctx = context(T_1986 + 30 * (4000 + offset_periods))
            self.assertEqual(ctx.tcode_get_code(0)[0], 0)
            self.assertEqual(ctx.tcode_get_code(1)[2]["hit"], slot1_cached, offset_periods)

    def test_far_slot_moves_the_window(self):
        ctx = context(T_1986)
        ctx.tcode_get_code(0)
        ctx.tcode_get_code(500)
        self.assertEqual(ctx.window_base, 426)
        self.assertEqual(ctx.code_count, filled_entries(ctx))
        self.assertFalse(ctx.tcode_get_code(0)[2]["hit"])
        self.assertEqual((ctx.window_base, ctx.code_count), (142, 2))

    def test_setter_empties_the_cache(self):
        ctx = context(T_1986)
        ctx.tcode_get_code(0)
        ctx.tcode_set_pin("12")
        self.assertEqual(ctx.code_count, 2)
        ctx.tcode_set_digits(6)
        self.assertEqual(ctx.code_count, 0)
        self.assertEqual(ctx.tcode_get_code(0)[1], direct_code(T_1986, 0, 6)[1])


class CacheMatchesDirectComputation(unittest.TestCase):
    def test_random_reads_match_fresh_contexts_and_the_stand_alone_form(self):
        rng = random.Random(13)
        # Starts from 1978 (negative period counts) to 2031; every slot read stays in 1972 .. 2037.
        starts = [86400 * 365 * 8, T_1986 - 90, T_1986, 1700000000, m.INT32_MAX - 200000000]
        for _ in range(40):
            start = rng.choice(starts) + rng.randrange(0, 3600)
            digits = rng.randrange(4, 9)
            interval = 30 * rng.choice([1, 2, 3, 5, 7, 120, 2880])
            ctx = context(start, digits, interval)
            literal = LiteralStoreContext()
            literal.tcode_set_seed(SEED, 128)
            literal.tcode_set_digits(digits)
            literal.tcode_set_interval(interval)
            literal.tcode_set_start_date(m.date_from_time(start))
            slots = [rng.randrange(-3, 8) for _ in range(12)]
            slots += [rng.randrange(-2000, 2000) for _ in range(4)] + [rng.randrange(-3, 3)]
            for slot in slots:
                status, code, _ = ctx.tcode_get_code(slot)
                self.assertEqual(status, 0)
                self.assertEqual(code, direct_code(start, slot, digits, interval)[1])
                if interval <= 2880:
                    self.assertEqual((status, code), m.tcode_classic_code_at(
                        start + slot * interval, SEED[:8], digits, interval),
                        (start, slot, digits, interval))
                self.assertEqual(ctx.code_count, filled_entries(ctx))
                self.assertEqual((status, code), literal.tcode_get_code(slot)[:2])
                self.assertEqual((ctx.window_base, ctx.cache),
                                 (literal.window_base, literal.cache))

    def test_slots_outside_the_time_range_fail(self):
        for start, slot, interval in [(T_1986, -(T_1986 // 60) - 1, 60),
                                      (1700000000, 25000, 86400),
                                      (0, -1, 30)]:
            ctx = context(start, 8, interval)
            self.assertEqual(ctx.tcode_get_code(slot), (-6, None, {"hit": False, "stored": []}))
            self.assertEqual(ctx.code_count, 0)

    def test_run_reaching_before_1970_caches_the_neighbour(self):
        # The run of slot 0 starts before 1970: the code of slot -1 is stored with it and a
        # later read returns it, although slot -1 alone cannot be computed.
        ctx = context(100, 8, 210)
        self.assertEqual(ctx.tcode_get_code(0)[2]["stored"], [-1, 0])
        self.assertEqual(ctx.tcode_get_code(-1)[0], 0)
        self.assertEqual(direct_code(100, -1, 8, 210), (-6, None))

    def test_intervals_that_are_not_whole_periods_fail(self):
        for interval in (10, 29, 45, 61):
            ctx = context(T_1986, 8, 60)
            ctx.tcode_set_interval(interval)
            self.assertEqual(ctx.tcode_get_code(0)[0], -6)
            self.assertEqual(ctx.code_count, 0)


class CommandLine(unittest.TestCase):
    def test_requests_and_replies(self):
        requests = [
            {"id": 1, "op": "tcode_context", "seed": SEED.hex(),
             "start_date": {"year": 1986, "month": 1, "day": 1}, "steps": [0, 1, 7]},
            {"id": 2, "op": "tcode_classic_code_at", "time": T_1986 + 60, "key": SEED[:8].hex(),
             "digits": 8, "interval": 60},
            {"id": 3, "op": "CredMixBlock", "block": "2233444422334444",
             "key": SEED[:8].hex(), "flag": 0},
            {"id": 4, "op": "tcode_classic_hash", "period_count": 0x223344,
             "key": SEED[:8].hex()},
            {"id": 5, "op": "tcode_get_code", "digits": 12},
            {"id": 6, "op": "no_such_op"},
        ]
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tcode_model.py")
        text = "\n".join(json.dumps(r) for r in requests) + "\n\nnot json\n"
        run = subprocess.run([sys.executable, script], input=text, capture_output=True,
                             text=True, check=True, timeout=60)
        replies = [json.loads(line) for line in run.stdout.splitlines()]
        self.assertEqual([r.get("id") for r in replies], [1, 2, 3, 4, 5, 6, None])
        self.assertEqual([r["ok"] for r in replies], [True] * 5 + [False, False])
        reads = replies[0]["steps"]
        self.assertEqual([r["hit"] for r in reads], [False, True, False])
        self.assertEqual(reads[1]["code"], replies[1]["code"])
        self.assertEqual(replies[2]["block"], replies[3]["data"].lower())
        self.assertEqual(replies[2]["key"], replies[3]["working_key"])
        self.assertEqual(replies[4]["setters"], {"tcode_set_digits": -10})
        self.assertEqual(replies[4]["status"], -6)


if __name__ == "__main__":
    unittest.main()
