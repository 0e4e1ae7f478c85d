#include "ui/pages/quarantine_page.h"

#include "ui/symbol_text.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "platform/files.h"
#include "quarantine/quarantine_store.h"
#include "ui/pages/scan_page.h"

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

// The path a record stands for, as bytes: the hex of `original_path_bytes` where the store kept
// the bytes of a name that is not UTF-8, else `original_path`; no value without either.
std::optional<std::string> original_bytes(const ordered_json& record) {
  auto hex = record.find(kOriginalPathBytesKey);
  if (hex != record.end() && hex->is_string()) {
    std::string bytes;
    const bool ok = text::from_hex(hex->get_ref<const std::string&>(), bytes);
    if (ok) return bytes;
  }
  auto path = record.find("original_path");
  if (path != record.end() && path->is_string()) return path->get<std::string>();
  return std::nullopt;
}

// The original path as the page shows it: in the same readable form as the scan pages' tables
// and log lines, also for a name that is not UTF-8.
std::string shown_path(const ordered_json& record) {
  const std::optional<std::string> bytes = original_bytes(record);
  return bytes ? shown_name(*bytes) : field_text(record, "original_path");
}

// Why restoring `record` fails, as far as the page can tell; empty when it cannot tell.
std::string restore_failure_reason(const ordered_json& record) {
  const std::optional<std::string> original = original_bytes(record);
  // The store lists a stored file without its sidecar with "未知" for the path.
  if (!original || original->empty() || *original == kUnknown) return "隔离记录缺失";
  if (platform::path_exists(*original)) return "目标文件已存在";
  return {};
}

}  // namespace

std::string shown_quarantine_time(const std::string& stamp) {
  // "%Y%m%d_%H%M%S": 8 digits, an underscore, 6 digits, each field within its range.
  if (stamp.size() != 15 || stamp[8] != '_') return stamp;
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    if (i != 8 && (stamp[i] < '0' || stamp[i] > '9')) return stamp;
  }
  const auto field = [&](std::size_t at) { return (stamp[at] - '0') * 10 + (stamp[at + 1] - '0'); };
  const int month = field(4), day = field(6), hour = field(9), minute = field(11),
            second = field(13);
  // A leap second is written as 60.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return stamp;
  }
  return stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " +
         stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2);
}

void sort_newest_first(std::vector<ordered_json>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const ordered_json& a, const ordered_json& b) {
                     const std::string ta = field_text(a, "quarantine_time");
                     const std::string tb = field_text(b, "quarantine_time");
                     const bool ka = ta != kUnknown, kb = tb != kUnknown;
                     if (ka != kb) return ka;
                     return ta > tb;
                   });
}

QuarantinePage::QuarantinePage(PageContext& ctx) : page(ctx, "quarantine"), ctx_(ctx) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  page.title("隔离区");
  page.subtitle("已隔离的危险文件，可恢复或永久删除", 5, 25);

  toolbar = page.body + ".toolbar";
  tk.call({"frame", toolbar, "-bg", colors.bg});
  tk.call({"pack", toolbar, "-fill", "x", "-pady", px(10)});
  struct ToolButton {
    const char* name;
    const char* text;
    const std::string& bg;
    const std::string fg;
    void (QuarantinePage::*command)();
  };
  const ToolButton buttons[] = {
      {"refresh", "\U0001F504 刷新", colors.card, colors.text, &QuarantinePage::refresh},
      {"restore", "\u2705 恢复选中", colors.success, "white", &QuarantinePage::restore_selected},
      {"delete", "\U0001F5D1\uFE0F 永久删除", colors.danger, "white",
       &QuarantinePage::delete_selected},
  };
  for (const ToolButton& b : buttons) {
    const std::string button = toolbar + "." + b.name;
    const auto command = b.command;
    create_flat_button(tk, colors, button, {.text = b.text, .bg = b.bg, .fg = b.fg},
                       page.callback([this, command] { (this->*command)(); }));
    tk.call({"pack", button, "-side", "left", "-padx", px(5)});
  }

  tree = page.body + ".tree";
  scrollbar = page.body + ".scroll";
  tk.call({"ttk::treeview", tree, "-columns", Word::list({"original", "type", "time"}), "-show",
           "headings", "-height", 10, "-style", "Custom.Treeview"});
  struct Column {
    const char* id;
    const char* heading;
    int width;
    bool stretch;
  };
  // Only the path column gives way when the page is narrower than the columns: the type and the
  // time ("2027-01-02 01:40:31") stay whole and in view.
  for (const Column& c :
       {Column{"original", "原路径", 500, true}, Column{"type", "威胁类型", 220, false},
        Column{"time", "隔离时间", 180, false}}) {
    tk.call({tree, "heading", c.id, "-text", c.heading});
    tk.call({tree, "column", c.id, "-width", px(c.width), "-stretch", c.stretch, "-minwidth",
             px(c.stretch ? 120 : c.width)});
  }
  pack_with_scrollbar(tk, tree, scrollbar);
}

