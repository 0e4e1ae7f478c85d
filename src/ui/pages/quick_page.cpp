#include "ui/pages/quick_page.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "ui/pages/path_text.h"
#include "ui/symbol_text.h"

namespace ardyx {

using tk::Word;

namespace {

// The result card names at most this many threats.
constexpr std::size_t kListedThreats = 5;

const ScanPageSetup kQuickSetup = {
    .key = "quick",
    .title = "快速扫描",
    .subtitle = "扫描系统核心关键目录，极速发现威胁",
    .subtitle_below = 15,
    .gpu_description = "利用GPU并行计算加速扫描，显著提升大文件处理速度",
    .gpu_space_below = 12,
    .gpu_inner_row = false,
    .scanning_text = "正在扫描",
    .name = "快速扫描",
};

}  // namespace

QuickPage::QuickPage(PageContext& ctx, bool& scanning, const ScanPage::ProgressObserver& observer)
    : page(ctx, kQuickSetup.key),
      scan(ctx, page, kQuickSetup, scanning, observer),
      findings(ctx.tk, page.body + ".findings"),
      actions(ctx, page, findings, ".quick_menu", true),
      ctx_(ctx) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;

  const std::string centre = page.body + ".centre";
  tk.call({"frame", centre, "-bg", colors.bg});
  tk.call({"pack", centre, "-expand", 1});
  canvas = centre + ".canvas";
  // The canvas takes the keyboard focus like a button: Tab reaches it, Return, keypad Enter and
  // Space start the scan, and a focus circle outside the ring shows where the keyboard is. The
  // circle is in the focus ring's colour on the page background, apart from the green ring.
  tk.call({"canvas", canvas, "-width", px(220), "-height", px(220), "-bg", colors.bg,
           "-highlightthickness", 0, "-takefocus", 1});
  tk.call({"pack", canvas});
  scan.start_control = canvas;
  disc_focus =
      tk.call({canvas, "create", "oval", px(3), px(3), px(217), px(217), "-outline",
               focus_ring_colour(colors), "-width", px(2), "-state", "hidden", "-tags", "focus"});
  tk.call({canvas, "create", "oval", px(10), px(10), px(210), px(210), "-outline", colors.accent,
           "-width", px(3), "-tags", "ring"});
  disc = tk.call({canvas, "create", "oval", px(25), px(25), px(195), px(195), "-fill",
                  colors.accent, "-outline", "", "-tags", "btn"});
  disc_label = tk.call({canvas, "create", "text", px(110), px(110), "-text", "开始扫描", "-font",
                        ui_font(20, true), "-fill", "white"});
  // Only the disc and its label start a scan; the ring and the rest of the canvas do not.
  const std::string on_start = page.callback([this] { start(); });
  tk.call({canvas, "bind", disc, "<Button-1>", on_start});
  tk.call({canvas, "bind", disc_label, "<Button-1>", on_start});
  for (const char* key : {"<Return>", "<KP_Enter>", "<space>"}) {
    tk.call({"bind", canvas, key, on_start});
  }
  page.bind(canvas, "<FocusIn>", [this] {
    ctx_.tk.call({canvas, "itemconfigure", disc_focus, "-state", "normal"});
  });
  page.bind(canvas, "<FocusOut>", [this] {
    ctx_.tk.call({canvas, "itemconfigure", disc_focus, "-state", "hidden"});
  });

  scan.create_progress_panel();

  // The result card: the icon beside the title, the detail below, so that five threats and the
  // lines around them fit under the disc at the window's default size.
  result = page.body + ".result";
  tk.call({"frame", result, "-bg", colors.card, "-highlightthickness", px(1),
           "-highlightbackground", colors.border, "-highlightcolor", colors.border, "-padx", px(40),
           "-pady", px(10)});
  const std::string head = result + ".head";
  tk.call({"frame", head, "-bg", colors.card});
  tk.call({"pack", head});
  result_icon = head + ".icon";
  tk.call({"label", result_icon, "-text", "", "-font", icon_font(32), "-bg", colors.card});
  tk.call({"pack", result_icon, "-side", "left", "-padx", px2(0, 12)});
  result_title = head + ".title";
  tk.call({"label", result_title, "-text", "", "-font", ui_font(20, true), "-bg", colors.card});
  tk.call({"pack", result_title, "-side", "left"});
  result_detail = result + ".detail";
  tk.call({"label", result_detail, "-text", "", "-font", ui_font(12), "-wraplength", px(600),
           "-justify", "left", "-bg", colors.card});
  tk.call({"pack", result_detail, "-pady", px2(4, 0)});
  // In the card's head, beside the title, where it takes no height of its own.
  findings_btn = head + ".findings";
  create_flat_button(tk, colors, findings_btn,
                     {.text = "查看并处理全部威胁",
                      .font = ui_font(10),
                      .bg = colors.accent,
                      .fg = "white",
                      .active_bg = colors.accent_hover,
                      .padx = 16,
                      .pady = 4,
                      .surface = colors.card},
                     page.callback([this] { show_findings(); }));
  // The table of every threat found, below the card once asked for.
  findings.create(page, colors, 6, 380, 230);
  actions.create();
  // The detail wraps at 600 pixels (at 100 %), or narrower where the page is: at the window's
  // smallest size, or with wider fonts, a 600-pixel line in the card would run past the page's
  // edge.
  page.bind(page.frame, "<Configure>", [this] {
    const long long wrap_max = px(600);
    const long long card_sides = px(2 * 40 + 2 + 24);  // the card's padding and border, a margin
    const long long room = ctx_.tk.call_int({"winfo", "width", page.frame}) - card_sides;
    const long long wrap =
        room <= 1 ? wrap_max : std::clamp(room, static_cast<long long>(px(200)), wrap_max);
    // Compared with the widget's own value, which a re-layout at another scale also changes.
    if (wrap != ctx_.tk.call_int({result_detail, "cget", "-wraplength"})) {
      detail_wrap_ = wrap;
      ctx_.tk.call({result_detail, "configure", "-wraplength", wrap});
      // The detail's height changes with its wrap: the scroll area follows.
      page.relayout();
    }
  });
}

