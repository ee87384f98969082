#!/usr/bin/python3
"""Python's datetime as the peer of the time service tests.

Prints lines FORMAT|TEXT|SECONDS|NANOSECONDS for texts that must parse (to that time), and
FORMAT|TEXT|invalid for texts that must be refused: the leap days, the UTCTime century switch,
offsets, and random dates. Format 1 is UTCTime, 2 GeneralizedTime, 6 colon text.
"""
import calendar
import datetime
import random
import sys

UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)


def seconds_of(moment):
    delta = moment - EPOCH
    return delta.days * 86400 + delta.seconds, delta.microseconds * 1000


def emit(fmt, text, moment):
    if moment is None:
        print("%d|%s|invalid" % (fmt, text))
    else:
        s, ns = seconds_of(moment)
        print("%d|%s|%d|%d" % (fmt, text, s, ns))


def civil(year, month, day, hour=0, minute=0, second=0, offset_minutes=0, micro=0):
    """The moment, or None when datetime refuses the date."""
    try:
        zone = datetime.timezone(datetime.timedelta(minutes=offset_minutes))
        return datetime.datetime(year, month, day, hour, minute, second, micro, tzinfo=zone).astimezone(UTC)
    except ValueError:
        return None


def offset_text(minutes):
    sign = "+" if minutes >= 0 else "-"
    return "%s%02d%02d" % (sign, abs(minutes) // 60, abs(minutes) % 60)


def main(seed):
    rng = random.Random(seed)
    # The UTCTime century switch: 00-49 are 20YY, 50-99 are 19YY.
    for yy in range(100):
        year = 2000 + yy if yy < 50 else 1900 + yy
        emit(1, "%02d0615120000Z" % yy, civil(year, 6, 15, 12))
    emit(1, "491231235959Z", civil(2049, 12, 31, 23, 59, 59))
    emit(1, "500101000000Z", civil(1950, 1, 1))
    # Leap days, by both text forms.
    for year in (1900, 1996, 2000, 2004, 2019, 2020, 2024, 2100, 2400, 1600, 1700, 9996, 9999):
        for day in (28, 29, 30):
            moment = civil(year, 2, day, 12)
            emit(2, "%04d02%02d120000Z" % (year, day), moment)
            emit(6, "%04d:02:%02d:12:00:00" % (year, day), moment)
            if 1950 <= year <= 2049:
                emit(1, "%02d02%02d120000Z" % (year % 100, day), moment)
    # Month lengths.
    for month in range(1, 13):
        last = calendar.monthrange(2023, month)[1]
        emit(2, "2023%02d%02d000000Z" % (month, last), civil(2023, month, last))
        emit(2, "2023%02d%02d000000Z" % (month, last + 1), None)
    # Offsets, both signs, up to twelve hours.
    for minutes in (0, 60, -60, 90, -330, 720, -720, 59, -59, 345):
        emit(2, "20030101120000" + offset_text(minutes), civil(2003, 1, 1, 12, offset_minutes=minutes))
        emit(1, "030101120000" + offset_text(minutes), civil(2003, 1, 1, 12, offset_minutes=minutes))
        emit(1, "0301011200" + offset_text(minutes), civil(2003, 1, 1, 12, offset_minutes=minutes))
    # Random moments of years 1-9999 (GeneralizedTime, colon text) and 1950-2049 (UTCTime), with
    # fractions.
    for _ in range(400):
        year = rng.randint(1, 9999)
        month = rng.randint(1, 12)
        day = rng.randint(1, calendar.monthrange(year, month)[1])
        hour, minute, second = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
        millis = rng.randint(0, 999)
        moment = civil(year, month, day, hour, minute, second)
        base = "%04d%02d%02d%02d%02d%02d" % (year, month, day, hour, minute, second)
        emit(2, base + "Z", moment)
        emit(2, base, moment)
        emit(6, "%04d:%02d:%02d:%02d:%02d:%02d" % (year, month, day, hour, minute, second), moment)
        emit(2, base + ".%03d7Z" % millis, civil(year, month, day, hour, minute, second, micro=millis * 1000))
        y2 = rng.randint(1950, 2049)
        moment2 = civil(y2, month, min(day, 28), hour, minute, second)
        emit(1, "%02d%02d%02d%02d%02d%02dZ" % (y2 % 100, month, min(day, 28), hour, minute, second), moment2)
    return 0


if __name__ == "__main__":
    sys.exit(main(int(sys.argv[1]) if len(sys.argv) > 1 else 1))
