#pragma once

#include <string>
#include <string_view>

namespace recorder_core::detail {

// A text as a quoted, escaped literal, as the debug forms of the error types show it.
std::string quoted(std::string_view text);

// "Name(payload)", or with the payload on its own indented line in the alternate form.
std::string debug_tuple(std::string_view name, std::string_view payload, bool alternate);

}  // namespace recorder_core::detail
