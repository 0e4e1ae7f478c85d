// The custom scan page: one chosen file or directory, its threats listed in a table as they are
// found, and a context menu that quarantines or deletes a listed file. Also the threat table's
// row format, which the full scan page uses too.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "quarantine/quarantine_store.h"
#include "ui/pages/scan_pages.h"

namespace ardyx {

using tk::Word;

// The selection card's inner width at the window's default size: 1100 pixels less the 250 of
// the sidebar, the content area's 35 on either side, the card's inner padding of 25 on either
// side and its 1-pixel border.
constexpr long long kCardRoomAtDefaultSize = 1100 - 250 - 2 * 35 - 2 * 25 - 2;

void create_threat_table(tk::Interp& tk, const std::string& tree, int height,
                         const int (&widths)[4]) {
  static const char* const kColumns[] = {"path", "type", "level", "source"};
  static const char* const kHeadings[] = {"文件路径", "威胁类型", "危险等级", "检测来源"};
  const std::string scrollbar = tree + "_scroll";
  tk.call({"ttk::treeview", tree, "-columns", Word::list({"path", "type", "level", "source"}),
           "-show", "headings", "-height", height, "-style", "Custom.Treeview"});
  for (int i = 0; i < 4; ++i) {
    tk.call({tree, "heading", kColumns[i], "-text", kHeadings[i]});
    tk.call({tree, "column", kColumns[i], "-width", widths[i]});
  }
  tk.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command",
           Word::list({tree, "yview"})});
  tk.call({tree, "configure", "-yscrollcommand", Word::list({scrollbar, "set"})});
  // The scrollbar is packed first: the packer serves slaves in order, and a table whose
  // columns ask for more than the window's width would otherwise leave it no room.
  tk.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
  tk.call({"pack", tree, "-side", "left", "-fill", "both", "-expand", 1});
}

void MainWindow::_create_custom_page() {
  const std::string page = _new_page_frame("custom");
  _create_page_title(page, "自定义扫描");
  _create_page_subtitle(page, "选择文件或目录进行深度扫描", 5, 15);

  custom_gpu_var = root.variable(Word(false));
  _create_gpu_card(page, custom_gpu_var, "利用GPU并行计算加速扫描，显著提升大文件处理速度", 15,
                   false);

  const std::string select = page + ".select";
  root.call({"frame", select, "-bg", colors.card, "-highlightthickness", 1, "-highlightbackground",
             colors.border, "-highlightcolor", colors.border, "-padx", 25, "-pady", 25});
  root.call({"pack", select, "-fill", "x", "-pady", 10});
  custom_path = root.variable(Word(""));
  // -highlightthickness 0 here and on the buttons: no X11 focus ring (Tk on Windows has none).
  root.call({"entry", select + ".path", "-textvariable", custom_path.name(), "-font", ui_font(12),
             "-bg", colors.bg, "-fg", colors.text, "-insertbackground", colors.text, "-relief",
             "flat", "-width", 50, "-highlightthickness", 0});
  root.call(
      {"pack", select + ".path", "-side", "left", "-padx", Word::list({0, 15}), "-ipady", 12});
  struct Browse {
    const char* name;
    const char* text;
    void (MainWindow::*command)();
  };
  long long buttons_width = 0;
  for (const Browse& b : {Browse{"dir", "浏览目录", &MainWindow::_browse_dir},
                          Browse{"file", "浏览文件", &MainWindow::_browse_file}}) {
    const std::string button = select + "." + b.name;
    const auto command = b.command;
    root.call({"button",
               button,
               "-text",
               b.text,
               "-font",
               ui_font(11),
               "-bg",
               colors.sidebar,
               "-fg",
               colors.text,
               "-activebackground",
               colors.accent,
               "-bd",
               0,
               "-highlightthickness",
               0,
               "-padx",
               25,
               "-pady",
               12,
               "-cursor",
               "hand2",
               "-command",
               _callback([this, command] { (this->*command)(); })});
    root.call({"pack", button, "-side", "left", "-padx", 5});
    buttons_width += root.call_int({"winfo", "reqwidth", button}) + 2 * 5;
  }
  // The entry asks for 50 characters, fewer where 50 characters of the installed font would
  // push the browse buttons out of the card at the window's default width (the Linux
  // substitutes for the UI font are wider than the font the sizes were chosen for).
  const long long zero = root.call_int({"font", "measure", ui_font(12), "0"});
  const long long entry_room = kCardRoomAtDefaultSize - 15 - buttons_width -
                               2 * root.call_int({select + ".path", "cget", "-bd"});
  if (zero > 0 && entry_room / zero < 50) {
    root.call({select + ".path", "configure", "-width", std::max(10LL, entry_room / zero)});
  }

  custom_scan_btn = page + ".start";
  _create_start_button(custom_scan_btn, "开始扫描", [this] { _start_custom_scan(); });

  custom_progress_frame = page + ".progress";
  _create_progress_panel(custom_progress_frame, custom_progress_bar, custom_progress_label,
                         custom_stop_btn, custom_progress_value, custom_progress_text);

  custom_tree = page + ".tree";
  create_threat_table(root, custom_tree, 10, {380, 160, 80, 100});

  context_menu = ".custom_menu";
  root.call({"menu", context_menu, "-tearoff", 0, "-bg", colors.card, "-fg", colors.text});
  root.call({context_menu, "add", "command", "-label", "\U0001F512 隔离文件", "-command",
             _callback([this] { _quarantine_selected(); })});
  root.call({context_menu, "add", "command", "-label", "\U0001F5D1\uFE0F 直接删除", "-command",
             _callback([this] { _delete_selected(); })});
  // The binding's words are the command and % fields only (see tk/interp.h).
  const std::string on_menu = _callback([this](const tk::Args& a) {
    if (a.size() != 4) return;
    try {
      _show_context_menu(std::stoi(a[0]), std::stoi(a[1]), std::stoi(a[2]), std::stoi(a[3]));
    } catch (const std::logic_error&) {
      // Not a pointer position: no menu.
    }
  });
  root.call({"bind", custom_tree, "<Button-3>", Word::list({on_menu, "%x", "%y", "%X", "%Y"})});

  _register_page("custom", page);
}

