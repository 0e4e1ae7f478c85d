// The full scan page: the engine's scan of every drive, system directories skipped, with its
// threats listed in a table as they are found. It offers no action on a listed file.
#include <string>

#include "app/main_window.h"
#include "ui/pages/scan_pages.h"

namespace ardyx {

using tk::Word;

void MainWindow::_create_full_page() {
  const std::string page = _new_page_frame("full");
  _create_page_title(page, "全盘扫描");
  _create_page_subtitle(page, "全面扫描所有磁盘，可能需要较长时间", 5, 15);

  full_gpu_var = root.variable(Word(false));
  _create_gpu_card(page, full_gpu_var, "利用GPU并行计算加速扫描，全盘扫描时推荐开启", 10, true);

  const std::string warning = page + ".warning";
  root.call({"frame", warning, "-bg", colors.warning, "-padx", 20, "-pady", 15, "-bd", 0});
  root.call({"pack", warning, "-fill", "x", "-pady", 10});
  root.call({"label", warning + ".text", "-text",
             "\u26A0\uFE0F 全盘扫描会遍历所有磁盘（系统目录已自动跳过），请耐心等待", "-font",
             ui_font(11), "-fg", colors.bg, "-bg", colors.warning});
  root.call({"pack", warning + ".text"});

  full_scan_btn = page + ".start";
  _create_start_button(full_scan_btn, "开始全盘扫描", [this] { _start_full_scan(); });

  full_progress_frame = page + ".progress";
  _create_progress_panel(full_progress_frame, full_progress_bar, full_progress_label, full_stop_btn,
                         full_progress_value, full_progress_text);

  const std::string table = page + ".table";
  root.call({"frame", table, "-bg", colors.bg});
  root.call({"pack", table, "-fill", "both", "-expand", 1, "-pady", 10});
  full_tree = table + ".tree";
  create_threat_table(root, full_tree, 12, {500, 200, 80, 100});

  _register_page("full", page);
}

void MainWindow::_start_full_scan() {
  if (scanning) return;
  _clear_tree(full_tree);
  scanning = true;
  engine->reset();
  engine->gpu_accel.store(full_gpu_var.get_bool());
  const std::string tag = _gpu_tag();
  root.call({full_scan_btn, "configure", "-state", "disabled", "-text", "准备中..."});
  full_progress_value.set(Word(0));
  full_progress_text.set(Word("正在扫描所有磁盘" + tag + "..."));
  // Above the table: after it, the expanding table would leave the panel no room.
  _show_progress_panel(full_progress_frame, full_stop_btn, _page("full") + ".table");
  _log("开始全盘扫描" + tag + "...", "info");
  _start_scan_worker(ScanKind::kFull);
}

void MainWindow::_finish_full_scan(std::size_t count) {
  _reset_full_ui();
  if (count > 0) {
    const std::string n = std::to_string(count);
    _log("全盘扫描完成: 发现 " + n + " 个威胁", "warning");
    root.call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", "扫描完成", "-message",
               "发现 " + n + " 个威胁文件，请检查隔离区"});
  } else {
    _log("全盘扫描完成: 未发现威胁", "info");
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "扫描完成", "-message",
               "您的系统安全！"});
  }
}

void MainWindow::_reset_full_ui() {
  scanning = false;
  root.call({full_scan_btn, "configure", "-state", "normal", "-text", "开始全盘扫描"});
  root.call({"pack", "forget", full_progress_frame});
}

}  // namespace ardyx
