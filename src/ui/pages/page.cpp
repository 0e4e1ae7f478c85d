/*
 * Builds the scrollable frame that holds a page's widgets, along with a message box and a table
 * scrollbar helper that pages share. The page's widgets sit in a body frame embedded as a window
 * item in a canvas, since a plain Tk frame cannot scroll. Resizing the canvas fits the body at
 * once, while a change of content asks for a fit through relayout(), which runs when Tk is idle.
 * The fit decides whether the scrollbar is shown, and scroll() and see() do nothing while it is
 * hidden.
 */
#include "ui/pages/page.h"

#include "ui/symbol_text.h"

#include <algorithm>

namespace ardyx {

void pack_with_scrollbar(tk::Interp& tk, const std::string& tree, const std::string& scrollbar) {
  tk.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command",
           tk::Word::list({tree, "yview"})});
  tk.call({tree, "configure", "-yscrollcommand", tk::Word::list({scrollbar, "set"})});
  tk.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
  tk.call({"pack", tree, "-side", "left", "-fill", "both", "-expand", 1});
}

namespace {
int quiet_messages = 0;  // QuietMessages alive; UI thread only
}  // namespace

// A count rather than a flag, so that lifetimes may overlap: with two alive, ending one leaves 1
// and boxes stay suppressed.
QuietMessages::QuietMessages() { ++quiet_messages; }
QuietMessages::~QuietMessages() { --quiet_messages; }

void show_message(tk::Interp& tk, const char* icon, const char* title, const std::string& text) {
  if (quiet_messages > 0) return;
  tk.call({"tk_messageBox", "-icon", icon, "-type", "ok", "-title", title, "-message",
           drawable_text(tk, text)});
}

using tk::Word;

PageFrame::PageFrame(PageContext& ctx, std::string_view key_name)
    : key(key_name),
      frame(ctx.content + "." + std::string(key_name)),
      body(frame + ".view.body"),
      ctx_(ctx),
      view_(frame + ".view"),
      scrollbar_(frame + ".scroll") {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  tk.call({"frame", frame, "-bg", colors.bg});
  // Asking for only 1 by 1 pixel keeps the canvas from imposing its default size; packing
  // stretches it over the page.
  tk.call({"canvas", view_, "-bg", colors.bg, "-highlightthickness", 0, "-bd", 0, "-width", 1,
           "-height", 1});
  tk.call({"ttk::scrollbar", scrollbar_, "-orient", "vertical", "-command",
           Word::list({view_, "yview"})});
  tk.call({view_, "configure", "-yscrollcommand", Word::list({scrollbar_, "set"})});
  tk.call({"pack", view_, "-side", "left", "-fill", "both", "-expand", 1});
  tk.call({"frame", body, "-bg", colors.bg});
  tk.call({view_, "create", "window", 0, 0, "-anchor", "nw", "-window", body, "-tags", "body"});
  fit_command_ = callback([this] { fit(); });
  // The id is cleared first, so that a relayout() made while the idle work runs schedules a fit of
  // its own.
  idle_fit_command_ = callback([this] {
    pending_fit_.clear();
    // The packer passes a changed size up one frame per idle round: a label that grew inside
    // a card has changed the body's requested height only once every round has run.
    ctx_.tk.call({"update", "idletasks"});
    fit();
  });
  tk.call({"bind", view_, "<Configure>", fit_command_});
}

void PageFrame::title(const std::string& text) {
  ctx_.tk.call({"label", body + ".title", "-text", text, "-font", ui_font(32, true), "-fg",
                ctx_.colors.text, "-bg", ctx_.colors.bg});
  ctx_.tk.call({"pack", body + ".title", "-anchor", "w"});
}

void PageFrame::subtitle(const std::string& text, int above, int below) {
  ctx_.tk.call({"label", body + ".subtitle", "-text", text, "-font", ui_font(12), "-fg",
                ctx_.colors.text_dim, "-bg", ctx_.colors.bg});
  ctx_.tk.call({"pack", body + ".subtitle", "-anchor", "w", "-pady", px2(above, below)});
}

PageFrame::~PageFrame() {
  // A fit still pending would name a command that is gone.
  if (!pending_fit_.empty()) ctx_.tk.try_call({"after", "cancel", pending_fit_});
}

void PageFrame::relayout() {
  // A stored id means a fit is already due, so several calls in a row share one fit.
  if (pending_fit_.empty()) pending_fit_ = ctx_.tk.call({"after", "idle", idle_fit_command_});
}

void PageFrame::scroll(int units) {
  if (scrollbar_shown_) ctx_.tk.call({view_, "yview", "scroll", units, "units"});
}

void PageFrame::see(const std::string& widget) {
  if (!scrollbar_shown_) return;
  tk::Interp& tk = ctx_.tk;
  const long long body_height = tk.call_int({"winfo", "height", body});
  const long long view_height = tk.call_int({"winfo", "height", view_});
  // Tk reports a size of 1 for a window that has not been laid out yet.
  if (body_height <= 1 || view_height <= 1) return;
  const long long top =
      tk.call_int({"winfo", "rooty", widget}) - tk.call_int({"winfo", "rooty", body});
  const long long bottom = top + tk.call_int({"winfo", "height", widget});
  const auto shown_top = static_cast<long long>(tk.call_double({view_, "canvasy", 0}));
  long long wanted = shown_top;
  // With 400 pixels in view from 100, a widget from 450 to 550 gives 550 - 400 = 150. The top is
  // checked last, so it wins for a widget taller than the view.
  if (bottom > shown_top + view_height) wanted = bottom - view_height;
  if (top < wanted) wanted = top;
  if (wanted == shown_top) return;
  tk.call(
      {view_, "yview", "moveto", static_cast<double>(wanted) / static_cast<double>(body_height)});
}

void PageFrame::fit() {
  tk::Interp& tk = ctx_.tk;
  const long long width = tk.call_int({"winfo", "width", view_});
  const long long height = tk.call_int({"winfo", "height", view_});
  const long long wanted = tk.call_int({"winfo", "reqheight", body});
  // A view of 600 with content asking for 450 gives a body of 600; content asking for 900 gives
  // 900 and a scrollbar.
  const long long body_height = std::max(height, wanted);
  tk.call({view_, "itemconfigure", "body", "-width", width, "-height", body_height});
  tk.call({view_, "configure", "-scrollregion", Word::list({0, 0, width, body_height})});
  const bool needed = wanted > height && height > 1;
  if (needed != scrollbar_shown_) {
    scrollbar_shown_ = needed;
    if (needed) {
      // Packed before the view, which would otherwise take all the room. The narrower view then
      // gets a <Configure>, which fits the body to the new width.
      tk.call({"pack", scrollbar_, "-side", "right", "-fill", "y", "-before", view_});
    } else {
      tk.call({"pack", "forget", scrollbar_});
      // Back to the top, since an offset left over could not be scrolled away once the scrollbar
      // is hidden.
      tk.call({view_, "yview", "moveto", 0});
    }
  }
}

}  // namespace ardyx
