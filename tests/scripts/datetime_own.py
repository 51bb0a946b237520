# expected: written by hand
# Where datetime differs from CPython's on purpose: local time is UTC (now()
# and a naive timestamp), the range messages, the smaller isoformat grammar,
# and naive and aware values ordered by their instants. abs() of a timedelta
# is CPython's.
import time
from datetime import timedelta, timezone, date, time as dtime, datetime


def attempt(label, fn):
    try:
        r = fn()
    except Exception as e:
        print(label, "->", type(e).__name__, e)
        return
    print(label, "=", repr(r))


# The clock: UTC wall time, naive unless a zone is given.
before = time.time()
now = datetime.now()
after = time.time()
print("now naive", now.tzinfo is None, before - 1 <= now.timestamp() <= after + 1)
aware = datetime.now(timezone.utc)
print("now aware", aware.tzinfo is timezone.utc, abs(aware.timestamp() - before) < 5, abs((aware.replace(tzinfo=None) - now).total_seconds()) < 5)
east = datetime.now(timezone(timedelta(hours=3)))
print("now east", (east.hour - aware.hour) % 24 in (3, 4), abs(east.timestamp() - aware.timestamp()) < 5)
print("utcnow", datetime.utcnow().tzinfo, abs(datetime.utcnow().timestamp() - time.time()) < 5)
print("today", date.today() == datetime.now().date() or date.today() == datetime.now().date() + timedelta(1))
print("datetime.today", datetime.today().tzinfo, abs(datetime.today().timestamp() - time.time()) < 5)
print("naive timestamp is UTC", datetime(1970, 1, 2).timestamp(), datetime(2000, 1, 1, 12).timestamp())
print("utcfromtimestamp", datetime.utcfromtimestamp(86400.25), datetime.fromtimestamp(0))
print("astimezone naive", repr(datetime(2024, 1, 1, 12).astimezone()), repr(datetime(2024, 1, 1).astimezone(timezone(timedelta(hours=1)))))

# Range checks and their texts.
attempt("year 0", lambda: date(0, 1, 1))
attempt("year 10000", lambda: datetime(10000, 1, 1))
attempt("month 13", lambda: date(2024, 13, 1))
attempt("month 0", lambda: date(2024, 0, 1))
attempt("2023-02-29", lambda: date(2023, 2, 29))
attempt("1900-02-29", lambda: date(1900, 2, 29))
attempt("2000-02-29", lambda: date(2000, 2, 29))
attempt("April 31", lambda: date(2024, 4, 31))
attempt("day 0", lambda: date(2024, 1, 0))
attempt("hour 24", lambda: dtime(24))
attempt("minute 60", lambda: dtime(0, 60))
attempt("second 60", lambda: datetime(2024, 1, 1, 0, 0, 60))
attempt("microsecond -1", lambda: dtime(0, 0, 0, -1))
attempt("replace day 31 in February", lambda: date(2024, 1, 31).replace(month=2))
attempt("float year", lambda: date(2024.0, 1, 1))
attempt("str hour", lambda: dtime("1"))
attempt("timezone of int", lambda: timezone(3600))
attempt("max + 1 day", lambda: date.max + timedelta(1))

