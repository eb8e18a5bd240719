"""Value classes handed to and returned by the SQL generator."""

from orvane_core.common.data_models.json_value import JsonValue
from orvane_core.common.data_models.vector import Vector

__all__ = ["JsonValue", "Vector"]
