#pragma once
// Dialect-neutral helpers shared by the renderers.

#include <string>
#include <string_view>

namespace kestro {

// Escapes a text for a LIKE pattern whose escape character is backslash:
// "\" becomes "\\", "%" becomes "\%", "_" becomes "\_".
std::string escape_like_value(std::string_view text);

}  // namespace kestro
