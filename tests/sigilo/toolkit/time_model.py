#!/usr/bin/python3
"""An independent model of the toolkit's time-text conversions, on Python's calendar arithmetic.

Prints one case a line: kind, input, expected output ("ERR" when the conversion must fail).
  U2T seconds text   seconds to UTCTime text (years 1970-2049)
  G2T seconds text   seconds to GeneralizedTime text
  UT  text seconds   UTCTime text to seconds (1970-2049 after the zone)
  GT  text seconds   GeneralizedTime text to seconds (1970-2099 on the text and after the zone)
  GC  text calendar  GeneralizedTime text to a UTC calendar YYYYMMDDHHMMSS.ffffff (years 0-9999)
"""
import calendar
import datetime
import random
import sys

rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 20261216)
END_2050 = calendar.timegm((2050, 1, 1, 0, 0, 0))
END_2100 = calendar.timegm((2100, 1, 1, 0, 0, 0))
EPOCH = datetime.datetime(1970, 1, 1)


def valid_date(y, m, d, h, mi, s):
    return 1 <= m <= 12 and 1 <= d <= calendar.monthrange(y, m)[1] and h <= 23 and mi <= 59 and s <= 59


def zone_text():
    r = rng.random()
    if r < 0.4:
        return "Z", 0, True
    if r < 0.5:
        return "", 0, None  # no zone
    sign = rng.choice("+-")
    hh, mm = rng.randrange(0, 26), rng.randrange(0, 62)
    offset = (hh * 60 + mm) * (1 if sign == "+" else -1)
    return f"{sign}{hh:02d}{mm:02d}", offset, hh <= 23 and mm <= 59


def utc_case():
    yy, m, d = rng.randrange(100), rng.randrange(0, 14), rng.randrange(0, 33)
    h, mi, s = rng.randrange(0, 25), rng.randrange(0, 61), rng.randrange(0, 61)
    with_seconds = rng.random() < 0.8
    zone, offset, zone_ok = zone_text()
    text = f"{yy:02d}{m:02d}{d:02d}{h:02d}{mi:02d}" + (f"{s:02d}" if with_seconds else "") + zone
    if not with_seconds:
        s = 0
    year = 2000 + yy if yy < 50 else 1900 + yy
    if zone_ok is None or not zone_ok or not valid_date(year, m, d, h, mi, s):
        return f"UT {text} ERR"
    t = calendar.timegm((year, m, d, h, mi, s)) - offset * 60
    return f"UT {text} {t if 0 <= t < END_2050 else 'ERR'}"


def fraction_text():
    """A fraction of 1-6 digits (or none), its value as a Python fraction of 10**digits."""
    if rng.random() < 0.6:
        return "", 0, 0
    n = rng.randrange(1, 7)
    digits = rng.randrange(0, 10 ** n) if rng.random() < 0.9 else 0
    return rng.choice(".,") + f"{digits:0{n}d}", digits, n


def generalized_text(year):
    m, d, h = rng.randrange(0, 14), rng.randrange(0, 33), rng.randrange(0, 25)
    units = rng.choice([1, 2, 3, 3, 3])
    mi = rng.randrange(0, 61) if units >= 2 else 0
    s = rng.randrange(0, 61) if units == 3 else 0
    frac, digits, n = fraction_text()
    zone, offset, zone_ok = zone_text()
    text = f"{year:04d}{m:02d}{d:02d}{h:02d}" + (f"{mi:02d}" if units >= 2 else "")
    text += (f"{s:02d}" if units == 3 else "") + frac + zone
    ok = valid_date(year, m, d, h, mi, s) and zone_ok is not False and (n == 0 or digits != 0)
    unit = {1: 3600, 2: 60, 3: 1}[units]
    micros = digits * unit * 10 ** 6 // 10 ** n if n else 0
    return text, ok, (year, m, d, h, mi, s), micros, offset


def generalized_time_case():
    text, ok, fields, micros, offset = generalized_text(rng.randrange(1960, 2110))
    if not ok or not 1970 <= fields[0] <= 2099:
        return f"GT {text} ERR"
    t = calendar.timegm(fields) + micros // 10 ** 6 - offset * 60
    return f"GT {text} {t if 0 <= t < END_2100 else 'ERR'}"


def generalized_calendar_case():
    text, ok, fields, micros, offset = generalized_text(rng.randrange(2, 9999))
    if not ok:
        return f"GC {text} ERR"
    t = calendar.timegm(fields) + micros // 10 ** 6 - offset * 60
    try:
        c = EPOCH + datetime.timedelta(seconds=t)
    except OverflowError:
        return f"GC {text} ERR"
    return f"GC {text} {c.year:04d}{c:%m%d%H%M%S}.{micros % 10**6:06d}"


def seconds_cases():
    t = rng.choice([rng.randrange(0, 2 ** 32), rng.randrange(0, END_2050 + 10 ** 6)])
    c = EPOCH + datetime.timedelta(seconds=t)
    g = f"{c.year:04d}{c:%m%d%H%M%S}Z"
    u = g[2:] if t < END_2050 else "ERR"
    return [f"U2T {t} {u}", f"G2T {t} {g}"]


lines = []
for _ in range(3000):
    lines += seconds_cases()
    lines.append(utc_case())
    lines.append(generalized_time_case())
    lines.append(generalized_calendar_case())
print("\n".join(lines))
