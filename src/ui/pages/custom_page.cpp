#include "ui/pages/custom_page.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/files.h"
#include "ui/dialogs.h"
#include "ui/symbol_text.h"

namespace ardyx {

using tk::Word;

namespace {

const ScanPageSetup kCustomSetup = {
    .key = "custom",
    .title = "自定义扫描",
    .subtitle = "选择文件或目录进行深度扫描",
    .subtitle_below = 15,
    .gpu_description = "利用GPU并行计算加速扫描，显著提升大文件处理速度",
    .gpu_space_below = 15,
    .gpu_inner_row = false,
    .scanning_text = "正在扫描",
    .name = "自定义扫描",
};

}  // namespace

CustomPage::CustomPage(PageContext& ctx, bool& scanning, const ScanPage::ProgressObserver& observer)
    : page(ctx, kCustomSetup.key),
      scan(ctx, page, kCustomSetup, scanning, observer),
      path(ctx.tk.variable(Word(""))),
      table(ctx.tk, page.body + ".threats"),
      actions(ctx, page, table, ".custom_menu", true),
      context_menu(actions.menu),
      ctx_(ctx) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  const std::string select = page.body + ".select";
  tk.call({"frame", select, "-bg", colors.card, "-highlightthickness", px(1),
           "-highlightbackground", colors.border, "-highlightcolor", colors.border, "-padx", px(25),
           "-pady", px(25)});
  tk.call({"pack", select, "-fill", "x", "-pady", px(10)});
  path_entry = select + ".path";
  tk::Words entry = {
      "entry",   path_entry, "-textvariable", path.name(),         "-font",     ui_font(12), "-bg",
      colors.bg, "-fg",      colors.text,     "-insertbackground", colors.text, "-relief",   "flat",
      "-width",  10};
  for (Word& w : focus_ring(colors, colors.card, 2)) entry.push_back(std::move(w));
  tk.call(entry);
  // Enter in the path starts the scan, as the start button does.
  page.bind(path_entry, "<Return>", [this] { start(); });
  page.bind(path_entry, "<KP_Enter>", [this] { start(); });
  // Tab follows the order of creation: the entry, then the two buttons from left to right, as
  // they are seen. The buttons are packed first, on the right, so that they keep their place at
  // every window width; the entry takes the width that is left.
  struct Browse {
    const char* name;
    const char* text;
    void (CustomPage::*command)();
  };
  for (const Browse& b : {Browse{"dir", "浏览目录", &CustomPage::browse_dir},
                          Browse{"file", "浏览文件", &CustomPage::browse_file}}) {
    const auto command = b.command;
    const std::string button = select + "." + b.name;
    create_flat_button(tk, colors, button,
                       {.text = b.text,
                        .bg = colors.sidebar,
                        .fg = colors.text,
                        .active_bg = colors.accent,
                        .padx = 25,
                        .pady = 12,
                        .surface = colors.card},
                       page.callback([this, command] { (this->*command)(); }));
  }
  tk.call({"pack", select + ".file", "-side", "right", "-padx", px(5)});
  tk.call({"pack", select + ".dir", "-side", "right", "-padx", px(5)});
  tk.call({"pack", path_entry, "-side", "left", "-fill", "x", "-expand", 1, "-padx", px2(0, 15),
           "-ipady", px(12)});

  start_btn = page.body + ".start";
  create_flat_button(tk, colors, start_btn,
                     {.text = "开始扫描",
                      .font = ui_font(14, true),
                      .bg = colors.accent,
                      .fg = "white",
                      .active_bg = colors.accent_hover,
                      .padx = 60,
                      .pady = 16},
                     page.callback([this] { start(); }));
  tk.call({"pack", start_btn, "-pady", px(25)});
  scan.start_control = start_btn;
  // The threats are listed as the scan reports them, a frame's worth at a time.
  scan.show_threats = [this](const std::vector<ThreatInfo>& threats) { table.add_all(threats); };
  scan.create_progress_panel();
  // Six rows asked for, more as the page gives room: with the progress panel shown, the page
  // still fits the window's default size.
  table.create(page, colors, 6, 380, 230);
  tk.call({"pack", table.frame, "-fill", "both", "-expand", 1});
  actions.create();
}

void CustomPage::browse_dir() {
  const std::string chosen = choose_directory(ctx_.tk, "选择要扫描的目录");
  if (!chosen.empty()) path.set(chosen);
}

void CustomPage::browse_file() {
  const std::string chosen = choose_file(ctx_.tk, "选择要扫描的文件");
  if (!chosen.empty()) path.set(chosen);
}

