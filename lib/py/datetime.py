# datetime: timedelta, timezone, date, time and datetime over the native time
# module. There is no zone database: local time is UTC, so a naive datetime
# is read as UTC. Durations are kept as (days, seconds, microseconds), since
# a total in microseconds would not fit 64 bits across the whole range.

import time as _time

__all__ = ["MINYEAR", "MAXYEAR", "timedelta", "timezone", "date", "time", "datetime"]

MINYEAR = 1
MAXYEAR = 9999

_US_PER_DAY = 86400000000
_EPOCH_ORDINAL = 719163
_MONTH_DAYS = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)
_DIGITS = "0123456789"


def _pad(n, width):
    text = str(abs(n))
    if len(text) < width:
        text = "0" * (width - len(text)) + text
    return "-" + text if n < 0 else text


def _is_leap(y):
    return y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)


def _month_length(y, m):
    return 29 if m == 2 and _is_leap(y) else _MONTH_DAYS[m - 1]


def _check_int(v):
    if not isinstance(v, int):
        raise TypeError("'" + type(v).__name__ + "' object cannot be interpreted as an integer")


def _check_date(y, m, d):
    _check_int(y)
    _check_int(m)
    _check_int(d)
    if y < MINYEAR or y > MAXYEAR:
        raise ValueError("year %d is out of range" % y)
    if m < 1 or m > 12:
        raise ValueError("month must be in 1..12, not %d" % m)
    n = _month_length(y, m)
    if d < 1 or d > n:
        raise ValueError("day %d must be in range 1..%d for month %d in year %d" % (d, n, m, y))


def _check_time(h, mi, s, us):
    for v in (h, mi, s, us):
        _check_int(v)
    if h < 0 or h > 23:
        raise ValueError("hour must be in 0..23, not %d" % h)
    if mi < 0 or mi > 59:
        raise ValueError("minute must be in 0..59, not %d" % mi)
    if s < 0 or s > 59:
        raise ValueError("second must be in 0..59, not %d" % s)
    if us < 0 or us > 999999:
        raise ValueError("microsecond must be in 0..999999, not %d" % us)


