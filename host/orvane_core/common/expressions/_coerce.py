"""Conversions of Python constants to the text forms the generator binds."""

from datetime import datetime, timezone


def canonical_utc_datetime_text(dt: datetime) -> str:
    """The instant as ISO 8601 text in UTC with a "+00:00" offset, e.g.
    "2024-01-02T03:04:05.000006+00:00" (microseconds only when non-zero).

    Aware datetimes are converted to UTC; naive datetimes are taken to be in
    UTC already, so the result never depends on the machine's time zone.
    """
    if dt.tzinfo is None or dt.utcoffset() is None:
        dt = dt.replace(tzinfo=timezone.utc)
    else:
        dt = dt.astimezone(timezone.utc)
    return dt.isoformat()