void CustomPage::start() {
  if (scan.busy()) return;
  const std::string chosen = path.get();
  if (chosen.empty() || !platform::path_exists(chosen)) {
    show_message(ctx_.tk, "warning", "提示", "请选择有效的文件或目录");
    return;
  }
  table.clear();
  // Above the table: after it, the expanding table would leave the panel no room.
  const std::string tag = scan.begin(table.frame);
  ctx_.tk.call({start_btn, "configure", "-state", "disabled", "-text", "准备中..."});
  ctx_.log("开始自定义扫描: " + shown_name(chosen) + tag, "info");
  scan.run(
      [chosen](Scan& run) {
        // Recursive exactly when the path is a directory now, as the worker calls.
        return run.scan_path(chosen, platform::is_directory(chosen), false);
      },
      {}, [this](const ScanOutcome& outcome) { finish(outcome); }, [this] { reset(); });
}

bool CustomPage::scan_paths(const std::vector<std::string>& paths) {
  if (scan.busy()) return false;
  std::vector<std::string> found;
  std::vector<std::string> missing;
  for (const std::string& p : paths) {
    if (std::find(found.begin(), found.end(), p) != found.end()) continue;
    (!p.empty() && platform::path_exists(p) ? found : missing).push_back(p);
  }
  // A handful of names in the box; the log names each one.
  constexpr std::size_t kNamed = 8;
  std::string missing_text;
  for (std::size_t i = 0; i < missing.size() && i < kNamed; ++i) {
    missing_text += "\n" + shown_name(missing[i]);
  }
  if (missing.size() > kNamed) {
    missing_text += "\n… 还有 " + std::to_string(missing.size() - kNamed) + " 个";
  }
  for (const std::string& p : missing) ctx_.log("路径不存在，未扫描: " + shown_name(p), "warning");
  if (found.empty()) {
    show_message(ctx_.tk, "warning", "提示", "以下路径不存在，未扫描:" + missing_text);
    return false;
  }
  if (found.size() == 1) path.set(found.front());
  table.clear();
  const std::string tag = scan.begin(table.frame);
  ctx_.tk.call({start_btn, "configure", "-state", "disabled", "-text", "准备中..."});
  std::string named;
  constexpr std::size_t kLogged = 3;
  for (std::size_t i = 0; i < found.size() && i < kLogged; ++i) {
    named += (i == 0 ? "" : ", ") + shown_name(found[i]);
  }
  if (found.size() > kLogged) named += " 等 " + std::to_string(found.size()) + " 个路径";
  ctx_.log("开始自定义扫描: " + named + tag, "info");
  // One run over every path: its counts (what it could not read among them) are the run's sum.
  scan.run(
      [found](Scan& run) {
        std::vector<ThreatInfo> threats;
        for (const std::string& p : found) {
          if (run.stop_requested()) break;
          auto more = run.scan_path(p, platform::is_directory(p), false);
          threats.insert(threats.end(), std::make_move_iterator(more.begin()),
                         std::make_move_iterator(more.end()));
        }
        return threats;
      },
      {}, [this](const ScanOutcome& outcome) { finish(outcome); }, [this] { reset(); });
  // After the start, so that the scan is under way while the box is open.
  if (!missing.empty()) {
    show_message(ctx_.tk, "warning", "提示", "以下路径不存在，未扫描:" + missing_text);
  }
  return true;
}

void CustomPage::finish(const ScanOutcome& outcome) {
  reset();
  const std::string n = std::to_string(outcome.count);
  // What was not looked at: files that could not be read or not in full, then what the
  // exclusions left out.
  const std::string unread =
      unreadable_text(outcome) + not_fully_scanned_text(outcome) + excluded_text(outcome);
  const bool all_read = outcome.unreadable == 0 && outcome.not_fully_scanned == 0;
  if (outcome.stopped) {
    // A stopped scan says how far it got and never that nothing was found.
    const std::string stopped = stopped_text(outcome);
    ctx_.log("自定义" + stopped + (outcome.count > 0 ? "，发现 " + n + " 个威胁" : "") + unread,
             "warning");
    show_message(
        ctx_.tk, "warning", "扫描已停止",
        stopped + unread + (outcome.count > 0 ? "\n发现 " + n + " 个威胁文件，建议隔离" : ""));
  } else if (outcome.count == 0) {
    ctx_.log("自定义扫描完成: 未发现威胁" + unread, all_read ? "info" : "warning");
    show_message(ctx_.tk, all_read ? "info" : "warning", "扫描完成", "未发现威胁文件" + unread);
  } else {
    ctx_.log("自定义扫描完成: 发现 " + n + " 个威胁" + unread, "warning");
    show_message(ctx_.tk, "warning", "扫描完成", "发现 " + n + " 个威胁文件，建议隔离" + unread);
  }
}

void CustomPage::reset() {
  scan.end();
  ctx_.tk.call({start_btn, "configure", "-state", "normal", "-text", "开始扫描"});
}

void CustomPage::show_context_menu(int x, int y, int x_root, int y_root) {
  actions.show_context_menu(x, y, x_root, y_root);
}

void CustomPage::quarantine_selected() { actions.quarantine_selected(); }

void CustomPage::delete_selected() { actions.delete_selected(); }

}  // namespace ardyx