# isoformat texts: the module's own grammar.
attempt("nine characters", lambda: date.fromisoformat("2024-1-01"))
attempt("eleven characters", lambda: date.fromisoformat("2024-01-011"))
attempt("slashes", lambda: date.fromisoformat("2024/01/01"))
attempt("letters", lambda: date.fromisoformat("20x4-01-01"))
attempt("date of int", lambda: date.fromisoformat(20240101))
attempt("datetime short", lambda: datetime.fromisoformat("2024-01"))
attempt("any separator", lambda: datetime.fromisoformat("2024-01-01_10:20"))
attempt("hour only", lambda: datetime.fromisoformat("2024-01-01T10"))
attempt("one hour digit", lambda: datetime.fromisoformat("2024-01-01T1"))
attempt("trailing text", lambda: datetime.fromisoformat("2024-01-01T10:20:30 x"))
attempt("basic time", lambda: dtime.fromisoformat("1020"))
attempt("time of one character", lambda: dtime.fromisoformat("1"))
attempt("time letters", lambda: dtime.fromisoformat("ab:cd"))
attempt("short minute", lambda: dtime.fromisoformat("10:2"))
attempt("fraction without digits", lambda: dtime.fromisoformat("10:20:30."))
attempt("nine fraction digits", lambda: dtime.fromisoformat("10:20:30.123456789"))
attempt("zone hours only", lambda: dtime.fromisoformat("10:20+05"))
attempt("zero zone", lambda: dtime.fromisoformat("10:20-00:00"))
attempt("zone with seconds", lambda: datetime.fromisoformat("2024-01-01T00:00+01:02:03").utcoffset())

# Ordering: by the instant, naive read as UTC; a date against a datetime is
# not ordered.
naive = datetime(2024, 1, 1, 12)
utc = datetime(2024, 1, 1, 12, tzinfo=timezone.utc)
print("naive == aware", naive == utc, naive != utc, "naive < later aware", naive < datetime(2024, 1, 1, 13, tzinfo=timezone.utc))
attempt("naive - aware", lambda: naive - datetime(2024, 1, 1, 11, tzinfo=timezone.utc))
attempt("date < datetime", lambda: date(2024, 1, 1) < naive)
attempt("datetime >= date", lambda: naive >= date(2024, 1, 1))
attempt("date - datetime", lambda: date(2024, 1, 2) - naive)

# Operators on other types are the runtime's TypeErrors.
attempt("timedelta + int", lambda: timedelta(1) + 1)
attempt("timedelta * str", lambda: timedelta(1) * "x")
attempt("timedelta // float", lambda: timedelta(1) // 2.0)
attempt("timedelta == int", lambda: timedelta(0) == 0)
attempt("timedelta < int", lambda: timedelta(0) < 0)
attempt("date + int", lambda: date(2024, 1, 1) + 1)
attempt("datetime + date", lambda: naive + date(2024, 1, 1))
attempt("time < int", lambda: dtime(1) < 1)
attempt("abs of timedelta", lambda: abs(timedelta(-1)))
attempt("__abs__", lambda: timedelta(-1).__abs__())
attempt("timedelta / 0", lambda: timedelta(1) / 0)
attempt("timetuple", lambda: datetime(2024, 3, 5, 7, 8, 9).timetuple())
attempt("date timetuple", lambda: date(2024, 12, 31).timetuple())

# Exact instants far off: astimezone keeps every microsecond.
far = datetime(9999, 12, 31, 22, 59, 59, 999999, tzinfo=timezone.utc)
attempt("far astimezone", lambda: far.astimezone(timezone(timedelta(hours=1))))
attempt("far round trip", lambda: far.astimezone(timezone(timedelta(hours=-7))).astimezone(timezone.utc) == far)
attempt("year 1", lambda: datetime(1, 1, 1, tzinfo=timezone.utc) + timedelta(microseconds=1))

# %z and %Z texts: offsets with seconds, and a name holding "%".
odd = timezone(timedelta(hours=1, seconds=30, microseconds=7), "100%")
attempt("%z with seconds", lambda: datetime(2024, 1, 1, tzinfo=odd).strftime("%z|%Z|%%Z|%"))
attempt("negative %z", lambda: datetime(2024, 1, 1, tzinfo=timezone(timedelta(hours=-9, minutes=-30))).strftime("%z"))
attempt("date %f %z %Z", lambda: date(2024, 1, 1).strftime("%f[%z][%Z]%Q"))
attempt("year 12", lambda: date(12, 3, 4).strftime("%Y %F %y"))
attempt("padded repr year", lambda: (str(date(12, 3, 4)), repr(date(12, 3, 4))))
