// The quarantine page: the table of quarantined files, with refresh, restore and delete.
//
// A row stands for the entry at its position in the listing the table was last filled from. The
// page keeps, beside each row, the record it was built from, and acts on an entry only after a
// fresh listing shows that same record at the row's position: when the quarantine directory has
// changed behind the page's back, the table is refilled and the user asked to choose again, so
// no restore or delete ever reaches another file. The store is always named the entry by the
// record's own quarantine_filename bytes, never by text read back from the table.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "quarantine/quarantine_store.h"

namespace ardyx {

using nlohmann::ordered_json;
using tk::Word;

namespace {

constexpr const char* kUnknown = "未知";
constexpr const char* kChangedListing = "隔离区已变化，列表已刷新，请重新选择";

// A record's value for display: the text as stored, "未知" when the key is missing, and the JSON
// form of a value that is not text (a hand-edited sidecar may hold one).
std::string field_text(const ordered_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return kUnknown;
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The record's stored file name, or an empty text when it has none that is text.
std::string stored_name(const ordered_json& record) {
  auto it = record.find("quarantine_filename");
  if (it == record.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The text after the last backslash or slash.
std::string last_component(const std::string& path) {
  const size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

void MainWindow::_create_quarantine_page() {
  const std::string page = _new_page_frame("quarantine");

  _create_page_title(page, "隔离区");
  _create_page_subtitle(page, "已隔离的危险文件，可恢复或永久删除", 5, 25);

  const std::string toolbar = page + ".toolbar";
  root.call({"frame", toolbar, "-bg", colors.bg});
  root.call({"pack", toolbar, "-fill", "x", "-pady", 10});
  struct ToolButton {
    const char* name;
    const char* text;
    const std::string& bg;
    const char* fg;
    void (MainWindow::*command)();
  };
  const ToolButton buttons[] = {
      {"refresh", "\U0001F504 刷新", colors.card, colors.text.c_str(),
       &MainWindow::_refresh_quarantine},
      {"restore", "\u2705 恢复选中", colors.success, "white", &MainWindow::_restore_selected},
      {"delete", "\U0001F5D1\uFE0F 永久删除", colors.danger, "white",
       &MainWindow::_delete_quarantine_selected},
  };
  for (const ToolButton& b : buttons) {
    const std::string button = toolbar + "." + b.name;
    const auto command = b.command;
    // -highlightthickness 0: Tk on X11 draws a grey focus ring around every button by default,
    // which Tk on Windows does not.
    root.call({"button",
               button,
               "-text",
               b.text,
               "-font",
               ui_font(11),
               "-bg",
               b.bg,
               "-fg",
               b.fg,
               "-bd",
               0,
               "-highlightthickness",
               0,
               "-padx",
               25,
               "-pady",
               10,
               "-cursor",
               "hand2",
               "-command",
               _callback([this, command] { (this->*command)(); })});
    root.call({"pack", button, "-side", "left", "-padx", 5});
  }

  quar_tree = page + ".tree";
  quar_scrollbar = page + ".scroll";
  root.call({"ttk::treeview", quar_tree, "-columns", Word::list({"original", "type", "time"}),
             "-show", "headings", "-height", 15, "-style", "Custom.Treeview"});
  struct Column {
    const char* id;
    const char* heading;
    int width;
  };
  for (const Column& c : {Column{"original", "原路径", 500}, Column{"type", "威胁类型", 250},
                          Column{"time", "隔离时间", 180}}) {
    root.call({quar_tree, "heading", c.id, "-text", c.heading});
    root.call({quar_tree, "column", c.id, "-width", c.width});
  }
  root.call({"ttk::scrollbar", quar_scrollbar, "-orient", "vertical", "-command",
             Word::list({quar_tree, "yview"})});
  root.call({quar_tree, "configure", "-yscrollcommand", Word::list({quar_scrollbar, "set"})});
  root.call({"pack", quar_tree, "-side", "left", "-fill", "both", "-expand", 1});
  root.call({"pack", quar_scrollbar, "-side", "right", "-fill", "y"});

  _register_page("quarantine", page);
}

void MainWindow::_refresh_quarantine() {
  if (quar_tree.empty()) return;
  // 1. Every row goes.
  std::vector<Word> items;
  for (const QuarantineRow& row : quar_rows) items.emplace_back(row.item);
  if (!items.empty()) root.call({quar_tree, "delete", Word::list(std::move(items))});
  quar_rows.clear();
  // 2-3. One row per record, in listing order, each keeping its record.
  std::vector<ordered_json> records = get_quarantine_list(*engine);
  for (ordered_json& record : records) {
    const std::string item = root.call(
        {quar_tree, "insert", "", "end", "-values",
         Word::list({field_text(record, "original_path"), field_text(record, "threat_type"),
                     field_text(record, "quarantine_time")})});
    quar_rows.push_back({item, std::move(record)});
  }
  // 4.
  _log("隔离区已刷新: " + std::to_string(records.size()) + " 个文件", "info");
}

std::optional<size_t> MainWindow::_topmost_quarantine_row() {
  if (quar_tree.empty()) return std::nullopt;
  std::optional<size_t> topmost;
  for (const std::string& item : root.call_list({quar_tree, "selection"})) {
    auto it = std::find_if(quar_rows.begin(), quar_rows.end(),
                           [&](const QuarantineRow& row) { return row.item == item; });
    if (it == quar_rows.end()) continue;
    const size_t position = static_cast<size_t>(it - quar_rows.begin());
    if (!topmost || position < *topmost) topmost = position;
  }
  return topmost;
}

std::optional<size_t> MainWindow::_selected_quarantine_row() {
  const std::vector<ordered_json> listing = get_quarantine_list(*engine);
  const std::optional<size_t> position = _topmost_quarantine_row();
  if (!position) return std::nullopt;
  // The same stored file with the same sidecar content at the same place: the row still stands
  // for this entry. Anything else (an entry added, gone or changed before it, or the row beyond
  // the listing's end) means the table no longer matches the store.
  if (*position < listing.size() && listing[*position] == quar_rows[*position].record) {
    return position;
  }
  _refresh_quarantine();
  root.call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", "提示", "-message",
             kChangedListing});
  return std::nullopt;
}

void MainWindow::_restore_selected() {
  // 1.
  const std::optional<size_t> selected = _topmost_quarantine_row();
  if (!selected) {
    root.call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", "提示", "-message",
               "请先选择要恢复的文件"});
    return;
  }
  // 2-3. The path the row shows, from the record the row was built from.
  const std::string path = field_text(quar_rows[*selected].record, "original_path");
  if (root.call({"tk_messageBox", "-icon", "question", "-type", "yesno", "-title", "确认",
                 "-message", "恢复文件到:\n" + path}) != "yes") {
    return;
  }
  // 4.
  const std::optional<size_t> position = _selected_quarantine_row();
  if (!position) return;
  // 5-6.
  const QuarantineRow row = quar_rows[*position];
  const std::string name = stored_name(row.record);
  if (!name.empty() && restore_quarantined(*engine, name)) {
    _log("已恢复: " + last_component(field_text(row.record, "original_path")), "success");
    root.call({quar_tree, "delete", row.item});
    quar_rows.erase(quar_rows.begin() + static_cast<std::ptrdiff_t>(*position));
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "成功", "-message",
               "文件已恢复"});
  } else {
    root.call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "错误", "-message",
               "恢复失败"});
  }
}

void MainWindow::_delete_quarantine_selected() {
  // 1.
  if (!_topmost_quarantine_row()) {
    root.call({"tk_messageBox", "-icon", "warning", "-type", "ok", "-title", "提示", "-message",
               "请先选择要删除的文件"});
    return;
  }
  // 2.
  if (root.call({"tk_messageBox", "-icon", "warning", "-type", "yesno", "-title", "警告",
                 "-message", "永久删除选中文件？\n\n此操作不可恢复！"}) != "yes") {
    return;
  }
  // 3.
  const std::optional<size_t> position = _selected_quarantine_row();
  if (!position) return;
  // 4-5. A failed delete is not reported; the row stays.
  const QuarantineRow row = quar_rows[*position];
  const std::string name = stored_name(row.record);
  if (!name.empty() && delete_quarantined(*engine, name)) {
    _log("已删除隔离文件", "success");
    root.call({quar_tree, "delete", row.item});
    quar_rows.erase(quar_rows.begin() + static_cast<std::ptrdiff_t>(*position));
  }
}

}  // namespace ardyx
