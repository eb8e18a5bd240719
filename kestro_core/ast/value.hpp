#pragma once
// Value: the one constant type of the statement tree and of the parameter
// list. The alternative index is the kind number renderers switch on.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kestro {

struct IntervalValue {
    std::int32_t years = 0;
    std::int32_t months = 0;
    std::int64_t days = 0;
    std::int64_t seconds = 0;
    std::int64_t microseconds = 0;
    friend bool operator==(const IntervalValue&, const IntervalValue&) = default;
};

struct Value {
    struct Null {
        friend bool operator==(Null, Null) { return true; }
    };
    struct Bool { bool v; friend bool operator==(const Bool&, const Bool&) = default; };
    struct Int { std::int64_t v; friend bool operator==(const Int&, const Int&) = default; };
    struct BigInt { std::int64_t v; friend bool operator==(const BigInt&, const BigInt&) = default; };
    struct Float { double v; friend bool operator==(const Float&, const Float&) = default; };
    // Text-carrying kinds: the text goes to the database exactly as stored.
    struct Text { std::string v; friend bool operator==(const Text&, const Text&) = default; };
    struct Bytes {
        std::vector<std::uint8_t> v;
        friend bool operator==(const Bytes&, const Bytes&) = default;
    };
    struct Date { std::string v; friend bool operator==(const Date&, const Date&) = default; };
    struct Timestamp {
        std::string v;
        friend bool operator==(const Timestamp&, const Timestamp&) = default;
    };
    struct Time { std::string v; friend bool operator==(const Time&, const Time&) = default; };
    struct Decimal {
        std::string v;
        friend bool operator==(const Decimal&, const Decimal&) = default;
    };
    struct Uuid { std::string v; friend bool operator==(const Uuid&, const Uuid&) = default; };
    // JSON kinds hold the document already serialised.
    struct Json { std::string v; friend bool operator==(const Json&, const Json&) = default; };
    struct Jsonb { std::string v; friend bool operator==(const Jsonb&, const Jsonb&) = default; };
    struct Inet { std::string v; friend bool operator==(const Inet&, const Inet&) = default; };
    struct Array {
        std::vector<Value> v;
        friend bool operator==(const Array&, const Array&) = default;
    };
    struct Vector {
        std::vector<float> v;
        friend bool operator==(const Vector&, const Vector&) = default;
    };
    using Interval = IntervalValue;

    using Kind = std::variant<Null, Bool, Int, BigInt, Float, Text, Bytes, Date, Timestamp, Time,
                              Decimal, Uuid, Json, Jsonb, Inet, Array, Vector, Interval>;
    Kind kind;
    // A note for the layer that builds the tree about where the value came
    // from (0: none). Copies keep it and values made anew start without it,
    // so a value that still carries it has not been changed since it was
    // read. It takes no part in comparisons.
    std::uint32_t source = 0;

    Value() : kind(Null{}) {}
    template <class K, class = std::enable_if_t<std::is_constructible_v<Kind, K&&> &&
                                                !std::is_same_v<std::decay_t<K>, Value>>>
    Value(K&& k) : kind(std::forward<K>(k)) {}

    std::size_t index() const { return kind.index(); }
    template <class K> bool is() const { return std::holds_alternative<K>(kind); }
    template <class K> const K* get_if() const { return std::get_if<K>(&kind); }
    template <class K> K* get_if() { return std::get_if<K>(&kind); }

    friend bool operator==(const Value& a, const Value& b) { return a.kind == b.kind; }
};

}  // namespace kestro
