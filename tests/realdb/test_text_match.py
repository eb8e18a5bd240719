"""Substring lookups (contains, starts with, ends with, and their
case-insensitive forms) match the searched text literally on both dialects:
"%", "_", "\\", "*", "?" and "[" are characters, never wildcards, whether the
text is a column or a string inside a JSON column."""

import pytest

from orvane_core.common.schema import DictType, ScalarType
from realdb_support import C, F, J, L, Q, V, fields, ids, insert, prop, table, where

WORDS = [
    "100%", "1000", "50%_off", "a_b", "axb", "A_B", "back\\slash", "backslash", "star*", "stars",
    "STAR*", "what?", "whatx", "[x]", "x]", "%lead", "_lead", "\\lead", "*lead", "?lead", "[lead",
    "lead", "trail%", "trail_", "trail\\", "trail*", "trail?", "trail[", "trail", "plain",
]
SEARCHES = ["%", "_", "\\", "*", "?", "[", "0%", "a_b", "k\\s", "r*", "t?", "[x", "AR*", "Lead"]

MATCHES = {
    L.CONTAINS: lambda word, s: s in word,
    L.STARTSWITH: lambda word, s: word.startswith(s),
    L.ENDSWITH: lambda word, s: word.endswith(s),
    L.ICONTAINS: lambda word, s: s.lower() in word.lower(),
    L.ISTARTSWITH: lambda word, s: word.lower().startswith(s.lower()),
    L.IENDSWITH: lambda word, s: word.lower().endswith(s.lower()),
}


@pytest.fixture
def words(db):
    db.schema(table("words", [prop("id", ScalarType.INTEGER), prop("w", ScalarType.TEXT),
                              prop("data", DictType())]))
    db.mutate(insert("words", *[{"id": i, "w": w, "data": J({"w": w})} for i, w in enumerate(WORDS)]))
    return db


@pytest.mark.parametrize("where_text", ["column", "json"])
@pytest.mark.parametrize("lookup", list(MATCHES), ids=lambda lookup: lookup.value.lower())
def test_substring_lookups_match_literally(words, lookup, where_text):
    text = F("w") if where_text == "column" else F("data.w")
    for search in SEARCHES:
        found = ids(words.query(Q("words", only=fields("id"), where=where(C(text, lookup, V(search))))))
        expected = [i for i, word in enumerate(WORDS) if MATCHES[lookup](word, search)]
        assert found == expected, (search, [WORDS[i] for i in found])


@pytest.mark.parametrize("lookup", [L.CONTAINS, L.ICONTAINS], ids=["contains", "icontains"])
def test_negated_substring_lookup(words, lookup):
    found = ids(words.query(Q("words", only=fields("id"),
                              where=where(C(F("w"), lookup, V("%"), negate=True)))))
    assert found == [i for i, word in enumerate(WORDS) if "%" not in word]
