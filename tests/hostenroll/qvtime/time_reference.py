#!/usr/bin/python3
"""Expected values of the agent's date functions from Python's datetime, calendar and zoneinfo.

Prints one case per line:
  P zone text seconds local gmt     a date text and seconds of the day, read as local time and GMT
  F zone time localtext localsecs gmttext gmtsecs
                                    a time value written as local and GMT date texts
  S year month day hour minute second weekday time
                                    a UTC calendar time (weekday 0 = Sunday) and its time value
"""
import calendar
import datetime
import random
import sys
from zoneinfo import ZoneInfo

ZONES = ["UTC", "America/New_York", "Asia/Kolkata", "Australia/Adelaide"]
rng = random.Random(1986)


def local_midnight(zone, y, m, d):
    return int(datetime.datetime(y, m, d, tzinfo=ZoneInfo(zone)).timestamp())


def gmt_midnight(y, m, d):
    return calendar.timegm((y, m, d, 0, 0, 0))


def date_cases():
    """(text, year, month, day) with the calendar date the text stands for."""
    cases = []
    for year in range(1970, 2036):
        for _ in range(3):
            m = rng.randint(1, 12)
            d = rng.randint(1, calendar.monthrange(year, m)[1])
            cases.append((f"{m}/{d}/{year}", year, m, d))
    # Two-digit years, padding, spaces before the numbers, the 1986 epoch, the last year.
    cases += [("1/2/03", 2003, 1, 2), ("12/31/99", 1999, 12, 31), ("7/4/70", 1970, 7, 4),
              ("02/29/2000", 2000, 2, 29), (" 3/ 9/2024", 2024, 3, 9), ("1/1/1986", 1986, 1, 1),
              ("12/31/2035", 2035, 12, 31), ("1/1/0", 2000, 1, 1), ("6/15/35", 2035, 6, 15)]
    # Daylight-saving days of New York and Adelaide.
    cases += [("3/10/2024", 2024, 3, 10), ("11/3/2024", 2024, 11, 3), ("10/6/2024", 2024, 10, 6),
              ("4/7/2024", 2024, 4, 7), ("3/11/2007", 2007, 3, 11), ("4/7/1986", 1986, 4, 7)]
    # Days and months past their ends carry over as the calendar does, also past 2038.
    def carried(m, d, y):
        y += (m - 1) // 12
        m = (m - 1) % 12 + 1
        return datetime.date(y, m, 1) + datetime.timedelta(days=d - 1)
    for m, d, y in [(2, 30, 2003), (2, 30, 2004), (13, 1, 2003), (48, 1, 2035), (1, 400, 2035),
                    (12, 32, 2035), (1, -1, 2003), (-1, 10, 2003), (40, 1000, 2035)]:
        c = carried(m, d, y)
        cases.append((f"{m}/{d}/{y}", c.year, c.month, c.day))
    return cases


def main():
    out = sys.stdout
    seconds_choices = [0, 1, 3599, 7200, 43200, 86399, 86400, 100000000]
    cases = date_cases()
    for zone in ZONES:
        for text, y, m, d in cases:
            secs = rng.choice(seconds_choices + [rng.randint(0, 86399)])
            out.write(f"P {zone} {text.replace(' ', '_')} {secs} "
                      f"{local_midnight(zone, y, m, d) + secs} {gmt_midnight(y, m, d) + secs}\n")
    times = [504921600, 504921600 - 1, 1, 86399, 2147483647, 2147483648, 4102444800,
             4294967295 + 504921600, 253402300799, -1, -86400, -315619200,
             1710054000, 1710053999, 1730613600, 1730613599, 1728145800, 1712417400]
    times += [rng.randint(-10**9, 253402300799 - 86400) for _ in range(300)]
    for zone in ZONES:
        tz = ZoneInfo(zone)
        for t in times:
            try:
                lt = datetime.datetime.fromtimestamp(t, tz)
                gt = datetime.datetime.fromtimestamp(t, datetime.timezone.utc)
            except OverflowError:  # past year 9999 in this zone
                continue
            out.write(f"F {zone} {t} {lt:%m/%d/%Y} {lt.hour * 3600 + lt.minute * 60 + lt.second} "
                      f"{gt:%m/%d/%Y} {gt.hour * 3600 + gt.minute * 60 + gt.second}\n")
    for _ in range(300):
        dt = datetime.datetime(1601, 1, 1) + datetime.timedelta(
            seconds=rng.randint(0, int((datetime.datetime(9999, 12, 31) - datetime.datetime(1601, 1, 1)).total_seconds())))
        out.write(f"S {dt.year} {dt.month} {dt.day} {dt.hour} {dt.minute} {dt.second} "
                  f"{dt.isoweekday() % 7} {calendar.timegm(dt.timetuple())}\n")


if __name__ == "__main__":
    main()
