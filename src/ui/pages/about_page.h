// Settings of the about page.
#pragma once

#include <string_view>

namespace ardyx {

// The feedback address: the text of the about page's address label and what a click on it
// copies to the clipboard.
inline constexpr std::string_view FEEDBACK_EMAIL = "feedback@ardyx.example";

}  // namespace ardyx
