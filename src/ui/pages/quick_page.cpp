#include "ui/pages/quick_page.h"

namespace ardyx {

using tk::Word;

namespace {

// The result card names at most this many threats.
constexpr std::size_t kListedThreats = 5;

const ScanPageSpec kQuickSpec = {
    .key = "quick",
    .title = "快速扫描",
    .subtitle = "扫描系统核心关键目录，极速发现威胁",
    .subtitle_below = 20,
    .gpu_description = "利用GPU并行计算加速扫描，显著提升大文件处理速度",
    .gpu_space_below = 20,
    .gpu_inner_row = false,
    .scanning_text = "正在扫描",
    .name = "快速扫描",
};

}  // namespace

QuickPage::QuickPage(PageContext& ctx, bool& scanning, const ScanPage::ProgressObserver& observer)
    : page(ctx, kQuickSpec.key), scan(ctx, page, kQuickSpec, scanning, observer), ctx_(ctx) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;

  const std::string centre = page.body + ".centre";
  tk.call({"frame", centre, "-bg", colors.bg});
  tk.call({"pack", centre, "-expand", 1});
  canvas = centre + ".canvas";
  tk.call({"canvas", canvas, "-width", 220, "-height", 220, "-bg", colors.bg, "-highlightthickness",
           0});
  tk.call({"pack", canvas});
  tk.call({canvas, "create", "oval", 10, 10, 210, 210, "-outline", colors.accent, "-width", 3,
           "-tags", "ring"});
  disc = tk.call({canvas, "create", "oval", 25, 25, 195, 195, "-fill", colors.accent, "-outline",
                  "", "-tags", "btn"});
  disc_label = tk.call({canvas, "create", "text", 110, 110, "-text", "开始扫描", "-font",
                        ui_font(20, true), "-fill", "white"});
  // Only the disc and its label start a scan; the ring and the rest of the canvas do not.
  const std::string on_start = page.callback([this] { start(); });
  tk.call({canvas, "bind", disc, "<Button-1>", on_start});
  tk.call({canvas, "bind", disc_label, "<Button-1>", on_start});

  scan.create_progress_panel();

  result = page.body + ".result";
  tk.call({"frame", result, "-bg", colors.card, "-highlightthickness", 1, "-highlightbackground",
           colors.border, "-highlightcolor", colors.border, "-padx", 40, "-pady", 30});
  result_icon = result + ".icon";
  tk.call({"label", result_icon, "-text", "", "-font", icon_font(48), "-bg", colors.card});
  tk.call({"pack", result_icon});
  result_title = result + ".title";
  tk.call({"label", result_title, "-text", "", "-font", ui_font(20, true), "-bg", colors.card});
  tk.call({"pack", result_title, "-pady", 10});
  result_detail = result + ".detail";
  tk.call({"label", result_detail, "-text", "", "-font", ui_font(12), "-wraplength", 600, "-bg",
           colors.card});
  tk.call({"pack", result_detail});
}

void QuickPage::start() {
  if (scan.busy()) return;
  const std::string tag = scan.begin();
  {
    std::lock_guard lock(threats_mutex);
    threats_buffer.clear();
  }
  ctx_.tk.call({"pack", "forget", result});
  ctx_.tk.call({canvas, "itemconfigure", disc, "-fill", ctx_.colors.text_dim});
  ctx_.tk.call({canvas, "itemconfigure", disc_label, "-text", "扫描中..."});
  ctx_.log("开始快速扫描" + tag + "...", "info");
  scan.run(
      [](ScanEngine& engine, const ScanEngine::ThreatCallback& on_threat,
         const ScanEngine::ProgressCallback& on_progress) {
        return engine.quick_scan(on_threat, on_progress);
      },
      [this](const ThreatInfo& threat) {
        std::lock_guard lock(threats_mutex);
        threats_buffer.push_back(threat);
      },
      [this](const ScanOutcome& outcome) { finish(outcome); }, [this] { reset(); });
}

void QuickPage::finish(const ScanOutcome& outcome) {
  reset();
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  const std::size_t count = outcome.count;
  if (count > 0) {
    std::string detail;
    {
      // The finish is posted after the worker's last append, so the buffer is complete.
      std::lock_guard lock(threats_mutex);
      for (std::size_t i = 0; i < threats_buffer.size() && i < kListedThreats; ++i) {
        if (i > 0) detail += "\n";
        detail += "• " + file_name_of(threats_buffer[i].path) + " [" +
                  threats_buffer[i].threat_type + "]";
      }
      if (threats_buffer.size() > kListedThreats) {
        detail += "\n... 还有 " + std::to_string(threats_buffer.size() - kListedThreats) + " 个";
      }
    }
    tk.call({result_icon, "configure", "-text", "\u26A0\uFE0F", "-fg", colors.danger});
    tk.call({result_title, "configure", "-text", "发现 " + std::to_string(count) + " 个威胁", "-fg",
             colors.danger});
    tk.call({result_detail, "configure", "-text", detail, "-fg", colors.text});
    ctx_.log("快速扫描完成: 发现 " + std::to_string(count) + " 个威胁", "warning");
  } else {
    tk.call({result_icon, "configure", "-text", "\u2705", "-fg", colors.success});
    tk.call({result_title, "configure", "-text", "系统安全", "-fg", colors.success});
    tk.call({result_detail, "configure", "-text", "未发现威胁文件", "-fg", colors.text_dim});
    ctx_.log("快速扫描完成: 系统安全", "success");
  }
  tk.call({"pack", result, "-fill", "x", "-pady", 20});
  page.relayout();
}

void QuickPage::reset() {
  scan.end();
  ctx_.tk.call({canvas, "itemconfigure", disc, "-fill", ctx_.colors.accent});
  ctx_.tk.call({canvas, "itemconfigure", disc_label, "-text", "开始扫描"});
}

}  // namespace ardyx
