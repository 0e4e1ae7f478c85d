#include "ui/pages/about_page.h"

#include <cmath>

#include "ui/symbol_text.h"

namespace ardyx {

using tk::Word;

namespace {

// Each entry becomes one label, .f1 to .f10, in this order.
const char* const kFeatures[] = {
    "• 快速扫描 - 扫描系统核心关键目录（极速）",
    "• 自定义扫描 - 扫描指定文件或目录",
    "• 全盘扫描 - 全面扫描所有磁盘",
    "• GPU加速扫描 - 并行计算大幅提升速度",
    "• 实时监控 - 持续保护系统安全",
    "• 隔离沙盒 - 安全隔离危险文件",
    "• MD5检测 + 启发式分析（极低误报）",
    "• 多线程扫描 - 速度提升3-5倍",
    "• 白名单缓存 - 避免重复扫描",
    "• 系统文件白名单增强 - 彻底杜绝误报",
};

}  // namespace

AboutPage::AboutPage(PageContext& ctx) : page(ctx, "about"), ctx_(ctx) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  page.title("关于");

  // Packed without -fill, the card keeps its natural size and stays centred.
  card = page.body + ".card";
  tk.call({"frame", card, "-bg", colors.card, "-highlightthickness", px(1), "-highlightbackground",
           colors.border, "-highlightcolor", colors.border, "-padx", px(30), "-pady", px(20)});
  tk.call({"pack", card, "-pady", px(15)});
  tk.call(joined({"label", card + ".icon", "-font", icon_font(64), "-bg", colors.card},
                 symbol_text(tk, "\U0001F6E1\uFE0F", icon_font(64))));
  tk.call({"pack", card + ".icon"});
  tk.call({"label", card + ".name", "-text", "Ardyx安全卫士", "-font", ui_font(28, true), "-fg",
           colors.accent, "-bg", colors.card});
  tk.call({"pack", card + ".name", "-pady", px(8)});
  tk.call({"label", card + ".version", "-text", "版本: v5.2duvi", "-font", ui_font(14), "-fg",
           colors.text, "-bg", colors.card});
  tk.call({"pack", card + ".version"});
  tk.call({"label", card + ".developer", "-text", "开发者: norvek", "-font", ui_font(12), "-fg",
           colors.text_dim, "-bg", colors.card});
  tk.call({"pack", card + ".developer", "-pady", px(10)});

  const std::string contact = card + ".contact";
  tk.call({"frame", contact, "-bg", colors.sidebar, "-padx", px(20), "-pady", px(20)});
  tk.call(joined({"label", contact + ".heading", "-font", ui_font(12), "-fg", colors.text, "-bg",
                  colors.sidebar},
                 symbol_text(tk, "\U0001F4E7 问题反馈邮箱:", ui_font(12))));
  tk.call({"pack", contact + ".heading"});
  email_label = contact + ".email";
  // The address is a control for the keyboard too: Tab reaches it, its focus ring shows, and
  // Return, keypad Enter or Space copy it as a click does.
  tk.call(joined({"label", email_label, "-text", FEEDBACK_EMAIL, "-font", ui_font(14, true), "-fg",
                  colors.accent, "-bg", colors.sidebar, "-cursor", "hand2", "-takefocus", 1},
                 focus_ring(colors, colors.sidebar)));
  tk.call({"pack", email_label});
  page.bind(email_label, "<Button-1>", [this] { copy_email(); });
  for (const char* key : {"<Return>", "<KP_Enter>", "<space>"}) {
    page.bind(email_label, key, [this] { copy_email(); });
  }
  tk.call({"label", contact + ".hint", "-text", "（点击复制邮箱地址）", "-font", ui_font(9), "-fg",
           colors.text_dim, "-bg", colors.sidebar});
  tk.call({"pack", contact + ".hint"});

  const std::string features = card + ".features";
  tk.call({"frame", features, "-bg", colors.sidebar, "-padx", px(20), "-pady", px(15)});
  tk.call(joined({"label", features + ".heading", "-font", ui_font(14, true), "-fg", colors.text,
                  "-bg", colors.sidebar},
                 symbol_text(tk, "\u2728 功能特点", ui_font(14, true))));
  tk.call({"pack", features + ".heading"});
  int n = 0;
  for (const char* feature : kFeatures) {
    const std::string line = features + ".f" + std::to_string(++n);
    tk.call({"label", line, "-text", feature, "-font", ui_font(10), "-fg", colors.text_dim, "-bg",
             colors.sidebar});
    tk.call({"pack", line, "-anchor", "w", "-pady", px(1)});
  }
  arrange(true);
  // The two cards sit side by side where the page is wide enough, one above the other where it
  // is not (the page then scrolls): stacked, the card is taller than the window's default size.
  tk.call({"bind", page.frame, "<Configure>", page.callback([this] {
             const long long room = ctx_.tk.call_int({"winfo", "width", page.frame});
             // Measured at one scale; a window laid out again at another scales it with the rest.
             const long long wanted = std::llround(static_cast<double>(side_by_side_width_) *
                                                   ui_scale() / side_by_side_scale_);
             arrange(room <= 1 || room >= wanted);
           })});
}

void AboutPage::arrange(bool side_by_side) {
  if (side_by_side == side_by_side_ && arranged_) return;
  arranged_ = true;
  side_by_side_ = side_by_side;
  tk::Interp& tk = ctx_.tk;
  const std::string contact = card + ".contact";
  const std::string features = card + ".features";
  if (side_by_side) {
    tk.call({"pack", contact, "-side", "left", "-anchor", "n", "-padx", px2(0, 8), "-pady",
             px2(15, 0)});
    tk.call({"pack", features, "-side", "left", "-anchor", "n", "-padx", px2(8, 0), "-pady",
             px2(15, 0)});
    if (side_by_side_width_ == 0) {
      // The card's width with the two side by side, plus the page's scrollbar: the width below
      // which they go one above the other.
      tk.call({"update", "idletasks"});
      side_by_side_width_ = tk.call_int({"winfo", "reqwidth", card}) + px(20);
      side_by_side_scale_ = ui_scale();
    }
  } else {
    tk.call({"pack", contact, "-side", "top", "-padx", 0, "-pady", px2(15, 0)});
    tk.call({"pack", features, "-side", "top", "-padx", 0, "-pady", px2(15, 0)});
  }
  page.relayout();
}

void AboutPage::copy_email() {
  // Append adds to what the clipboard already holds from this application, so it is cleared first.
  ctx_.tk.call({"clipboard", "clear"});
  ctx_.tk.call({"clipboard", "append", "--", FEEDBACK_EMAIL});
  ctx_.log("邮箱地址已复制到剪贴板", "info");
  ctx_.tk.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "提示", "-message",
                "邮箱地址已复制到剪贴板"});
}

}  // namespace ardyx
