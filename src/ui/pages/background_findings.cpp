/*
 * Builds a heading and threat table once, unpacked, and lets the first added finding put them on
 * the page. Whether the list is visible is asked of Tk each time instead of being kept in a flag.
 */
#include "ui/pages/background_findings.h"

namespace ardyx {

BackgroundFindings::BackgroundFindings(PageContext& ctx, PageFrame& page, std::string after)
    : box(page.body + ".background"),
      heading(box + ".heading"),
      table(ctx.tk, box + ".table"),
      actions(ctx, page, table, ".background_menu", true),
      ctx_(ctx),
      page_(page),
      after_(std::move(after)) {
  tk::Interp& tk = ctx_.tk;
  tk.call({"frame", box, "-bg", ctx_.colors.bg});
  tk.call({"label", heading, "-text", "实时防护发现的威胁", "-font", ui_font(14, true), "-fg",
           ctx_.colors.danger, "-bg", ctx_.colors.bg, "-anchor", "w"});
  tk.call({"pack", heading, "-fill", "x", "-pady", px2(0, 4)});
  table.create(page_, ctx_.colors, 4, 380, 230);
  tk.call({"pack", table.frame, "-fill", "both", "-expand", 1});
  actions.create();
}

// Tk names no geometry manager for a widget that is not packed, so an empty answer means hidden.
bool BackgroundFindings::shown() const { return !ctx_.tk.call({"winfo", "manager", box}).empty(); }

void BackgroundFindings::add(const ThreatInfo& threat) {
  for (const auto& [item, row] : table.records()) {
    // Path and digest must both match: a listed file whose content has changed gets a second row.
    if (row.path == threat.path && row.md5 == threat.md5) return;
  }
  table.add(threat);
  if (!shown()) {
    tk::Words pack = {"pack", box, "-fill", "both", "-expand", 1, "-pady", px(10)};
    // Tk rejects -after with a widget that does not exist; the list then goes last in the body.
    if (!after_.empty() && ctx_.tk.call_bool({"winfo", "exists", after_})) {
      pack.push_back("-after");
      pack.push_back(after_);
    }
    ctx_.tk.call(pack);
    page_.relayout();
  }
}

}  // namespace ardyx
