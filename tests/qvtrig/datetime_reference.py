#!/usr/bin/python3
"""Expected values of the HLC date and time routines from Python's datetime and zoneinfo.

Prints one case per line:
  C zone month day year seconds status gmtyear gmtmonth gmtday gmtseconds
      local-to-GMT conversion of a local date (4GL integers) and seconds since local midnight
  N zone time localseconds localyear localmonth localday gmtseconds gmtyear gmtmonth gmtday
      the current local and GMT date and time for a clock reading
  H zone text seconds difference
      (GMT reading - local reading) / 3600 of a date text and seconds, truncated towards zero
  V zone text seconds gmtflag outtext outseconds
      a date text and seconds converted GMT to local (gmtflag yes) or local to GMT (no)
"""
import calendar
import datetime
import random
import sys
from zoneinfo import ZoneInfo

ZONES = ["UTC", "America/New_York", "Europe/Berlin", "Australia/Adelaide"]
rng = random.Random(7102)
UTC = datetime.timezone.utc


def full_year(y):
    if 0 <= y <= 35:
        return 2000 + y
    if 70 <= y <= 99:
        return 1900 + y
    if 1970 <= y <= 2035:
        return y
    return None


def local_time_value(zone, y, m, d, secs):
    """The local midnight of the date as a time value, plus the seconds."""
    return int(datetime.datetime(y, m, d, tzinfo=ZoneInfo(zone)).timestamp()) + secs


def gmt_time_value(y, m, d, secs):
    return calendar.timegm((y, m, d, 0, 0, 0)) + secs


def day_seconds(dt):
    return dt.hour * 3600 + dt.minute * 60 + dt.second


def dates():
    out = []
    # The daylight-saving days of the zones, and the days around them.
    for base in [(2024, 3, 10), (2024, 11, 3), (2024, 3, 31), (2024, 10, 27), (2024, 4, 7), (2024, 10, 6),
                 (2007, 3, 11), (1999, 10, 31)]:
        day = datetime.date(*base)
        for delta in (-1, 0, 1):
            out.append(day + datetime.timedelta(days=delta))
    for _ in range(30):
        out.append(datetime.date(rng.randint(1971, 2035), rng.randint(1, 12), rng.randint(1, 28)))
    return out


def main():
    w = sys.stdout.write
    secs_choices = [0, 3600, 7199, 7200, 10800, 43200, 86399]
    for zone in ZONES:
        tz = ZoneInfo(zone)
        for day in dates():
            for secs in rng.sample(secs_choices, 3) + [rng.randint(0, 86399)]:
                t = local_time_value(zone, day.year, day.month, day.day, secs)
                g = datetime.datetime.fromtimestamp(t, UTC)
                w(f"C {zone} {day.month} {day.day} {day.year} {secs} 0 {g.year} {g.month} {g.day} {day_seconds(g)}\n")
                text = f"{day.month}/{day.day}/{day.year}"
                gt = gmt_time_value(day.year, day.month, day.day, secs)
                w(f"H {zone} {text} {secs} {int((gt - t) / 3600)}\n")
                lt = datetime.datetime.fromtimestamp(gt, tz)
                w(f"V {zone} {text} {secs} yes {lt:%m/%d/%Y} {day_seconds(lt)}\n")
                w(f"V {zone} {text} {secs} no {g:%m/%d/%Y} {day_seconds(g)}\n")
        # Two-digit years, the last year taken, and years the conversion refuses.
        for y in (35, 99, 3, 70, 2035, 36, 100, 1969, 2036, 69):
            fy = full_year(y)
            if fy is None:
                w(f"C {zone} 6 15 {y} 3600 1 0 0 0 0\n")
            else:
                g = datetime.datetime.fromtimestamp(local_time_value(zone, fy, 6, 15, 3600), UTC)
                w(f"C {zone} 6 15 {y} 3600 0 {g.year} {g.month} {g.day} {day_seconds(g)}\n")
        # Clock readings on both sides of each change, and at random.
        times = [1710054000, 1710053999, 1730613600, 1730613599, 1711846800, 1711846799, 1729990800,
                 1729990799, 1712417400, 1712417399, 1728145800, 1728145799, 504921600, 2147483647]
        times += [rng.randint(0, 2147483647) for _ in range(40)]
        for t in times:
            lt = datetime.datetime.fromtimestamp(t, tz)
            g = datetime.datetime.fromtimestamp(t, UTC)
            w(f"N {zone} {t} {day_seconds(lt)} {lt.year} {lt.month} {lt.day} "
              f"{day_seconds(g)} {g.year} {g.month} {g.day}\n")


if __name__ == "__main__":
    main()