QuickPage::~QuickPage() { scan.cancel(); }

void QuickPage::start() {
  if (scan.busy()) return;
  const std::string tag = scan.begin();
  {
    MutexLock lock(threats_mutex);
    threats_buffer.clear();
  }
  ctx_.tk.call({"pack", "forget", result});
  ctx_.tk.call({"pack", "forget", findings.frame});
  findings.clear();
  ctx_.tk.call({canvas, "itemconfigure", disc, "-fill", ctx_.colors.text_dim});
  ctx_.tk.call({canvas, "itemconfigure", disc_label, "-text", "扫描中..."});
  ctx_.log("开始快速扫描" + tag + "...", "info");
  scan.run(
      [planned = planned_paths_](Scan& run) {
        // The key paths that exist now, as the scan settles them, so that a stop can name those
        // it did not reach even before the first one is announced.
        planned->clear();
        for (const std::string& path : Scan::quick_scan_paths()) {
          if (!path.empty() && platform::path_exists(path)) planned->push_back(path);
        }
        return run.quick();
      },
      [this](const ThreatInfo& threat) {
        MutexLock lock(threats_mutex);
        threats_buffer.push_back(threat);
      },
      [this](const ScanOutcome& outcome) { finish(outcome); }, [this] { reset(); });
}

void QuickPage::finish(const ScanOutcome& outcome) {
  reset();
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  const std::size_t count = outcome.count;
  const std::string found = "发现 " + std::to_string(count) + " 个威胁";
  // Files that could not be read, or not in full: either way no claim that the system is safe.
  const std::string partial = not_fully_scanned_text(outcome);
  const std::string unread = unreadable_text(outcome) + partial;
  const std::string left_out = excluded_text(outcome);
  // The same counts on lines of their own, under a list (without their leading "，").
  const auto own_line = [](const std::string& text) {
    return text.empty() ? std::string() : "\n" + text.substr(std::string_view("，").size());
  };
  const std::string partial_line = own_line(partial);
  const std::string unread_line = own_line(unreadable_text(outcome)) + partial_line;
  const std::string left_out_line = own_line(left_out);
  // A stopped scan says how far it got and never calls the system safe.
  std::string detail = outcome.stopped ? stopped_text(outcome) : "";
  if (outcome.stopped) {
    for (const std::string& line : unscanned_lines(outcome, false)) detail += "\n" + line;
  }
  findings.clear();
  if (count > 0) {
    // The finish is posted after the worker's last append, so the buffer is complete.
    MutexLock lock(threats_mutex);
    findings.add_all(threats_buffer);
    for (std::size_t i = 0; i < threats_buffer.size() && i < kListedThreats; ++i) {
      if (!detail.empty()) detail += "\n";
      detail += "• " + threat_place(threats_buffer[i]) + " [" + threats_buffer[i].threat_type + "]";
    }
    if (threats_buffer.size() > kListedThreats) {
      detail += "\n... 还有 " + std::to_string(threats_buffer.size() - kListedThreats) + " 个";
    }
  }
  if (count > 0) {
    tk.call(joined({result_icon, "configure", "-fg", colors.danger},
                   symbol_text(tk, "\u26A0\uFE0F", icon_font(32))));
    tk.call({result_title, "configure", "-text", found, "-fg", colors.danger});
    tk.call({result_detail, "configure", "-text", detail, "-fg", colors.text});
  } else if (outcome.stopped) {
    tk.call(joined({result_icon, "configure", "-fg", colors.warning},
                   symbol_text(tk, "\u23F9\uFE0F", icon_font(32))));
    tk.call({result_title, "configure", "-text", "扫描已停止", "-fg", colors.warning});
    tk.call({result_detail, "configure", "-text",
             detail + "\n未完成的部分未检查" + partial_line + left_out_line, "-fg", colors.text});
  } else if (!unread.empty()) {
    // Not every file could be looked at: no claim that the system is safe.
    tk.call(joined({result_icon, "configure", "-fg", colors.warning},
                   symbol_text(tk, "\u26A0\uFE0F", icon_font(32))));
    tk.call({result_title, "configure", "-text", "未发现威胁", "-fg", colors.warning});
    tk.call({result_detail, "configure", "-text", "未发现威胁文件" + unread + left_out, "-fg",
             colors.text});
  } else {
    tk.call(joined({result_icon, "configure", "-fg", colors.success},
                   symbol_text(tk, "\u2705", icon_font(32))));
    tk.call({result_title, "configure", "-text", "系统安全", "-fg", colors.success});
    tk.call(
        {result_detail, "configure", "-text", "未发现威胁文件" + left_out, "-fg", colors.text_dim});
  }
  if (count > 0 && !(unread.empty() && left_out.empty())) {
    tk.call({result_detail, "configure", "-text", detail + unread_line + left_out_line});
  }
  if (count > 0) {
    tk.call({findings_btn, "configure", "-text",
             "查看并处理全部 " + std::to_string(count) + " 个威胁"});
    tk.call({"pack", findings_btn, "-side", "left", "-padx", px2(16, 0)});
  } else {
    tk.call({"pack", "forget", findings_btn});
  }
  if (outcome.stopped) {
    std::string where;
    for (const std::string& line : unscanned_lines(outcome, true)) where += "，" + line;
    ctx_.log("快速扫描已停止: 已扫描 " + std::to_string(outcome.scanned) + "/" +
                 std::to_string(outcome.known) + " 个文件" + (count > 0 ? "，" + found : "") +
                 unread + left_out + where,
             "warning");
  } else if (count > 0) {
    ctx_.log("快速扫描完成: " + found + unread + left_out, "warning");
  } else if (!unread.empty()) {
    ctx_.log("快速扫描完成: 未发现威胁" + unread + left_out, "warning");
  } else {
    ctx_.log("快速扫描完成: 系统安全" + left_out, "success");
  }
  tk.call({"pack", result, "-fill", "x", "-pady", 10});
  page.relayout();
}

