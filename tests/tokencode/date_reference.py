#!/usr/bin/python3
"""Reference values for the date module, from Python's datetime and calendar.

Prints one case per line; date_reference_test.cpp reads them and checks the C++ date module.
  T <time> <year> <month> <day> <hour> <minute> <second> <weekday> <day of year> <periods>
      one random time in every day of 1970-2037, then random times from 2038 to 9999
  W <year> <month> <day> <weekday>     every day of 1970-2099, then random days of years 1 to 9999
  M <year> <month> <days>              every month of the years 1970-2099 and of random later years
  L <year> <0|1>                       leap years 1 to 9999
Weekdays count from 0 for Sunday; periods are 30-second periods since 1986-01-01 00:00:00 UTC.
"""
import calendar
import datetime
import random

EPOCH = datetime.datetime(1970, 1, 1)
PERIOD_ORIGIN = 504921600


def sunday_first(d):
    return (d.weekday() + 1) % 7


def time_line(t):
    d = EPOCH + datetime.timedelta(seconds=t)
    yday = d.timetuple().tm_yday
    return (f"T {t} {d.year} {d.month} {d.day} {d.hour} {d.minute} {d.second} "
            f"{sunday_first(d)} {yday} {(t - PERIOD_ORIGIN) // 30}")


def main():
    rng = random.Random(20260101)
    out = []
    day = datetime.date(1970, 1, 1)
    while day.year <= 2037:
        start = (day - EPOCH.date()).days * 86400
        out.append(time_line(start + rng.randrange(86400)))
        day += datetime.timedelta(days=1)
    last = int((datetime.datetime(9999, 12, 31, 23, 59, 59) - EPOCH).total_seconds())
    for _ in range(5000):
        out.append(time_line(rng.randrange(2**31, last + 1)))

    day = datetime.date(1970, 1, 1)
    while day.year <= 2099:
        out.append(f"W {day.year} {day.month} {day.day} {sunday_first(day)}")
        day += datetime.timedelta(days=1)
    for _ in range(5000):
        d = datetime.date.fromordinal(rng.randrange(1, datetime.date(9999, 12, 31).toordinal() + 1))
        out.append(f"W {d.year} {d.month} {d.day} {sunday_first(d)}")

    years = list(range(1970, 2100)) + [rng.randrange(100, 10000) for _ in range(300)]
    for y in years:
        for m in range(1, 13):
            out.append(f"M {y} {m} {calendar.monthrange(y, m)[1]}")
    for y in range(1, 10000):
        out.append(f"L {y} {int(calendar.isleap(y))}")
    print("\n".join(out))


if __name__ == "__main__":
    main()
