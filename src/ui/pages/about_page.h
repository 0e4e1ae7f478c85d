// The about page: name, version, developer, the feedback address (a click copies it) and the
// list of features.
#pragma once

#include <string>
#include <string_view>

#include "ui/pages/page.h"

namespace ardyx {

// The feedback address: the text of the about page's address label and what a click on it
// copies to the clipboard.
inline constexpr std::string_view FEEDBACK_EMAIL = "feedback@ardyx.example";

// Threading: UI thread only.
class AboutPage {
 public:
  explicit AboutPage(PageContext& ctx);

  void copy_email();

  PageFrame page;
  std::string card;
  std::string email_label;

 private:
  // Places the contact and features cards side by side or one above the other.
  void arrange(bool side_by_side);

  PageContext& ctx_;
  bool arranged_ = false;
  bool side_by_side_ = true;
  long long side_by_side_width_ = 0;
  double side_by_side_scale_ = 1.0;  // ui_scale() when side_by_side_width_ was measured
};

}  // namespace ardyx
