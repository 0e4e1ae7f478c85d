#include "ui/pages/full_page.h"

#include "ui/symbol_text.h"

namespace ardyx {

using tk::Word;

namespace {

const ScanPageSetup kFullSetup = {
    .key = "full",
    .title = "全盘扫描",
    .subtitle = "全面扫描所有磁盘，可能需要较长时间",
    .subtitle_below = 15,
    .gpu_description = "利用GPU并行计算加速扫描，全盘扫描时推荐开启",
    .gpu_space_below = 10,
    .gpu_inner_row = true,
    .scanning_text = "正在扫描所有磁盘",
    .name = "全盘扫描",
};

}  // namespace

FullPage::FullPage(PageContext& ctx, bool& scanning, const ScanPage::ProgressObserver& observer)
    : page(ctx, kFullSetup.key),
      scan(ctx, page, kFullSetup, scanning, observer),
      table_frame(page.body + ".table"),
      table(ctx.tk, table_frame),
      actions(ctx, page, table, ".full_menu", false),
      ctx_(ctx) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  const std::string warning = page.body + ".warning";
  tk.call({"frame", warning, "-bg", colors.warning, "-padx", px(20), "-pady", px(15), "-bd", 0});
  tk.call({"pack", warning, "-fill", "x", "-pady", px(10)});
  tk.call(joined(
      {"label", warning + ".text", "-font", ui_font(11), "-fg", colors.bg, "-bg", colors.warning},
      symbol_text(tk, "\u26A0\uFE0F 全盘扫描会遍历所有磁盘（系统目录已自动跳过），请耐心等待",
                  ui_font(11))));
  tk.call({"pack", warning + ".text"});

  start_btn = page.body + ".start";
  create_flat_button(tk, colors, start_btn,
                     {.text = "开始全盘扫描",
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
  table.create(page, colors, 6, 500, 230);
  tk.call({"pack", table_frame, "-fill", "both", "-expand", 1, "-pady", px(10)});
  actions.create();
}

void FullPage::start() {
  if (scan.busy()) return;
  table.clear();
  // Above the table: after it, the expanding table would leave the panel no room.
  const std::string tag = scan.begin(table_frame);
  ctx_.tk.call({start_btn, "configure", "-state", "disabled", "-text", "准备中..."});
  ctx_.log("开始全盘扫描" + tag + "...", "info");
  scan.run([](Scan& run) { return run.full(); }, {},
           [this](const ScanOutcome& outcome) { finish(outcome); }, [this] { reset(); });
}

void FullPage::finish(const ScanOutcome& outcome) {
  reset();
  const std::string n = std::to_string(outcome.count);
  // What was not looked at: files that could not be read or not in full, then what the
  // exclusions left out.
  const std::string unread =
      unreadable_text(outcome) + not_fully_scanned_text(outcome) + excluded_text(outcome);
  const std::string left_out = excluded_text(outcome);
  if (outcome.stopped) {
    // A stopped scan says how far it got and never that the system is safe.
    const std::string stopped = stopped_text(outcome);
    ctx_.log("全盘" + stopped + (outcome.count > 0 ? "，发现 " + n + " 个威胁" : "") + unread,
             "warning");
    show_message(
        ctx_.tk, "warning", "扫描已停止",
        stopped + unread + (outcome.count > 0 ? "\n发现 " + n + " 个威胁文件，请检查隔离区" : ""));
  } else if (outcome.count > 0) {
    ctx_.log("全盘扫描完成: 发现 " + n + " 个威胁" + unread, "warning");
    show_message(ctx_.tk, "warning", "扫描完成",
                 "发现 " + n + " 个威胁文件，请检查隔离区" + unread);
  } else if (outcome.unreadable > 0 || outcome.not_fully_scanned > 0) {
    // Not every file could be looked at in full: no claim that the system is safe.
    ctx_.log("全盘扫描完成: 未发现威胁" + unread, "warning");
    show_message(ctx_.tk, "warning", "扫描完成", "未发现威胁文件" + unread);
  } else {
    ctx_.log("全盘扫描完成: 未发现威胁" + left_out, "info");
    show_message(ctx_.tk, "info", "扫描完成",
                 left_out.empty() ? "您的系统安全！" : "未发现威胁文件" + left_out);
  }
}

void FullPage::reset() {
  scan.end();
  ctx_.tk.call({start_btn, "configure", "-state", "normal", "-text", "开始全盘扫描"});
}

}  // namespace ardyx
