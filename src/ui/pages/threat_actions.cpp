/*
 * Turns button presses, keys and menu choices on a threat table into quarantine, delete and trust
 * operations. The entry points collect the selected rows or the whole table; a single row to
 * quarantine or delete is confirmed and handled at once on the calling thread, while several rows,
 * and even one row to trust, become FileBatch tasks. Progress callbacks take finished rows out of
 * the table, and the completion callback restores the buttons and reports the outcome. create()
 * has to run first, because it makes the buttons, status label and menu the other methods address.
 * progress_text_ decides whether the status line shows a running batch or the table's counts.
 */
#include "ui/pages/threat_actions.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "engine/error_text.h"
#include "engine/trusted_list.h"
#include "platform/files.h"
#include "ui/pages/path_text.h"
#include "ui/pages/scan_page.h"
#include "ui/pages/store_calls.h"
#include "ui/symbol_text.h"

namespace ardyx {

using tk::Word;

namespace {

// A summary names at most this many failed files; the log has every one.
constexpr std::size_t kListedFailures = 8;

// True for the answer "yes" alone. With `default_no` the box opens with "no" as its default
// button, so a careless Enter declines; the delete and trust questions use this.
bool ask(tk::Interp& tk, const char* icon, const char* title, const std::string& text,
         bool default_no) {
  tk::Words words = {"tk_messageBox", "-icon", icon, "-type", "yesno"};
  if (default_no) {
    words.emplace_back("-default");
    words.emplace_back("no");
  }
  // Each word is taken by value because the elements of an initializer list are const; the copy
  // can then be moved into `words`.
  for (Word w : {Word("-title"), Word(title), Word("-message"), Word(drawable_text(tk, text))}) {
    words.push_back(std::move(w));
  }
  return tk.call(words) == "yes";
}

}  // namespace

// The limit of 60 is measured with text_cells, not in bytes, so a multi-byte UTF-8 name is not cut
// by its encoded length. `reason` is appended as it stands, so callers pass text already fit for
// display; the batch tasks run it through shown_name first.
std::string failure_line(const std::string& path, const std::string& reason) {
  const std::string shown = shorten_path_middle(shown_name(path), 60, [](std::string_view text) {
    return static_cast<long long>(text_cells(text));
  });
  return "• " + shown + ": " + reason;
}

ThreatActions::ThreatActions(PageContext& ctx, PageFrame& page, ThreatTable& table,
                             std::string menu_path, bool right_click)
    : menu(std::move(menu_path)),
      ctx_(ctx),
      page_(page),
      table_(table),
      right_click_(right_click),
      batch_(ctx.tk) {}

// The table's bar and tree must exist by now: the buttons and status label are created inside the
// bar, and the key and mouse bindings are attached to the tree.
void ThreatActions::create() {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  struct Button {
    const char* name;
    const char* text;
    // A reference into the palette, good only while `colors` lives. The two member pointers below
    // let one loop wire each button to its handler and store its widget path in the matching
    // member.
    const std::string& bg;
    void (ThreatActions::*command)();
    std::string ThreatActions::*field;
  };
  const Button buttons[] = {
      {"all", "全部隔离", colors.accent, &ThreatActions::quarantine_all,
       &ThreatActions::quarantine_all_btn},
      {"quarantine", "隔离选中", colors.card, &ThreatActions::press_quarantine_selected,
       &ThreatActions::quarantine_btn},
      {"delete", "删除选中", colors.danger, &ThreatActions::press_delete_selected,
       &ThreatActions::delete_btn},
  };
  for (const Button& b : buttons) {
    const std::string path = table_.bar + "." + b.name;
    // Copied out of the entry because the callback outlives `buttons`, which is gone once create()
    // returns.
    const auto command = b.command;
    this->*b.field = path;
    create_flat_button(tk, colors, path,
                       {.text = b.text,
                        .font = ui_font(10),
                        .bg = b.bg,
                        .fg = b.bg == colors.card ? colors.text : std::string("white"),
                        .padx = 14,
                        .pady = 4,
                        .surface = colors.bg},
                       page_.callback([this, command] { (this->*command)(); }));
    tk.call({"pack", path, "-side", "left", "-padx", px2(0, 8)});
  }
  status = table_.bar + ".status";
  tk.call({"label", status, "-text", "", "-font", ui_font(10), "-fg", colors.text_dim, "-bg",
           colors.bg});
  tk.call({"pack", status, "-side", "right"});

  tk.call({"menu", menu, "-tearoff", 0, "-bg", colors.card, "-fg", colors.text, "-activebackground",
           colors.accent, "-activeforeground", "white"});
  // The menu was created without a font, so its default is read back here and handed to
  // symbol_text for each entry's label.
  const std::string menu_font = tk.call({menu, "cget", "-font"});
  tk.call(joined(
      {menu, "add", "command", "-command", page_.callback([this] { quarantine_selected(); })},
      symbol_text(tk, "\U0001F512 隔离文件", menu_font, "-label")));
  tk.call(
      joined({menu, "add", "command", "-command", page_.callback([this] { delete_selected(); })},
             symbol_text(tk, "\U0001F5D1\uFE0F 直接删除", menu_font, "-label")));
  // Without a trusted list the entry is left out, which shifts what follows: "全部隔离" has menu index
  // 4 with the entry and 3 without it. Code that addresses entries by index must allow for both.
  if (ctx_.trusted != nullptr) {
    tk.call(
        joined({menu, "add", "command", "-command", page_.callback([this] { trust_selected(); })},
               symbol_text(tk, "\U0001F6E1\uFE0F 信任此文件", menu_font, "-label")));
  }
  tk.call({menu, "add", "separator"});
  tk.call(joined({menu, "add", "command", "-command", page_.callback([this] { quarantine_all(); })},
                 symbol_text(tk, "\U0001F512 全部隔离", menu_font, "-label")));

  if (right_click_) {
    // The binding's words are the command and % fields only (see tk/interp.h).
    const std::string on_menu = page_.callback([this](const tk::Args& a) {
      if (a.size() != 4) return;
      try {
        // std::stoi throws invalid_argument or out_of_range, both derived from logic_error, so the
        // one catch below covers text that is no number and a number too large.
        show_context_menu(std::stoi(a[0]), std::stoi(a[1]), std::stoi(a[2]), std::stoi(a[3]));
      } catch (const std::logic_error&) {
        // Not a pointer position: no menu.
      }
    });
    // %x and %y are relative to the tree and find the row; %X and %Y are screen coordinates and
    // place the menu.
    tk.call({"bind", table_.tree, "<Button-3>", Word::list({on_menu, "%x", "%y", "%X", "%Y"})});
  }
  // The keyboard's ways to the menu: the menu key (named App by Tk on Windows) and Shift+F10.
  for (const char* key : {"<Key-Menu>", "<Key-App>", "<Shift-F10>"}) {
    const std::string command = page_.callback([this] { open_menu_at_selection(); });
    // Tk rejects a binding for a keysym it does not know on the platform; try_call lets the loop
    // carry on with the remaining keys.
    tk.try_call({"bind", table_.tree, key, command});
  }
  page_.bind(table_.tree, "<Delete>", [this] { delete_selected(); });
  // The hook captures `this`, so the table must not fire it once this object is gone. The direct
  // call after it sets the label for whatever the table already holds.
  table_.on_change = [this] { update_status(); };
  update_status();
}

// A click below the last row identifies no item and opens no menu. Otherwise the clicked row
// replaces the selection, even where several rows were selected, so the menu's selection commands
// act on that row alone.
void ThreatActions::show_context_menu(int x, int y, int x_root, int y_root) {
  const std::string item = ctx_.tk.call({table_.tree, "identify", "row", x, y});
  if (item.empty()) return;
  // Tk expects a list of items here; wrapping the single id as a one-element list keeps it whole
  // whatever characters it contains.
  ctx_.tk.call({table_.tree, "selection", "set", Word::list({item})});
  ctx_.tk.call({table_.tree, "focus", item});
  ctx_.tk.call({menu, "post", x_root, y_root});
}

// Keeps an existing multiple selection, unlike the right click. The menu opens at the focused row
// if that is selected, else at the first selected row; with nothing selected, the focused row, or
// failing that the first row, becomes the selection.
void ThreatActions::open_menu_at_selection() {
  tk::Interp& tk = ctx_.tk;
  const std::vector<std::string> children = tk.call_list({table_.tree, "children", ""});
  if (children.empty()) return;
  std::string item = tk.call({table_.tree, "focus"});
  const std::vector<std::string> selection = tk.call_list({table_.tree, "selection"});
  if (selection.empty()) {
    if (item.empty()) item = children.front();
    tk.call({table_.tree, "selection", "set", Word::list({item})});
  } else if (std::find(selection.begin(), selection.end(), item) == selection.end()) {
    item = selection.front();
  }
  // The row must be scrolled into view and the pending layout done before `bbox` is asked, since
  // Tk returns an empty box for a row that is not visible.
  tk.call({table_.tree, "see", item});
  tk.call({"update", "idletasks"});
  // The fallback position is 24 scaled pixels inside the tree's corner. When a box (x, y, width,
  // height) is known, the vertical 24 is taken off again and the row's lower edge used: y 60 and
  // height 20 put the menu 80 below the tree's top.
  long long x = tk.call_int({"winfo", "rootx", table_.tree}) + px(24);
  long long y = tk.call_int({"winfo", "rooty", table_.tree}) + px(24);
  const std::vector<std::string> box = tk.call_list({table_.tree, "bbox", item});
  if (box.size() == 4) y += std::stoll(box[1]) + std::stoll(box[3]) - px(24);
  // On X11 the menu takes a grab and the keyboard; where another program holds a grab, the menu
  // is still posted and takes the keyboard focus without it.
  if (!tk.try_call({"tk_popup", menu, x, y})) tk.try_call({"focus", menu});
}

// True means the user has been told and the caller must stop. Disabling the buttons is not enough,
// because the menu and the Delete key stay live during a batch.
bool ThreatActions::refuse_while_busy() {
  if (!busy()) return false;
  show_message(ctx_.tk, "warning", "提示", "正在处理上一批文件，请稍候");
  return true;
}

// The menu's way in: with nothing selected, quarantine_rows returns silently, whereas the button
// goes through press_quarantine_selected, which tells the user to select something.
void ThreatActions::quarantine_selected() { quarantine_rows(table_.selected_rows(), false); }

void ThreatActions::delete_selected() { delete_rows(table_.selected_rows()); }

void ThreatActions::quarantine_all() {
  const Rows rows = table_.all_rows();
  if (rows.empty()) {
    show_message(ctx_.tk, "info", "提示", "列表中没有威胁文件");
    return;
  }
  quarantine_rows(rows, true);
}

void ThreatActions::press_quarantine_selected() {
  const Rows rows = table_.selected_rows();
  if (rows.empty()) {
    show_message(ctx_.tk, "warning", "提示", "请先选择要隔离的文件");
    return;
  }
  quarantine_rows(rows, false);
}

void ThreatActions::press_delete_selected() {
  const Rows rows = table_.selected_rows();
  if (rows.empty()) {
    show_message(ctx_.tk, "warning", "提示", "请先选择要删除的文件");
    return;
  }
  delete_rows(rows);
}

// `all` changes only the wording of the question. One row is handled here and now with a question
// naming its path; two or more get a single question and go to the worker. Emptiness is tested
// first, so an empty selection brings up no busy warning.
void ThreatActions::quarantine_rows(const Rows& rows, bool all) {
  if (rows.empty() || refuse_while_busy()) return;
  if (rows.size() == 1) {
    quarantine_one(rows.front().first, rows.front().second);
    return;
  }
  const std::string n = std::to_string(rows.size());
  if (!ask(ctx_.tk, "question", "确认",
           all ? "确定要隔离全部 " + n + " 个文件吗？" : "确定要隔离选中的 " + n + " 个文件吗？",
           false)) {
    return;
  }
  run_batch(Kind::kQuarantine, rows);
}

void ThreatActions::delete_rows(const Rows& rows) {
  if (rows.empty() || refuse_while_busy()) return;
  if (rows.size() == 1) {
    delete_one(rows.front().first, rows.front().second);
    return;
  }
  if (!ask(ctx_.tk, "warning", "警告",
           "永久删除选中的 " + std::to_string(rows.size()) + " 个文件？\n\n此操作不可恢复！",
           true)) {
    return;
  }
  run_batch(Kind::kDelete, rows);
}

void ThreatActions::quarantine_one(const std::string& item, const ThreatInfo& threat) {
  if (!ask(ctx_.tk, "question", "确认", "确定要隔离以下文件吗？\n" + threat.path, false)) return;
  // The record the row was built from, whole: the store keeps what the scan found out about the
  // file (its digest, which also names the stored file, its type and severity).
  const std::string name = shown_name(file_name_of(threat.path));
  std::string error;
  if (store::quarantine(ctx_.quarantine, threat, &error)) {
    ctx_.log("已隔离: " + name, "success");
    // Only success removes the row; after a failure it stays in the table and can be tried again.
    table_.remove(item);
    show_message(ctx_.tk, "info", "成功", "文件已隔离");
  } else {
    const std::string reason = shown_name(error);
    ctx_.log("隔离失败: " + name + ": " + reason, "error");
    show_message(ctx_.tk, "error", "错误", "隔离失败: " + reason);
  }
}

void ThreatActions::delete_one(const std::string& item, const ThreatInfo& row) {
  // The file whose content was judged: for a path through a symbolic link, the link's target.
  // Removing the link alone would leave the threat in place.
  platform::Error failure;
  const std::optional<std::string> target = platform::real_path(row.path, &failure);
  // An unresolvable path does not end the call here: the question is still asked, with the row's
  // own path, and the check after it reports the reason kept in `error`.
  std::string error = target ? std::string() : error_text(failure);
  const std::string& shown = target ? *target : row.path;
  if (!ask(ctx_.tk, "warning", "警告", "永久删除以下文件？\n" + shown + "\n\n此操作不可恢复！",
           true)) {
    return;
  }
  // No quarantine, no copy; a path that is gone, or is not a regular file, fails, and so does
  // one whose file is no longer the one the scan judged (the row's record carries its identity),
  // and a removal after which the judged file is still in place.
  const std::string name = shown_name(file_name_of(row.path));
  // The resolved target serves the question only; delete_file gets the whole record. With no
  // target the short circuit skips the deletion and `error` still holds the reason from real_path.
  if (!target || !store::delete_file(row, &error)) {
    const std::string reason = shown_name(error);
    ctx_.log("删除失败: " + name + ": " + reason, "error");
    show_message(ctx_.tk, "error", "错误", "删除失败: " + reason);
    return;
  }
  ctx_.log("已删除: " + name, "success");
  table_.remove(item);
}

// Each task owns copies of its record, name and log function, so the worker never reads the table.
// The quarantine store alone is captured by reference and must outlive the batch.
void ThreatActions::run_batch(Kind kind, const Rows& rows) {
  const bool quarantine = kind == Kind::kQuarantine;
  std::vector<FileBatch::Task> tasks;
  tasks.reserve(rows.size());
  for (const auto& row : rows) {
    const std::string& item = row.first;
    const ThreatInfo& threat = row.second;
    const std::string name = shown_name(file_name_of(threat.path));
    // Each file's line is logged as it is done, from the worker (the log takes any thread).
    tasks.push_back(
        {item, threat.path,
         [&kept = ctx_.quarantine, log = ctx_.log, threat, name, quarantine](std::string* reason) {
           // Both calls take the store's lock for this one file, so a UI call can get in between
           // two files. The reason is then made displayable in place, as the log line uses it.
           const bool ok = quarantine ? store::quarantine(kept, threat, reason)
                                      : store::delete_file(threat, reason);
           *reason = shown_name(*reason);
           if (quarantine) {
             log(ok ? "已隔离: " + name : "隔离失败: " + name + ": " + *reason,
                 ok ? "success" : "error");
           } else {
             log(ok ? "已删除: " + name : "删除失败: " + name + ": " + *reason,
                 ok ? "success" : "error");
           }
           return ok;
         }});
  }
  const std::string verb = quarantine ? "正在隔离 " : "正在删除 ";
  const bool started = batch_.run(
      std::move(tasks),
      [this, verb](const std::vector<FileBatch::Result>& fresh, std::size_t done,
                   std::size_t total) {
        // Successful rows are collected and removed in one call, while failed ones stay listed.
        // The text is set before update_status reads it; 3 of 10 done gives "正在隔离 3/10...". Both
        // callbacks use Tk, so they belong on the UI thread.
        std::vector<std::string> gone;
        for (const FileBatch::Result& r : fresh) {
          if (r.ok) gone.push_back(r.item);
        }
        table_.remove(gone);
        progress_text_ = verb + std::to_string(done) + "/" + std::to_string(total) + "...";
        update_status();
      },
      [this, kind](const std::vector<FileBatch::Result>& results) {
        // The progress text must be cleared before update_status, or the label would go on showing
        // it instead of the table's counts. The buttons are restored before finish_batch brings up
        // its box.
        progress_text_.clear();
        set_buttons(true);
        update_status();
        finish_batch(kind, results);
      });
  if (!started) {
    show_message(ctx_.tk, "error", "错误", quarantine ? "隔离失败" : "删除失败");
    return;
  }
  // Done only after run() has accepted the batch, so a refused start leaves the buttons and label
  // alone. This relies on the completion callback coming after this point; if it came earlier, the
  // buttons would stay disabled.
  progress_text_ = verb + "0/" + std::to_string(rows.size()) + "...";
  set_buttons(false);
  update_status();
}

void ThreatActions::finish_batch(Kind kind, const std::vector<FileBatch::Result>& results) {
  const bool quarantine = kind == Kind::kQuarantine;
  std::size_t ok = 0;
  // Pointers into `results`, valid only during this call.
  std::vector<const FileBatch::Result*> failed;
  for (const FileBatch::Result& r : results) {
    if (r.ok) {
      ++ok;
    } else {
      failed.push_back(&r);
    }
  }
  const std::string done_word = quarantine ? "已隔离 " : "已删除 ";
  const std::string what = quarantine ? "批量隔离" : "批量删除";
  ctx_.log(what + "完成: " + std::to_string(ok) + " 个成功，" + std::to_string(failed.size()) +
               " 个失败",
           failed.empty() ? "success" : "warning");
  if (failed.empty()) {
    show_message(ctx_.tk, "info", "成功", done_word + std::to_string(ok) + " 个文件");
    return;
  }
  std::string text =
      done_word + std::to_string(ok) + " 个文件，" + std::to_string(failed.size()) + " 个失败:";
  // With 11 failures, 8 are listed and the closing line counts the other 3.
  for (std::size_t i = 0; i < failed.size() && i < kListedFailures; ++i) {
    text += "\n" + failure_line(failed[i]->name, failed[i]->reason);
  }
  if (failed.size() > kListedFailures) {
    text += "\n... 还有 " + std::to_string(failed.size() - kListedFailures) + " 个失败，详见日志";
  }
  // Reached only when something failed: no success at all makes it an error, a mixed outcome a
  // warning.
  show_message(ctx_.tk, ok == 0 ? "error" : "warning", ok == 0 ? "错误" : "部分失败", text);
}

void ThreatActions::trust_selected() {
  TrustedList* trusted = ctx_.trusted;
  const Rows rows = table_.selected_rows();
  if (trusted == nullptr || rows.empty() || refuse_while_busy()) return;
  const std::string effect =
      "\n\n信任后，任何扫描和实时监控都不会再报告此文件（文件内容改变后除外），可在“设置”页取消信任"
      "。";
  const std::string question =
      rows.size() == 1 ? "确定信任以下文件吗？\n" + rows.front().second.path + effect
                       : "确定信任选中的 " + std::to_string(rows.size()) + " 个文件吗？" + effect;
  if (!ask(ctx_.tk, "question", "确认", question, true)) return;
  // The digest is taken from the file as it is now, on the worker: hashing a large file would
  // hold up the window.
  std::vector<FileBatch::Task> tasks;
  for (const auto& [item, threat] : rows) {
    const std::string name = shown_name(file_name_of(threat.path));
    // The list is captured as a bare pointer and has to outlive the batch; path and name are
    // copied.
    tasks.push_back({item, threat.path,
                     [trusted, log = ctx_.log, path = threat.path, name](std::string* reason) {
                       const bool ok = trusted->trust_file(path, reason);
                       *reason = shown_name(*reason);
                       log(ok ? "已信任: " + name : "信任失败: " + name + ": " + *reason,
                           ok ? "success" : "error");
                       return ok;
                     }});
  }
  const bool started = batch_.run(
      std::move(tasks),
      [this](const std::vector<FileBatch::Result>& fresh, std::size_t done, std::size_t total) {
        // Trusted rows leave the table just as quarantined ones do; a file that could not be
        // trusted keeps its row.
        std::vector<std::string> gone;
        for (const FileBatch::Result& r : fresh) {
          if (r.ok) gone.push_back(r.item);
        }
        table_.remove(gone);
        progress_text_ = "正在信任 " + std::to_string(done) + "/" + std::to_string(total) + "...";
        update_status();
      },
      [this](const std::vector<FileBatch::Result>& results) {
        progress_text_.clear();
        set_buttons(true);
        update_status();
        finish_trust(results);
      });
  if (!started) {
    show_message(ctx_.tk, "error", "错误", "信任失败");
    return;
  }
  progress_text_ = "正在信任 0/" + std::to_string(rows.size()) + "...";
  set_buttons(false);
  update_status();
}

// Differs from finish_batch in logging no totals and in treating a single file apart: its failure
// box gives the reason without the path, which the question has already shown. With 5 results and
// 2 failures, 3 count as trusted and the box is a warning.
void ThreatActions::finish_trust(const std::vector<FileBatch::Result>& results) {
  std::vector<const FileBatch::Result*> failed;
  for (const FileBatch::Result& r : results) {
    if (!r.ok) failed.push_back(&r);
  }
  const std::size_t ok = results.size() - failed.size();
  if (failed.empty()) {
    show_message(ctx_.tk, "info", "成功",
                 ok == 1 ? "文件已信任" : "已信任 " + std::to_string(ok) + " 个文件");
    return;
  }
  if (results.size() == 1) {
    show_message(ctx_.tk, "error", "错误", "信任失败: " + failed.front()->reason);
    return;
  }
  std::string text =
      "已信任 " + std::to_string(ok) + " 个文件，" + std::to_string(failed.size()) + " 个失败:";
  for (std::size_t i = 0; i < failed.size() && i < kListedFailures; ++i) {
    text += "\n" + failure_line(failed[i]->name, failed[i]->reason);
  }
  if (failed.size() > kListedFailures) {
    text += "\n... 还有 " + std::to_string(failed.size() - kListedFailures) + " 个失败，详见日志";
  }
  show_message(ctx_.tk, ok == 0 ? "error" : "warning", ok == 0 ? "错误" : "部分失败", text);
}

void ThreatActions::set_buttons(bool enabled) {
  for (const std::string* b : {&quarantine_all_btn, &quarantine_btn, &delete_btn}) {
    ctx_.tk.call({*b, "configure", "-state", enabled ? "normal" : "disabled"});
  }
}

// A batch's progress text takes precedence over the counts. Otherwise 12 rows with 2 selected read
// "共 12 个，已选择 2 个", the second half is dropped when nothing is selected, and an empty table clears
// the label.
void ThreatActions::update_status() {
  std::string text = progress_text_;
  if (text.empty() && table_.size() > 0) {
    const std::size_t selected = ctx_.tk.call_list({table_.tree, "selection"}).size();
    text = "共 " + std::to_string(table_.size()) + " 个";
    if (selected > 0) text += "，已选择 " + std::to_string(selected) + " 个";
  }
  ctx_.tk.call({status, "configure", "-text", text});
}

}  // namespace ardyx
