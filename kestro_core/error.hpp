#pragma once
// The one error type of the rendering layer.

#include <expected>
#include <string>
#include <string_view>

namespace kestro {

struct RenderError {
    enum class Kind { Unsupported, Other };

    Kind kind = Kind::Other;
    std::string feature;  // set for Unsupported only
    std::string message;

    // A construct the renderer cannot express: `feature` names it in the
    // tree's vocabulary, `message` is a sentence for the user.
    static RenderError unsupported(std::string_view feature, std::string_view message) {
        return RenderError{Kind::Unsupported, std::string(feature), std::string(message)};
    }
    static RenderError other(std::string_view message) {
        return RenderError{Kind::Other, std::string(), std::string(message)};
    }

    // "feature: message" for Unsupported (the separator is kept even when the
    // message is empty), the message alone for Other.
    std::string text() const {
        if (kind == Kind::Other) return message;
        std::string out;
        out.reserve(feature.size() + 2 + message.size());
        out.append(feature).append(": ").append(message);
        return out;
    }

    friend bool operator==(const RenderError&, const RenderError&) = default;
};

template <class T = void>
using RenderResult = std::expected<T, RenderError>;

// Shorthand for returning a failure from a function that yields RenderResult<T>.
inline std::unexpected<RenderError> fail(RenderError e) { return std::unexpected(std::move(e)); }

}  // namespace kestro
