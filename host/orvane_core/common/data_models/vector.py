"""An embedding vector bound as a parameter."""

from dataclasses import dataclass, field


@dataclass
class Vector:
    """The components of an embedding, as ints or floats."""

    values: list = field(default_factory=list)
