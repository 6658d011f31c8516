"""Dates and times as x: numpy datetime64, pandas timestamps and datetime
objects become days since 1970-01-01 when every one is a date, else seconds
since 1970-01-01T00:00:00 UTC; the fit is that of those numbers, bit for
bit, and the spline (and its saved model) takes dates again."""
import datetime
import pickle

import numpy as np
import pytest

import kavor

from conftest import same_bits

UTC = datetime.timezone.utc
START = datetime.datetime(2021, 12, 30, tzinfo=UTC)


def wave(n):
    return np.sin(np.arange(n) / 4.0) + 0.1 * np.cos(np.arange(n) * 7.0)


def seconds_of(moments):
    """Seconds since the epoch from the standard library's clock."""
    return np.array([m.timestamp() for m in moments])


DAILY = [START + datetime.timedelta(days=3 * i) for i in range(30)]
HOURLY = [START + datetime.timedelta(hours=5 * i, seconds=i) for i in range(30)]

# x as given, and the numbers and unit it must become.
CASES = [
    ("datetime64_days", np.array([m.date() for m in DAILY], "datetime64[D]"),
     seconds_of(DAILY) / 86400.0, "days"),
    ("datetime64_seconds_at_midnight",
     np.array([m.replace(tzinfo=None) for m in DAILY], "datetime64[s]"),
     seconds_of(DAILY) / 86400.0, "days"),
    ("datetime64_ns_times",
     np.array([m.replace(tzinfo=None) for m in HOURLY], "datetime64[ns]"),
     seconds_of(HOURLY), "seconds"),
    ("aware_datetimes", np.array(
        [m.astimezone(datetime.timezone(datetime.timedelta(hours=-5)))
         for m in HOURLY], dtype=object),
     seconds_of(HOURLY), "seconds"),
    ("dates", [m.date() for m in DAILY], seconds_of(DAILY) / 86400.0, "days"),
]


@pytest.mark.parametrize("name,x,numbers,units", CASES,
                         ids=[c[0] for c in CASES])
def test_dates_fit_as_their_numbers(name, x, numbers, units):
    y = wave(len(numbers))
    s = kavor.fit(x, y)
    ref = kavor.fit(numbers, y)
    assert s.x_units == units and ref.x_units == "number"
    assert same_bits(s.x_min, numbers[0]) and same_bits(s.x_max, numbers[-1])
    assert same_bits(s.coefficients, ref.coefficients)
    assert same_bits(s.fitted, ref.fitted)
    # Evaluated at dates or at the numbers they stand for: the same.
    at = np.asarray(x)[[0, 5, 11]]
    assert same_bits(s(at), ref(numbers[[0, 5, 11]]))
    assert same_bits(s(at, nu=1), ref(numbers[[0, 5, 11]], nu=1))
    assert same_bits(s.standard_error(at), ref.standard_error(numbers[[0, 5, 11]]))
    # The saved model and a pickle keep the unit.
    for back in (kavor.SmoothingSpline.from_json(s.to_json()),
                 pickle.loads(pickle.dumps(s))):
        assert back.x_units == units
        assert same_bits(back(at), s(at))


def test_a_time_on_a_daily_spline_is_a_fraction_of_a_day():
    x = np.array([m.date() for m in DAILY], "datetime64[D]")
    s = kavor.fit(x, wave(x.size))
    noon = x[4] + np.timedelta64(12, "h")
    assert same_bits(s(noon), s(float(x[4].astype(np.int64)) + 0.5))


def test_pandas_timestamps():
    pd = pytest.importorskip("pandas")
    t = pd.date_range("2022-03-26", periods=48, freq="h", tz="Europe/Paris")
    y = wave(t.size)
    want = np.array([ts.timestamp() for ts in t])
    for x in (pd.Series(t), t, t.tz_convert("UTC").tz_localize(None)):
        s = kavor.fit(x, y)
        assert s.x_units == "seconds"
        assert same_bits(s.coefficients, kavor.fit(want, y).coefficients)
    days = pd.Series(pd.date_range("2022-01-01", periods=40, freq="D"))
    assert kavor.fit(days, wave(40)).x_units == "days"


def test_not_a_time_is_a_missing_value():
    x = np.array([m.date() for m in DAILY], "datetime64[D]")
    x[7] = np.datetime64("NaT")
    y = wave(x.size)
    with pytest.raises(kavor.Error, match=r"x\[7\]"):
        kavor.fit(x, y)
    s = kavor.fit(x, y, na="skip")
    assert s.skipped.tolist() == [7] and s.x_units == "days"


def test_numbers_and_dates_do_not_mix():
    s = kavor.fit(np.arange(20.0), wave(20))
    with pytest.raises(TypeError, match="fitted to numbers"):
        s(np.datetime64("2022-01-01"))
    fits = kavor.fit_batch([(np.array(DAILY, dtype=object), wave(30)),
                            (np.arange(30.0), wave(30))])
    assert [f.x_units for f in fits] == ["days", "number"]
