// The quick scan page: one round start disc, the live progress, and a result card that names up
// to five of the threats found.
#include <mutex>
#include <string>

#include "app/main_window.h"
#include "ui/pages/scan_pages.h"

namespace ardyx {

using tk::Word;

namespace {

// The result card names at most this many threats.
constexpr std::size_t kListedThreats = 5;

}  // namespace

void MainWindow::_create_quick_page() {
  const std::string page = _new_page_frame("quick");
  _create_page_title(page, "快速扫描");
  _create_page_subtitle(page, "扫描系统核心关键目录，极速发现威胁", 5, 20);

  quick_gpu_var = root.variable(Word(false));
  _create_gpu_card(page, quick_gpu_var, "利用GPU并行计算加速扫描，显著提升大文件处理速度", 20,
                   false);

  const std::string centre = page + ".centre";
  root.call({"frame", centre, "-bg", colors.bg});
  root.call({"pack", centre, "-expand", 1});
  quick_canvas = centre + ".canvas";
  root.call({"canvas", quick_canvas, "-width", 220, "-height", 220, "-bg", colors.bg,
             "-highlightthickness", 0});
  root.call({"pack", quick_canvas});
  root.call({quick_canvas, "create", "oval", 10, 10, 210, 210, "-outline", colors.accent, "-width",
             3, "-tags", "ring"});
  quick_btn = root.call({quick_canvas, "create", "oval", 25, 25, 195, 195, "-fill", colors.accent,
                         "-outline", "", "-tags", "btn"});
  quick_text = root.call({quick_canvas, "create", "text", 110, 110, "-text", "开始扫描", "-font",
                          ui_font(20, true), "-fill", "white"});
  // Only the disc and its label start a scan; the ring and the rest of the canvas do not.
  const std::string start = _callback([this] { _start_quick_scan(); });
  root.call({quick_canvas, "bind", quick_btn, "<Button-1>", start});
  root.call({quick_canvas, "bind", quick_text, "<Button-1>", start});

  quick_progress_frame = page + ".progress";
  _create_progress_panel(quick_progress_frame, quick_progress_bar, quick_progress_label,
                         quick_stop_btn, quick_progress_value, quick_progress_text);

  quick_result = page + ".result";
  root.call({"frame", quick_result, "-bg", colors.card, "-highlightthickness", 1,
             "-highlightbackground", colors.border, "-highlightcolor", colors.border, "-padx", 40,
             "-pady", 30});
  result_icon = quick_result + ".icon";
  root.call({"label", result_icon, "-text", "", "-font", icon_font(48), "-bg", colors.card});
  root.call({"pack", result_icon});
  result_title = quick_result + ".title";
  root.call({"label", result_title, "-text", "", "-font", ui_font(20, true), "-bg", colors.card});
  root.call({"pack", result_title, "-pady", 10});
  result_detail = quick_result + ".detail";
  root.call({"label", result_detail, "-text", "", "-font", ui_font(12), "-wraplength", 600, "-bg",
             colors.card});
  root.call({"pack", result_detail});

  _register_page("quick", page);
}

void MainWindow::_start_quick_scan() {
  if (scanning) return;
  scanning = true;
  engine->reset();
  engine->gpu_accel.store(quick_gpu_var.get_bool());
  const std::string tag = _gpu_tag();
  {
    std::lock_guard lock(threats_mutex);
    threats_buffer.clear();
  }
  quick_progress_value.set(Word(0));
  quick_progress_text.set(Word("正在扫描" + tag + "..."));
  _show_progress_panel(quick_progress_frame, quick_stop_btn);
  root.call({"pack", "forget", quick_result});
  root.call({quick_canvas, "itemconfigure", quick_btn, "-fill", colors.text_dim});
  root.call({quick_canvas, "itemconfigure", quick_text, "-text", "扫描中..."});
  _log("开始快速扫描" + tag + "...", "info");
  _start_scan_worker(ScanKind::kQuick);
}

void MainWindow::_finish_quick_scan(std::size_t count) {
  _reset_quick_ui();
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
    root.call({result_icon, "configure", "-text", "\u26A0\uFE0F", "-fg", colors.danger});
    root.call({result_title, "configure", "-text", "发现 " + std::to_string(count) + " 个威胁",
               "-fg", colors.danger});
    root.call({result_detail, "configure", "-text", detail, "-fg", colors.text});
    _log("快速扫描完成: 发现 " + std::to_string(count) + " 个威胁", "warning");
  } else {
    root.call({result_icon, "configure", "-text", "\u2705", "-fg", colors.success});
    root.call({result_title, "configure", "-text", "系统安全", "-fg", colors.success});
    root.call({result_detail, "configure", "-text", "未发现威胁文件", "-fg", colors.text_dim});
    _log("快速扫描完成: 系统安全", "success");
  }
  root.call({"pack", quick_result, "-fill", "x", "-pady", 20});
}

void MainWindow::_reset_quick_ui() {
  scanning = false;
  root.call({"pack", "forget", quick_progress_frame});
  root.call({quick_canvas, "itemconfigure", quick_btn, "-fill", colors.accent});
  root.call({quick_canvas, "itemconfigure", quick_text, "-text", "开始扫描"});
}

}  // namespace ardyx