std::vector<ordered_json> QuarantinePage::listing() {
  std::vector<ordered_json> records = ctx_.quarantine.get_quarantine_list();
  sort_newest_first(records);
  return records;
}

void QuarantinePage::refresh() {
  // Every row goes, then one row per record, each keeping its record.
  std::vector<Word> items;
  for (const Row& row : rows) items.emplace_back(row.item);
  if (!items.empty()) ctx_.tk.call({tree, "delete", Word::list(std::move(items))});
  rows.clear();
  std::vector<ordered_json> records = listing();
  for (ordered_json& record : records) {
    const std::string item = ctx_.tk.call(
        {tree, "insert", "", "end", "-values",
         Word::list({drawable_text(ctx_.tk, shown_path(record)), field_text(record, "threat_type"),
                     shown_quarantine_time(field_text(record, "quarantine_time"))})});
    rows.push_back({item, std::move(record)});
  }
  ctx_.log("隔离区已刷新: " + std::to_string(records.size()) + " 个文件", "info");
}

std::optional<std::size_t> QuarantinePage::topmost_selected_row() {
  std::optional<std::size_t> topmost;
  for (const std::string& item : ctx_.tk.call_list({tree, "selection"})) {
    auto it =
        std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.item == item; });
    if (it == rows.end()) continue;
    const std::size_t position = static_cast<std::size_t>(it - rows.begin());
    if (!topmost || position < *topmost) topmost = position;
  }
  return topmost;
}

std::optional<std::size_t> QuarantinePage::confirmed_row() {
  const std::vector<ordered_json> fresh = listing();
  const std::optional<std::size_t> position = topmost_selected_row();
  if (!position) return std::nullopt;
  // The same stored file with the same sidecar content at the same place: the row still stands
  // for this entry. Anything else (an entry added, gone or changed before it, or the row beyond
  // the listing's end) means the table no longer matches the store.
  if (*position < fresh.size() && fresh[*position] == rows[*position].record) return position;
  refresh();
  show_message(ctx_.tk, "warning", "提示", kChangedListing);
  return std::nullopt;
}

void QuarantinePage::restore_selected() {
  const std::optional<std::size_t> selected = topmost_selected_row();
  if (!selected) {
    show_message(ctx_.tk, "warning", "提示", "请先选择要恢复的文件");
    return;
  }
  // The path the row shows, from the record the row was built from.
  const std::string path = shown_path(rows[*selected].record);
  if (ctx_.tk.call({"tk_messageBox", "-icon", "question", "-type", "yesno", "-title", "确认",
                    "-message", drawable_text(ctx_.tk, "恢复文件到:\n" + path)}) != "yes") {
    return;
  }
  const std::optional<std::size_t> position = confirmed_row();
  if (!position) return;
  const Row row = rows[*position];
  const std::string name = stored_name(row.record);
  // The reason is taken before the attempt: after a failure the state may have moved on.
  const std::string reason = restore_failure_reason(row.record);
  std::string store_reason;
  const std::string shown = file_name_of(shown_path(row.record));
  if (!name.empty() && ctx_.quarantine.restore_quarantined(name, &store_reason)) {
    ctx_.log("已恢复: " + shown, "success");
    ctx_.tk.call({tree, "delete", row.item});
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*position));
    show_message(ctx_.tk, "info", "成功", "文件已恢复");
  } else {
    // The store's own reason where it gives one, else what the page could tell beforehand.
    const std::string why = store_reason.empty() ? reason : shown_name(store_reason);
    const std::string failed = why.empty() ? "恢复失败" : "恢复失败: " + why;
    ctx_.log(why.empty() ? "恢复失败: " + shown : "恢复失败: " + shown + ": " + why, "error");
    show_message(ctx_.tk, "error", "错误", failed);
  }
}

void QuarantinePage::delete_selected() {
  if (!topmost_selected_row()) {
    show_message(ctx_.tk, "warning", "提示", "请先选择要删除的文件");
    return;
  }
  if (ctx_.tk.call({"tk_messageBox", "-icon", "warning", "-type", "yesno", "-default", "no",
                    "-title", "警告", "-message", "永久删除选中文件？\n\n此操作不可恢复！"}) !=
      "yes") {
    return;
  }
  const std::optional<std::size_t> position = confirmed_row();
  if (!position) return;
  const Row row = rows[*position];
  const std::string name = stored_name(row.record);
  if (!name.empty() && ctx_.quarantine.delete_quarantined(name)) {
    ctx_.log("已删除隔离文件", "success");
    ctx_.tk.call({tree, "delete", row.item});
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*position));
  } else {
    // The row stays; the store gives no reason for a failed delete.
    ctx_.log("删除隔离文件失败: " + file_name_of(shown_path(row.record)), "error");
    show_message(ctx_.tk, "error", "错误", "删除失败");
  }
}

}  // namespace ardyx