def _days_from_civil(y, m, d):
    """Days since 1970-01-01, with the year taken to start in March."""
    if m <= 2:
        y -= 1
        m += 9
    else:
        m -= 3
    era = y // 400
    yoe = y - era * 400
    doy = (153 * m + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def _offset_text(offset, colons=True):
    """+HH:MM, with :SS and .ffffff when they are not zero."""
    sign = "+"
    if offset.days < 0:
        sign = "-"
        offset = -offset
    hours, rest = divmod(offset.days * 86400 + offset.seconds, 3600)
    minutes, seconds = divmod(rest, 60)
    sep = ":" if colons else ""
    text = sign + _pad(hours, 2) + sep + _pad(minutes, 2)
    if seconds or offset.microseconds:
        text += sep + _pad(seconds, 2)
        if offset.microseconds:
            text += "." + _pad(offset.microseconds, 6)
    return text


def _zone_offset(tz, dt):
    if tz is None:
        return None
    return tz.utcoffset(dt)


def _wrap_strftime(obj, fmt, microsecond, tz):
    """fmt with %f, %z and %Z filled in, for time.strftime to do the rest."""
    if "%f" not in fmt and "%z" not in fmt and "%Z" not in fmt:
        return fmt
    out = []
    i = 0
    n = len(fmt)
    while i < n:
        c = fmt[i]
        if c != "%" or i + 1 >= n:
            out.append(c)
            i += 1
            continue
        d = fmt[i + 1]
        i += 2
        if d == "f":
            out.append(_pad(microsecond, 6))
        elif d == "z":
            offset = _zone_offset(tz, obj)
            if offset is not None:
                out.append(_offset_text(offset, False).replace("%", "%%"))
        elif d == "Z":
            if tz is not None:
                name = tz.tzname(obj)
                if name is not None:
                    out.append(name.replace("%", "%%"))
        else:
            out.append("%" + d)
    return "".join(out)


class _Ordered:
    """Ordering and hashing by _key(), against the values the subclass's
    _comparable accepts (NotImplemented for the others)."""

    def __lt__(self, other):
        if self._comparable(other):
            return self._key() < other._key()
        return NotImplemented

    def __le__(self, other):
        if self._comparable(other):
            return self._key() <= other._key()
        return NotImplemented

    def __gt__(self, other):
        if self._comparable(other):
            return self._key() > other._key()
        return NotImplemented

    def __ge__(self, other):
        if self._comparable(other):
            return self._key() >= other._key()
        return NotImplemented

    def __hash__(self):
        return hash(self._key())


class timedelta(_Ordered):
    def __init__(self, days=0, seconds=0, microseconds=0, milliseconds=0, minutes=0, hours=0, weeks=0):
        d = days + weeks * 7
        extra = 0
        if isinstance(d, float):
            whole = int(d)
            extra = round((d - whole) * _US_PER_DAY)
            d = whole
        us = round((hours * 3600 + minutes * 60 + seconds) * 1000000 + milliseconds * 1000 + microseconds) + extra
        carry, us = divmod(us, _US_PER_DAY)
        self._days = d + carry
        self._seconds, self._microseconds = divmod(us, 1000000)

    @property
    def days(self):
        return self._days

    @property
    def seconds(self):
        return self._seconds

    @property
    def microseconds(self):
        return self._microseconds

    def _total_us(self):
        return (self._days * 86400 + self._seconds) * 1000000 + self._microseconds

    def _key(self):
        return (self._days, self._seconds, self._microseconds)

    def total_seconds(self):
        return self._days * 86400 + self._seconds + self._microseconds / 1000000

    def __repr__(self):
        fields = []
        if self._days:
            fields.append("days=%d" % self._days)
        if self._seconds:
            fields.append("seconds=%d" % self._seconds)
        if self._microseconds:
            fields.append("microseconds=%d" % self._microseconds)
        return "datetime.timedelta(" + (", ".join(fields) or "0") + ")"

    def __str__(self):
        minutes, seconds = divmod(self._seconds, 60)
        hours, minutes = divmod(minutes, 60)
        text = "%d:%s:%s" % (hours, _pad(minutes, 2), _pad(seconds, 2))
        if self._days:
            unit = " day" if self._days in (1, -1) else " days"
            text = "%d%s, %s" % (self._days, unit, text)
        if self._microseconds:
            text += "." + _pad(self._microseconds, 6)
        return text

    def __add__(self, other):
        if isinstance(other, timedelta):
            return timedelta(self._days + other._days, self._seconds + other._seconds,
                             self._microseconds + other._microseconds)
        return NotImplemented

    __radd__ = __add__

    def __sub__(self, other):
        if isinstance(other, timedelta):
            return timedelta(self._days - other._days, self._seconds - other._seconds,
                             self._microseconds - other._microseconds)
        return NotImplemented

    def __neg__(self):
        return timedelta(-self._days, -self._seconds, -self._microseconds)

    def __pos__(self):
        return self

    def __abs__(self):
        return -self if self._days < 0 else self

    def __mul__(self, other):
        if isinstance(other, bool) or not isinstance(other, (int, float)):
            return NotImplemented
        if isinstance(other, int):
            return timedelta(0, 0, self._total_us() * other)
        return timedelta(0, 0, round(self._total_us() * other))

    __rmul__ = __mul__

    def __truediv__(self, other):
        if isinstance(other, timedelta):
            return self._total_us() / other._total_us()
        if isinstance(other, (int, float)) and not isinstance(other, bool):
            return timedelta(0, 0, round(self._total_us() / other))
        return NotImplemented

    def __floordiv__(self, other):
        if isinstance(other, timedelta):
            return self._total_us() // other._total_us()
        if isinstance(other, int) and not isinstance(other, bool):
            return timedelta(0, 0, self._total_us() // other)
        return NotImplemented

    def __bool__(self):
        return bool(self._days or self._seconds or self._microseconds)

    def __eq__(self, other):
        if isinstance(other, timedelta):
            return self._key() == other._key()
        return NotImplemented

    def __ne__(self, other):
        if isinstance(other, timedelta):
            return self._key() != other._key()
        return NotImplemented

    def _comparable(self, other):
        return isinstance(other, timedelta)

    __hash__ = _Ordered.__hash__


timedelta.min = timedelta(-999999999)
timedelta.max = timedelta(999999999, 86399, 999999)
timedelta.resolution = timedelta(0, 0, 1)


class timezone:
    def __init__(self, offset, name=None):
        if not isinstance(offset, timedelta):
            raise TypeError("offset must be a timedelta")
        self._offset = offset
        self._name = name

    def utcoffset(self, dt=None):
        return self._offset

    def tzname(self, dt=None):
        if self._name is not None:
            return self._name
        if not self._offset:
            return "UTC"
        return "UTC" + _offset_text(self._offset)

    def dst(self, dt=None):
        return None

    def __repr__(self):
        if not self._offset and self._name is None:
            return "datetime.timezone.utc"
        if self._name is None:
            return "datetime.timezone(%r)" % (self._offset,)
        return "datetime.timezone(%r, %r)" % (self._offset, self._name)

    def __str__(self):
        return self.tzname(None)

    def __eq__(self, other):
        if isinstance(other, timezone):
            return self._offset == other._offset
        return NotImplemented

    def __ne__(self, other):
        if isinstance(other, timezone):
            return self._offset != other._offset
        return NotImplemented

    def __hash__(self):
        return hash(self._offset)


timezone.utc = timezone(timedelta(0))


def _fields_of(seconds):
    """(year, month, day, hour, minute, second) of seconds since 1970 (UTC)."""
    t = _time.gmtime(seconds)
    return t[0], t[1], t[2], t[3], t[4], t[5]


def _date_of_ordinal(n):
    t = _time.gmtime((n - _EPOCH_ORDINAL) * 86400)
    return t[0], t[1], t[2]


def _check_iso_date(s):
    if not isinstance(s, str):
        raise TypeError("fromisoformat: argument must be str")
    ok = len(s) >= 10 and s[4] == "-" and s[7] == "-"
    if ok:
        for k in (0, 1, 2, 3, 5, 6, 8, 9):
            if s[k] not in _DIGITS:
                ok = False
    if not ok:
        raise ValueError("Invalid isoformat string: %r" % (s,))
    return int(s[0:4]), int(s[5:7]), int(s[8:10])


def _parse_time(s):
    """(hour, minute, second, microsecond, tzinfo, where the text ended)."""
    n = len(s)
    if n < 2:
        raise ValueError("Invalid isoformat string")
    hour = int(s[0:2])
    minute = second = us = 0
    i = 2
    if n - i >= 3 and s[i] == ":":
        minute = int(s[i + 1:i + 3])
        i += 3
        if n - i >= 3 and s[i] == ":":
            second = int(s[i + 1:i + 3])
            i += 3
            if i < n and s[i] == ".":
                i += 1
                j = i
                while j < n and s[j] in _DIGITS:
                    j += 1
                us = int((s[i:j] + "000000")[:6])
                i = j
    tz = None
    if i < n and s[i] == "Z":
        tz = timezone.utc
        i += 1
    elif i < n and (s[i] == "+" or s[i] == "-"):
        sign = -1 if s[i] == "-" else 1
        parts = [int(s[i + 1:i + 3]), 0, 0]
        i += 3
        for k in (1, 2):
            if n - i >= 3 and s[i] == ":":
                parts[k] = int(s[i + 1:i + 3])
                i += 3
            else:
                break
        offset = timedelta(hours=sign * parts[0], minutes=sign * parts[1], seconds=sign * parts[2])
        tz = timezone(offset) if offset else timezone.utc
    return hour, minute, second, us, tz, i


class date(_Ordered):
    def __init__(self, year, month, day):
        _check_date(year, month, day)
        self._year = year
        self._month = month
        self._day = day

    @property
    def year(self):
        return self._year

    @property
    def month(self):
        return self._month

    @property
    def day(self):
        return self._day

    @classmethod
    def today(cls):
        y, m, d, _, _, _ = _fields_of(int(_time.time() // 1))
        return date(y, m, d)

    @classmethod
    def fromtimestamp(cls, ts):
        y, m, d, _, _, _ = _fields_of(ts)
        return date(y, m, d)

    @classmethod
    def fromordinal(cls, n):
        y, m, d = _date_of_ordinal(n)
        return cls(y, m, d)

    @classmethod
    def fromisoformat(cls, s):
        y, m, d = _check_iso_date(s)
        if len(s) != 10:
            raise ValueError("Invalid isoformat string: %r" % (s,))
        return date(y, m, d)

    def toordinal(self):
        return _days_from_civil(self._year, self._month, self._day) + _EPOCH_ORDINAL

    def replace(self, year=None, month=None, day=None):
        return date(self._year if year is None else year, self._month if month is None else month,
                    self._day if day is None else day)

    def weekday(self):
        return (self.toordinal() + 6) % 7

    def isoweekday(self):
        return self.weekday() + 1

    def timetuple(self):
        return _time.gmtime(_days_from_civil(self._year, self._month, self._day) * 86400)

    def isoformat(self):
        return _pad(self._year, 4) + "-" + _pad(self._month, 2) + "-" + _pad(self._day, 2)

    __str__ = isoformat

    def __repr__(self):
        return "datetime.date(%d, %d, %d)" % (self._year, self._month, self._day)

    def strftime(self, fmt):
        return _time.strftime(_wrap_strftime(self, fmt, 0, None), self.timetuple())

    def __format__(self, spec):
        if not spec:
            return str(self)
        return self.strftime(spec)

    def _key(self):
        return self.toordinal()

    def _comparable(self, other):
        # A date and a datetime are not ordered against each other.
        return isinstance(other, date) and isinstance(self, datetime) == isinstance(other, datetime)

    def __eq__(self, other):
        if isinstance(other, datetime):
            return False
        if isinstance(other, date):
            return self._key() == other._key()
        return NotImplemented

    def __ne__(self, other):
        eq = self.__eq__(other)
        return eq if eq is NotImplemented else not eq

    __hash__ = _Ordered.__hash__

    def __add__(self, other):
        if isinstance(other, timedelta):
            return date.fromordinal(self.toordinal() + other.days)
        return NotImplemented

    __radd__ = __add__

    def __sub__(self, other):
        if isinstance(other, timedelta):
            return date.fromordinal(self.toordinal() - other.days)
        if isinstance(other, date) and not isinstance(other, datetime):
            return timedelta(self.toordinal() - other.toordinal())
        return NotImplemented


date.min = date(1, 1, 1)
date.max = date(9999, 12, 31)
date.resolution = timedelta(1)


class _TimeFields:
    """The checked time-of-day fields shared by time and datetime."""

    def _set_time(self, hour, minute, second, microsecond, tzinfo):
        _check_time(hour, minute, second, microsecond)
        self._hour = hour
        self._minute = minute
        self._second = second
        self._microsecond = microsecond
        self._tzinfo = tzinfo

    @property
    def hour(self):
        return self._hour

    @property
    def minute(self):
        return self._minute

    @property
    def second(self):
        return self._second

    @property
    def microsecond(self):
        return self._microsecond

    @property
    def tzinfo(self):
        return self._tzinfo


class time(_TimeFields, _Ordered):
    def __init__(self, hour=0, minute=0, second=0, microsecond=0, tzinfo=None):
        self._set_time(hour, minute, second, microsecond, tzinfo)

    @classmethod
    def fromisoformat(cls, s):
        if not isinstance(s, str):
            raise TypeError("fromisoformat: argument must be str")
        h, mi, sec, us, tz, end = _parse_time(s)
        if end != len(s):
            raise ValueError("Invalid isoformat string: %r" % (s,))
        return time(h, mi, sec, us, tz)

    def replace(self, hour=None, minute=None, second=None, microsecond=None, tzinfo=True):
        return time(self._hour if hour is None else hour, self._minute if minute is None else minute,
                    self._second if second is None else second,
                    self._microsecond if microsecond is None else microsecond,
                    self._tzinfo if tzinfo is True else tzinfo)

    def utcoffset(self):
        return _zone_offset(self._tzinfo, None)

    def isoformat(self):
        text = _pad(self._hour, 2) + ":" + _pad(self._minute, 2) + ":" + _pad(self._second, 2)
        if self._microsecond:
            text += "." + _pad(self._microsecond, 6)
        offset = self.utcoffset()
        if offset is not None:
            text += _offset_text(offset)
        return text

    __str__ = isoformat

    def __repr__(self):
        text = "datetime.time(%d, %d" % (self._hour, self._minute)
        if self._second or self._microsecond:
            text += ", %d" % self._second
        if self._microsecond:
            text += ", %d" % self._microsecond
        if self._tzinfo is not None:
            text += ", tzinfo=%r" % (self._tzinfo,)
        return text + ")"

    def _key(self):
        return (self._hour, self._minute, self._second, self._microsecond)

    def __eq__(self, other):
        if isinstance(other, time):
            return self._key() == other._key() and self._tzinfo == other._tzinfo
        return NotImplemented

    def __ne__(self, other):
        eq = self.__eq__(other)
        return eq if eq is NotImplemented else not eq

    def _comparable(self, other):
        return isinstance(other, time)

    __hash__ = _Ordered.__hash__


time.min = time(0, 0)
time.max = time(23, 59, 59, 999999)
time.resolution = timedelta(0, 0, 1)


class datetime(date, _TimeFields):
    def __init__(self, year, month, day, hour=0, minute=0, second=0, microsecond=0, tzinfo=None):
        date.__init__(self, year, month, day)
        self._set_time(hour, minute, second, microsecond, tzinfo)

    @classmethod
    def fromtimestamp(cls, ts, tz=None):
        offset = _zone_offset(tz, None)
        total = ts + (offset.total_seconds() if offset is not None else 0)
        whole = int(total // 1)
        us = round((total - whole) * 1000000)
        if us >= 1000000:
            whole += 1
            us -= 1000000
        y, m, d, h, mi, s = _fields_of(whole)
        return datetime(y, m, d, h, mi, s, us, tz)

    @classmethod
    def now(cls, tz=None):
        return datetime.fromtimestamp(_time.time(), tz)

    @classmethod
    def utcnow(cls):
        return datetime.fromtimestamp(_time.time())

    @classmethod
    def today(cls):
        return datetime.fromtimestamp(_time.time())

    @classmethod
    def utcfromtimestamp(cls, ts):
        return datetime.fromtimestamp(ts)

    @classmethod
    def combine(cls, d, t, tzinfo=True):
        return datetime(d.year, d.month, d.day, t.hour, t.minute, t.second, t.microsecond,
                        t.tzinfo if tzinfo is True else tzinfo)

    @classmethod
    def fromisoformat(cls, s):
        y, m, d = _check_iso_date(s)
        if len(s) == 10:
            return datetime(y, m, d)
        rest = s[11:]
        if len(rest) < 2:
            raise ValueError("Invalid isoformat string: %r" % (s,))
        h, mi, sec, us, tz, end = _parse_time(rest)
        if end != len(rest):
            raise ValueError("Invalid isoformat string: %r" % (s,))
        return datetime(y, m, d, h, mi, sec, us, tz)

    def date(self):
        return date(self._year, self._month, self._day)

    def time(self):
        return time(self._hour, self._minute, self._second, self._microsecond)

    def timetz(self):
        return time(self._hour, self._minute, self._second, self._microsecond, self._tzinfo)

    def replace(self, year=None, month=None, day=None, hour=None, minute=None, second=None, microsecond=None,
                tzinfo=True):
        return datetime(self._year if year is None else year, self._month if month is None else month,
                        self._day if day is None else day, self._hour if hour is None else hour,
                        self._minute if minute is None else minute, self._second if second is None else second,
                        self._microsecond if microsecond is None else microsecond,
                        self._tzinfo if tzinfo is True else tzinfo)

    def utcoffset(self):
        return _zone_offset(self._tzinfo, self)

    def tzname(self):
        return None if self._tzinfo is None else self._tzinfo.tzname(self)

    def dst(self):
        return None if self._tzinfo is None else self._tzinfo.dst(self)

    def _wall_seconds(self):
        days = _days_from_civil(self._year, self._month, self._day)
        return days * 86400 + self._hour * 3600 + self._minute * 60 + self._second

    def _offset_us(self):
        offset = self.utcoffset()
        return 0 if offset is None else offset._total_us()

    def _key(self):
        """The instant: microseconds since 1970 in UTC (a naive one read as UTC)."""
        return self._wall_seconds() * 1000000 + self._microsecond - self._offset_us()

    @staticmethod
    def _at(instant, tz, offset_us):
        seconds, us = divmod(instant + offset_us, 1000000)
        y, m, d, h, mi, s = _fields_of(seconds)
        return datetime(y, m, d, h, mi, s, us, tz)

    def timestamp(self):
        return self._key() / 1000000

    def timetuple(self):
        return _time.gmtime(self._wall_seconds())

    def astimezone(self, tz=None):
        if tz is None:
            tz = timezone.utc
        if self._tzinfo is None:
            return self.replace(tzinfo=tz)
        # From the instant in whole microseconds: a float timestamp would
        # lose them for far-off years.
        offset = tz.utcoffset(None)
        return datetime._at(self._key(), tz, 0 if offset is None else offset._total_us())

    def isoformat(self, sep="T"):
        return date.isoformat(self) + sep + self.timetz().isoformat()

    def __str__(self):
        return self.isoformat(" ")

    def __repr__(self):
        text = "datetime.datetime(%d, %d, %d, %d, %d" % (self._year, self._month, self._day, self._hour,
                                                         self._minute)
        if self._second or self._microsecond:
            text += ", %d" % self._second
        if self._microsecond:
            text += ", %d" % self._microsecond
        if self._tzinfo is not None:
            text += ", tzinfo=%r" % (self._tzinfo,)
        return text + ")"

    def strftime(self, fmt):
        return _time.strftime(_wrap_strftime(self, fmt, self._microsecond, self._tzinfo), self.timetuple())

    def __eq__(self, other):
        if not isinstance(other, datetime):
            return False
        if (self._tzinfo is None) != (other._tzinfo is None):
            return False
        return self._key() == other._key()

    def __ne__(self, other):
        return not self.__eq__(other)

    def __hash__(self):
        return hash(self._key())

    def __add__(self, other):
        if isinstance(other, timedelta):
            return datetime._at(self._key() + other._total_us(), self._tzinfo, self._offset_us())
        return NotImplemented

    __radd__ = __add__

    def __sub__(self, other):
        if isinstance(other, timedelta):
            return datetime._at(self._key() - other._total_us(), self._tzinfo, self._offset_us())
        if isinstance(other, datetime):
            return timedelta(0, 0, self._key() - other._key())
        return NotImplemented


datetime.min = datetime(1, 1, 1)
datetime.max = datetime(9999, 12, 31, 23, 59, 59, 999999)
datetime.resolution = timedelta(0, 0, 1)
