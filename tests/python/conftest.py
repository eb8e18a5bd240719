import pytest

import _sql_core


@pytest.fixture(params=["postgresql", "sqlite"])
def generator(request):
    """A generator of each dialect, with its default param_style."""
    return _sql_core.SqlGenerator(request.param)