void MainWindow::_browse_dir() {
  const std::string chosen = root.call({"tk_chooseDirectory"});
  if (!chosen.empty()) custom_path.set(chosen);
}

void MainWindow::_browse_file() {
  const std::string chosen = root.call({"tk_getOpenFile"});
  if (!chosen.empty()) custom_path.set(chosen);
}

void MainWindow::_start_custom_scan() {
  if (scanning) return;
  const std::string path = custom_path.get();
  if (path.empty() || !path_exists(path)) {
    root.call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", "提示", "-message",
               "请选择有效的文件或目录"});
    return;
  }
  _clear_tree(custom_tree);
  scanning = true;
  engine->reset();
  engine->gpu_accel.store(custom_gpu_var.get_bool());
  const std::string tag = _gpu_tag();
  root.call({custom_scan_btn, "configure", "-state", "disabled", "-text", "准备中..."});
  custom_progress_value.set(Word(0));
  custom_progress_text.set(Word("正在扫描" + tag + "..."));
  // Above the table: after it, the expanding table would leave the panel no room.
  _show_progress_panel(custom_progress_frame, custom_stop_btn, custom_tree + "_scroll");
  _log("开始自定义扫描: " + path + tag, "info");
  _start_scan_worker(ScanKind::kCustom, path);
}

void MainWindow::_finish_custom_scan(std::size_t count) {
  _reset_custom_ui();
  if (count == 0) {
    _log("自定义扫描完成: 未发现威胁", "info");
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "扫描完成", "-message",
               "未发现威胁文件"});
  } else {
    const std::string n = std::to_string(count);
    _log("自定义扫描完成: 发现 " + n + " 个威胁", "warning");
    root.call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", "扫描完成", "-message",
               "发现 " + n + " 个威胁文件，建议隔离"});
  }
}

void MainWindow::_reset_custom_ui() {
  scanning = false;
  root.call({custom_scan_btn, "configure", "-state", "normal", "-text", "开始扫描"});
  root.call({"pack", "forget", custom_progress_frame});
}

void MainWindow::_add_to_tree(const std::string& tree, const ThreatInfo& threat) {
  // The path word is shown through display_text; the record keeps the path's own bytes.
  const std::string item =
      root.call({tree, "insert", "", "end", "-values",
                 Word::list({threat.path, threat.threat_type,
                             std::to_string(threat.severity) + "/10", threat.source})});
  tree_rows[tree][item] = threat;
  root.call({tree, "see", item});
}

void MainWindow::_clear_tree(const std::string& tree) {
  const std::vector<std::string> items = root.call_list({tree, "children", ""});
  if (!items.empty()) {
    std::vector<Word> words;
    words.reserve(items.size());
    for (const std::string& item : items) words.emplace_back(item);
    root.call({tree, "delete", Word::list(std::move(words))});
  }
  tree_rows[tree].clear();
}

void MainWindow::_show_context_menu(int x, int y, int x_root, int y_root) {
  const std::string item = root.call({custom_tree, "identify", "row", x, y});
  if (item.empty()) return;
  root.call({custom_tree, "selection", "set", Word::list({item})});
  root.call({context_menu, "post", x_root, y_root});
}

std::optional<std::pair<std::string, ThreatInfo>> MainWindow::_selected_threat() {
  const std::vector<std::string> selection = root.call_list({custom_tree, "selection"});
  if (selection.empty()) return std::nullopt;
  const auto& rows = tree_rows[custom_tree];
  const auto row = rows.find(selection.front());
  if (row == rows.end()) return std::nullopt;  // a row without a record has no values
  return *row;
}

void MainWindow::_quarantine_selected() {
  const auto selected = _selected_threat();
  if (!selected) return;
  const auto& [item, row] = *selected;
  const std::string& path = row.path;
  const std::string answer =
      root.call({"tk_messageBox", "-icon", "question", "-type", "yesno", "-title", "确认",
                 "-message", "确定要隔离以下文件吗？\n" + path});
  if (answer != "yes") return;
  const ThreatInfo manual{path, "unknown", "未知", 5, "manual"};
  if (quarantine_file(*engine, manual)) {
    _log("已隔离: " + file_name_of(path), "success");
    root.call({custom_tree, "delete", Word::list({item})});
    tree_rows[custom_tree].erase(item);
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "成功", "-message",
               "文件已隔离"});
  } else {
    root.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "错误", "-message",
               "隔离失败"});
  }
}

void MainWindow::_delete_selected() {
  const auto selected = _selected_threat();
  if (!selected) return;
  const auto& [item, row] = *selected;
  const std::string& path = row.path;
  const std::string answer =
      root.call({"tk_messageBox", "-icon", "warning", "-type", "yesno", "-title", "警告",
                 "-message", "永久删除以下文件？\n" + path + "\n\n此操作不可恢复！"});
  if (answer != "yes") return;
  // A plain unlink: no quarantine, no copy; a path that is gone, or is a directory, fails.
  if (::unlink(path.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    root.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "错误", "-message",
               "删除失败: " + error});
    return;
  }
  _log("已删除: " + file_name_of(path), "success");
  root.call({custom_tree, "delete", Word::list({item})});
  tree_rows[custom_tree].erase(item);
}

}  // namespace ardyx