std::vector<std::string> QuickPage::unscanned_lines(const ScanOutcome& outcome,
                                                    bool for_log) const {
  // The key paths of the scan: as announced where the engine announced any, else those that
  // existed when it started (a stop before the first key path).
  const std::vector<std::string>& planned = *planned_paths_;
  const std::size_t count = outcome.path_count > 0 ? outcome.path_count : planned.size();
  const std::size_t begun = outcome.paths_begun.size();
  if (count == 0 || begun > count) return {};
  // The card shortens each path in the middle; the log keeps it whole.
  const auto shown = [for_log](const std::string& path) {
    const std::string name = shown_name(path);
    if (for_log) return name;
    return shorten_path_middle(
        name, 40, [](std::string_view t) { return static_cast<long long>(text_cells(t)); });
  };
  std::vector<std::string> lines;
  if (begun > 0 && !outcome.last_path_done) {
    lines.push_back("路径 " + std::to_string(begun) + "/" + std::to_string(count) +
                    " 未扫描完: " + shown(outcome.paths_begun.back()));
  }
  if (begun < count) {
    // The names of the rest where the key paths announced so far are those that existed at the
    // start; otherwise only how many there are.
    bool names_known = planned.size() == count;
    for (std::size_t i = 0; names_known && i < begun; ++i) {
      names_known = planned[i] == outcome.paths_begun[i];
    }
    std::string line = "未扫描的路径 (" + std::to_string(count - begun) + " 个)";
    if (names_known) {
      line += ": ";
      for (std::size_t i = begun; i < count; ++i) {
        if (i > begun) line += "、";
        line += shown(planned[i]);
      }
    }
    lines.push_back(line);
  }
  return lines;
}

void QuickPage::show_findings() {
  tk::Interp& tk = ctx_.tk;
  if (tk.call({"winfo", "manager", findings.frame}).empty()) {
    tk.call(
        {"pack", findings.frame, "-after", result, "-fill", "both", "-expand", 1, "-pady", px(10)});
    page.relayout();
  }
  tk.call({"focus", findings.tree});
  // Once the scroll area has grown to hold the table: scrolled so that the table is in view.
  tk.after(100, [this, alive = page.alive()] {
    if (alive.lock()) page.scroll(1000);
  });
}

void QuickPage::reset() {
  scan.end();
  ctx_.tk.call({canvas, "itemconfigure", disc, "-fill", ctx_.colors.accent});
  ctx_.tk.call({canvas, "itemconfigure", disc_label, "-text", "开始扫描"});
}

}  // namespace ardyx
