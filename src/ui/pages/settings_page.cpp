/*
 * Builds the settings page: four sections that show the detection sources, the trusted and
 * excluded paths, the watched folders and the scan schedule. A user's change to the settings is
 * made on a copy of settings_ and goes through store(); only when that succeeds is it adopted,
 * logged and shown. The lists are refilled whole from the stored state, and the row keys, not the
 * shown texts, travel back when rows are removed. Trusted files are kept apart in setup_.trusted
 * and do not pass through store(). An import runs as a FileBatch task on a staged copy, and
 * finish_import() reports it and gives the button back. The sections must be built before they are
 * filled, since filling addresses widgets by path.
 */
#include "ui/pages/settings_page.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "engine/error_text.h"
#include "platform/append_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "ui/dialogs.h"
#include "ui/pages/scan_page.h"
#include "ui/symbol_text.h"

namespace ardyx {

using tk::Word;

namespace {

// The staging folder of an import, inside the signatures folder: on the same file system, so
// that the accepted copy arrives by one rename; the loading of the sets does not look into it.
constexpr const char* kStagingFolder = ".import";
// A file's errors or unreadable lines shown under its row; the activity log names every one.
constexpr std::size_t kShownProblems = 100;
// The text of the remove cell. A click is recognised by its column and the row's removable flag,
// so changing these words does not affect the handling.
constexpr const char* kRemoveText = "移除";

// Folds case byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which the bytes of UTF-8 text can be where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The text of the type column. The switch has no default, so that a compiler can warn when a new
// kind is added without its words.
const char* kind_text(SourceFile::Kind kind) {
  switch (kind) {
    case SourceFile::Kind::kBuiltIn:
      return "内置";
    case SourceFile::Kind::kVirusDb:
      return "MD5 列表";
    case SourceFile::Kind::kHdb:
      return "MD5 (.hdb)";
    case SourceFile::Kind::kHsb:
      return "SHA (.hsb)";
    case SourceFile::Kind::kMd5v2:
      return "MD5 (md5v2)";
    case SourceFile::Kind::kAllowHdb:
      return "允许列表 (.fp)";
    case SourceFile::Kind::kAllowHsb:
      return "允许列表 (.sfp)";
    case SourceFile::Kind::kYara:
      return "YARA";
  }
  // Reached only by a value that is none of the cases above; the cell then stays empty.
  return "";
}

// Tells which kinds show_sources() adds to the count of allowed entries instead of the count of
// signatures. A new kind of allow list must be added here, or its entries are counted as
// signatures.
bool is_allow_list(SourceFile::Kind kind) {
  return kind == SourceFile::Kind::kAllowHdb || kind == SourceFile::Kind::kAllowHsb;
}

std::string problem_text(const SourceProblem& problem) {
  if (problem.line == 0) return shown_name(problem.message);
  return "第 " + std::to_string(problem.line) + " 行: " + shown_name(problem.message);
}

// The child rows of a file: why it was refused, then its problems, at most kShownProblems.
std::vector<std::string> problem_rows(const SourceFile& file) {
  std::vector<std::string> rows;
  // The reason for a refusal is a row of its own, outside the limit on problems, and comes first.
  if (!file.refused.empty()) rows.push_back("未加载: " + shown_name(file.refused));
  const std::size_t shown = std::min(file.problems.size(), kShownProblems);
  for (std::size_t i = 0; i < shown; ++i) rows.push_back(problem_text(file.problems[i]));
  // Tells how many rows were held back: a file with 250 problems gets 100 problem rows and a last
  // row that speaks of 150 more. With exactly 100 problems this row is left out.
  if (file.problems.size() > shown) {
    rows.push_back("… 还有 " + std::to_string(file.problems.size() - shown) + " 条，详见扫描日志");
  }
  return rows;
}

// Takes the first text there is: the path, else the label, else the fixed words for built-in
// signatures. Only the path goes through shown_name(), as its bytes come from the file system and
// need not be UTF-8.
std::string shown_source_path(const SourceFile& file) {
  if (!file.path.empty()) return shown_name(file.path);
  return file.label.empty() ? std::string("程序内置特征") : file.label;
}

// A path as the lists keep it: without trailing separators, except for a root ("/", "C:\").
std::string without_trailing_separator(std::string path) {
  const auto separator = [](char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
  };
  // The size test keeps a lone "/" and also ends the loop on an empty path. "/home//" loses both
  // trailing slashes and becomes "/home".
  while (path.size() > 1 && separator(path.back())) {
#if defined(_WIN32)
    // Three characters with a colon second are a drive's root. Without its separator "C:" would
    // mean the current folder of that drive and no longer be an absolute path.
    if (path.size() == 3 && path[1] == ':') break;
#endif
    path.pop_back();
  }
  return path;
}

// Compares the spelling of two paths without asking the file system: links and ".." are not
// resolved. Trailing separators count too, so callers pass paths through
// without_trailing_separator() first.
bool same_path(const std::string& a, const std::string& b) {
#if defined(_WIN32)
  // Windows names ignore case; the exclusions and the watcher match them so.
  return lower(a) == lower(b);
#else
  return a == b;
#endif
}

// A row of a list of paths, known by its path.
SettingsList::Row removable_row(const std::string& path, std::vector<std::string> values,
                                bool removable) {
  SettingsList::Row row;
  // The key keeps the path's own bytes while the shown form may have some of them escaped. A
  // removal hands back the key, so it finds the entry even when the name is not UTF-8.
  row.key = path;
  row.path = shown_name(path);
  row.values = std::move(values);
  row.removable = removable;
  return row;
}

// Looks for the path with same_path(), so that on Windows a folder typed in another case counts as
// already listed. An empty list gives false.
bool listed(const std::vector<std::string>& list, const std::string& path) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& p) { return same_path(p, path); });
}

}  // namespace

// Decides by the name alone, in any case of letters; the content is judged later by the validator.
// A .dat file is taken only under the full name "md5v2.dat".
bool importable_name(const std::string& name) {
  const std::string n = lower(name);
  if (n == "md5v2.dat") return true;
  for (const char* ext : {".hdb", ".hsb", ".fp", ".sfp", ".yar", ".yara"}) {
    const std::string e = ext;
    // The name must be longer than the extension: "a.hdb" passes, while a file called just ".hdb"
    // does not.
    if (n.size() > e.size() && n.ends_with(e)) return true;
  }
  return false;
}

// Goes from cheap checks to a staged copy, its validation and one rename into place. Until that
// rename the file already installed under the same name is untouched, so each early return leaves
// it as it was. A failure always fills `reason`, and an accepted import leaves it empty. It
// touches no widget and reports through the result alone, which lets it run as a batch task.
ImportResult import_signature_file(const std::string& source, const std::string& signatures_dir,
                                   const ImportValidator& validate) {
  ImportResult result;
  const std::string name = platform::base_name(source);
  if (!importable_name(name)) {
    result.reason = "不支持的文件类型";
    return result;
  }
  if (!validate) {
    result.reason = "无法验证此文件";
    return result;
  }
  if (signatures_dir.empty()) {
    result.reason = "没有可用的数据文件夹";
    return result;
  }
  std::string bytes;
  platform::Error error;
  // The source is read whole before a folder is made or a copy written, so an unreadable source
  // leaves nothing behind in the signatures folder.
  if (!platform::read_file(source, bytes, &error)) {
    result.reason = "无法读取: " + error_text(error);
    return result;
  }
  const std::string staging = platform::join(signatures_dir, kStagingFolder);
  // The signatures folder and its staging folder, made where missing, private as the data
  // folder is.
  if (const platform::Error e = platform::ensure_private_dir(staging); !e.ok()) {
    result.reason = "无法创建文件夹 " + staging + ": " + error_text(e);
    return result;
  }
  // The copy keeps the source's name, so the validator sees the same name and extension that the
  // installed file will have.
  const std::string staged = platform::join(staging, name);
  if (!platform::write_file_atomic(staged, bytes, &error)) {
    result.reason = "无法复制: " + error_text(error);
    return result;
  }
  // The copy is what is judged and what goes into place: a change of the chosen file meanwhile
  // reaches neither.
  result.file = validate(staged);
  // A file with unreadable lines is still accepted as long as one entry is usable. One with no
  // usable entry is turned down even when the validator did not refuse it: with 3 bad lines and
  // nothing else, the reason names those 3 lines.
  if (!result.file.refused.empty()) {
    result.reason = result.file.refused;
  } else if (result.file.entries == 0) {
    result.reason = result.file.problems.empty()
                        ? "文件中没有可用的条目"
                        : "文件中没有可用的条目（" + std::to_string(result.file.problems.size()) +
                              " 行无法读取）";
  }
  if (!result.reason.empty()) {
    // A rejected copy is removed, so that the staging folder does not collect files that were
    // never installed.
    platform::remove_file(staged);
    return result;
  }
  const std::string target = platform::join(signatures_dir, name);
  // Asked before the rename, because afterwards the target exists whether or not there was an
  // older file.
  result.replaced = platform::path_exists(target);
  if (!platform::rename_replacing(staged, target, &error)) {
    result.reason = "无法放入特征库文件夹: " + error_text(error);
    // The rename failed, so nothing was replaced, whatever the look at the target found.
    result.replaced = false;
    platform::remove_file(staged);
    return result;
  }
  // The rename changed the entries of the signatures folder, so the sync has to come after it.
  platform::sync_dir(signatures_dir);
  result.accepted = true;
  result.installed = target;
  // The validator filled in its report for the staged copy, whose path is gone after the rename;
  // the result has to name the installed file.
  result.file.path = target;
  return result;
}

// ---- SettingsList ----

SettingsList::SettingsList(tk::Interp& tk, std::string tree_path)
    : tree(std::move(tree_path)), scrollbar(tree + "_scroll"), tk_(tk) {}

// Builds the tree, its scrollbar and the path column; the parent frame must exist already. Without
// a `remove` function the list is read-only: it gets no remove column and no handlers for click or
// Delete. It must run before fill(), which uses the paths_ object made here.
void SettingsList::create(PageFrame& page, const Palette& colors, const char* path_heading,
                          std::vector<Column> columns, int height,
                          std::function<void(const std::vector<std::string>&)> remove) {
  remove_ = std::move(remove);
  // The remove column is added after the caller's own columns. remove_column() relies on that: the
  // last column's number equals the count kept in columns_.
  if (remove_) columns.push_back({"remove", "操作", 70});
  columns_ = columns.size();
  std::vector<Word> ids;
  std::vector<std::string> fixed;
  for (const Column& c : columns) {
    ids.emplace_back(c.id);
    fixed.emplace_back(c.id);
  }
  // The path is drawn in the tree column "#0", which can hold child rows, and the other columns
  // follow as headings. The nested lists are each passed as one word, as Tk expects for an
  // option's value.
  tk_.call({"ttk::treeview", tree, "-columns", Word::list(std::move(ids)), "-show",
            Word::list({"tree", "headings"}), "-height", height, "-style", "Custom.Treeview",
            "-selectmode", "extended"});
  tk_.call({tree, "heading", "#0", "-text", path_heading, "-anchor", "w"});
  // The path column takes up the width that is left over; the others do not stretch, so a wider
  // window gives its space to the paths.
  tk_.call({tree, "column", "#0", "-width", px(300), "-stretch", 1, "-minwidth", px(120)});
  for (const Column& c : columns) {
    tk_.call({tree, "heading", c.id, "-text", c.heading, "-anchor", "w"});
    tk_.call(
        {tree, "column", c.id, "-width", px(c.width), "-stretch", 0, "-minwidth", px(c.width)});
  }
  pack_with_scrollbar(tk_, tree, scrollbar);
  paths_ = std::make_unique<PathColumn>(tk_, tree, fixed);
  // Gives the path column the full text of an item: top rows are found in rows_, child rows in
  // texts_. An item in neither gives an empty text.
  paths_->create(page, colors, [this](const std::string& item) {
    if (auto row = rows_.find(item); row != rows_.end()) return row->second.path;
    if (auto text = texts_.find(item); text != texts_.end()) return text->second;
    return std::string();
  });
  if (remove_) {
    const std::string on_release = page.callback([this](const tk::Args& a) {
      // The binding passes the pointer's x and y; a call with another number of arguments is
      // ignored.
      if (a.size() != 2) return;
      // std::stoi reports bad or too large numbers as invalid_argument or out_of_range, and both
      // derive from std::logic_error.
      try {
        released(std::stoi(a[0]), std::stoi(a[1]));
      } catch (const std::logic_error&) {
        // Not a pointer position.
      }
    });
    // Tk replaces %x and %y with the pointer's position in the tree before the script runs. The
    // binding sits on the widget, so the tree's own class bindings still select the row.
    tk_.call({"bind", tree, "<ButtonRelease-1>", Word::list({on_release, "%x", "%y"})});
    page.bind(tree, "<Delete>", [this] {
      // With no removable row selected the key does nothing; the page's remove buttons show a
      // message in that case.
      const std::vector<std::string> keys = selected_removable();
      if (!keys.empty()) remove_(keys);
    });
  }
}

// Tk numbers the shown columns from "#1", as "#0" is the tree column. The trusted list has two
// columns of its own, so its columns_ is 3 and the remove column is "#3"; the exclusions have
// none, which gives "#1".
std::string SettingsList::remove_column() const {
  return remove_ ? "#" + std::to_string(columns_) : std::string();
}

// Acts only when the button is let go over the remove cell of a removable row. The region test
// drops headings and empty space, the column test the other cells, and the lookup in rows_ the
// child rows, which are not in it.
void SettingsList::released(int x, int y) {
  if (tk_.call({tree, "identify", "region", x, y}) != "cell") return;
  if (tk_.call({tree, "identify", "column", x, y}) != remove_column()) return;
  const std::string item = tk_.call({tree, "identify", "row", x, y});
  const auto row = rows_.find(item);
  if (row == rows_.end() || !row->second.removable) return;
  // The key is copied first because remove_ usually leads to fill(), which clears rows_ and with
  // it the row this key belongs to.
  const std::string key = row->second.key;
  remove_({key});
}

// Replaces the whole content, so the selection is lost and each row opens or stays closed as its
// `open` flag says. Item ids from before the call are no longer valid after it.
void SettingsList::fill(const std::vector<Row>& rows) {
  // Only top rows are in order_; deleting them takes their child rows along. On the first fill
  // there is nothing to delete.
  if (!order_.empty()) {
    std::vector<Word> items(order_.begin(), order_.end());
    tk_.call({tree, "delete", Word::list(std::move(items))});
  }
  // These containers are keyed by or hold the ids of the deleted items, so they have to be emptied
  // together before new ids go in.
  order_.clear();
  rows_.clear();
  texts_.clear();
  parent_.clear();
  paths_->forget();
  for (const Row& row : rows) {
    std::vector<Word> values(row.values.begin(), row.values.end());
    // A row that cannot be removed gets an empty cell, so that the values still match the columns:
    // a default folder has {"默认", ""}.
    if (remove_) values.emplace_back(row.removable ? kRemoveText : "");
    const std::string shown = drawable_text(tk_, row.path);
    const std::string item =
        tk_.call({tree, "insert", "", "end", "-text", paths_->shown(shown), "-values",
                  Word::list(std::move(values)), "-open", row.open});
    // The row is kept with its full drawable text, because the tree itself holds only what
    // paths_->shown() made of it. path_of() and the path column's lookup read the full text from
    // here.
    Row kept = row;
    kept.path = shown;
    rows_[item] = std::move(kept);
    order_.push_back(item);
    for (const std::string& child : row.children) {
      const std::string text = drawable_text(tk_, child);
      const std::string child_item = tk_.call({tree, "insert", item, "end", "-text", text});
      // A child row is recorded by its text and its parent, not in rows_. The parent entry lets a
      // selected problem line stand for the file it belongs to.
      texts_[child_item] = text;
      parent_[child_item] = item;
    }
  }
}

// Collects the keys in the order of the list, not of the selection, without duplicates and without
// rows that cannot be removed. It may return nothing although something is selected, for example
// when only default folders are.
std::vector<std::string> SettingsList::selected_removable() const {
  std::vector<std::string> chosen;
  for (const std::string& selected : tk_.call_list({tree, "selection"})) {
    std::string item = selected;
    // A selected child row counts as its parent, so selecting a file together with one of its
    // lines gives that file once.
    if (auto p = parent_.find(item); p != parent_.end()) item = p->second;
    if (std::find(chosen.begin(), chosen.end(), item) == chosen.end()) chosen.push_back(item);
  }
  std::vector<std::string> keys;
  for (const std::string& item : order_) {
    if (std::find(chosen.begin(), chosen.end(), item) == chosen.end()) continue;
    const Row& row = rows_.at(item);
    if (row.removable) keys.push_back(row.key);
  }
  return keys;
}

// Finds the item id of a key, or an empty string when no row has it. order_ and rows_ are filled
// side by side in fill(), so at() finds each id.
std::string SettingsList::item_of(const std::string& key) const {
  for (const std::string& item : order_) {
    if (rows_.at(item).key == key) return item;
  }
  return {};
}

// The keys of the top rows from first to last, fixed rows included.
std::vector<std::string> SettingsList::keys() const {
  std::vector<std::string> out;
  for (const std::string& item : order_) out.push_back(rows_.at(item).key);
  return out;
}

// The full drawable text of a top row; an empty string for a child row or an id from before the
// last fill().
std::string SettingsList::path_of(const std::string& item) const {
  const auto it = rows_.find(item);
  return it == rows_.end() ? std::string() : it->second.path;
}

// ---- SettingsPage ----

SettingsPage::SettingsPage(PageContext& ctx, SettingsSetup setup)
    : page(ctx, "settings"),
      sets(ctx.tk, page.body + ".sources.sets_box.tree"),
      rules(ctx.tk, page.body + ".sources.rules_box.tree"),
      trusted(ctx.tk, page.body + ".trust.trusted_box.tree"),
      exclusions(ctx.tk, page.body + ".trust.exclusions_box.tree"),
      folders(ctx.tk, page.body + ".realtime.folders_box.tree"),
      watcher_var(ctx.tk.variable(Word(setup.settings.watcher_enabled))),
      quarantine_var(ctx.tk.variable(Word(setup.settings.watcher_quarantine))),
      schedule_var(ctx.tk.variable()),
      schedule_kind_var(ctx.tk.variable()),
      schedule_repeat_var(ctx.tk.variable()),
      schedule_weekday_var(ctx.tk.variable()),
      schedule_hour_var(ctx.tk.variable()),
      schedule_minute_var(ctx.tk.variable()),
      schedule_battery_var(ctx.tk.variable()),
      ctx_(ctx),
      setup_(std::move(setup)),
      settings_(setup_.settings),
      import_(ctx.tk) {
  // The two watcher variables already got their values from the setup in the initialiser list. The
  // schedule's variables were created empty and are set by fill_schedule() below.
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  page.title("设置");
  page.subtitle("检测来源、信任的文件、排除项、实时保护与定时扫描", 5, 15);

  // The section buttons, left to right, as Tab visits them.
  const std::string tabs = page.body + ".tabs";
  tk.call({"frame", tabs, "-bg", colors.bg});
  tk.call({"pack", tabs, "-fill", "x", "-pady", px2(0, 12)});
  // Both arrays are indexed by the Section values, so their order must follow that enum. The names
  // also become part of the widget paths that the initialiser list spells out for the five lists;
  // a name changed here must be changed there too.
  const char* const names[] = {"sources", "trust", "realtime", "schedule"};
  const char* const texts[] = {"检测来源", "信任与排除", "实时保护", "定时扫描"};
  for (int i = 0; i < kSections; ++i) {
    // Each button's callback holds its own copy of the section, as the loop variable is gone by
    // the time of a click.
    const auto section = static_cast<Section>(i);
    section_buttons[i] = tabs + "." + names[i];
    create_flat_button(tk, colors, section_buttons[i],
                       {.text = texts[i],
                        .font = ui_font(11),
                        .bg = colors.card,
                        .fg = colors.text,
                        .padx = 20,
                        .pady = 6,
                        .surface = colors.bg},
                       page.callback([this, section] { show_section(section); }));
    tk.call({"pack", section_buttons[i], "-side", "left", "-padx", px2(0, 8)});
    follow_focus(section_buttons[i]);
    // The frames are only created here, not packed; show_section() packs the one that is current.
    section_frames[i] = page.body + "." + names[i];
    tk.call({"frame", section_frames[i], "-bg", colors.bg});
  }
  build_sources(section_frames[kSources]);
  build_trust(section_frames[kTrust]);
  build_realtime(section_frames[kRealtime]);
  build_schedule(section_frames[kSchedule]);

  // An empty report gives the status line and both source lists a defined state until a real
  // report is passed in.
  show_sources(SourcesReport{});
  refresh();
  fill_exclusions();
  fill_folders();
  fill_schedule();
  // Comes last, when the frames have their content; it packs the first section and colours its
  // button.
  show_section(kSources);
}

std::string SettingsPage::heading(const std::string& parent, const std::string& name,
                                  const std::string& text, int above) {
  const std::string label = parent + "." + name;
  ctx_.tk.call({"label", label, "-text", text, "-font", ui_font(12, true), "-fg", ctx_.colors.text,
                "-bg", ctx_.colors.bg});
  ctx_.tk.call({"pack", label, "-anchor", "w", "-pady", px2(above, 4)});
  return label;
}

std::string SettingsPage::hint(const std::string& parent, const std::string& name,
                               const std::string& text) {
  const std::string label = parent + "." + name;
  ctx_.tk.call({"label", label, "-text", text, "-font", ui_font(9), "-fg", ctx_.colors.text_dim,
                "-bg", ctx_.colors.bg, "-justify", "left", "-anchor", "w"});
  ctx_.tk.call({"pack", label, "-anchor", "w", "-fill", "x", "-pady", px2(0, 6)});
  // The hint wraps to the page's width instead of widening the page.
  ctx_.tk.call({"bind", label, "<Configure>", page.callback([this, label] {
                  // Reads the label's own width each time its size changes, so the text wraps anew
                  // when the window is resized.
                  const long long width = ctx_.tk.call_int({"winfo", "width", label});
                  // Tk gives a width of 1 for a widget that has not been laid out yet; wrapping at
                  // that width would break the text after each character.
                  if (width > 1) ctx_.tk.call({label, "configure", "-wraplength", width});
                })});
  return label;
}

std::string SettingsPage::button_row(const std::string& parent, const std::string& name) {
  const std::string row = parent + "." + name;
  ctx_.tk.call({"frame", row, "-bg", ctx_.colors.bg});
  ctx_.tk.call({"pack", row, "-fill", "x", "-pady", px2(8, 0)});
  return row;
}

std::string SettingsPage::button(const std::string& row, const std::string& name,
                                 const std::string& text, bool primary,
                                 std::function<void()> command) {
  const Palette& colors = ctx_.colors;
  const std::string path = row + "." + name;
  create_flat_button(ctx_.tk, colors, path,
                     {.text = text,
                      .font = ui_font(10),
                      .bg = primary ? colors.accent : colors.card,
                      .fg = primary ? std::string("white") : colors.text,
                      .padx = 14,
                      .pady = 4,
                      .surface = colors.bg},
                     page.callback(std::move(command)));
  ctx_.tk.call({"pack", path, "-side", "left", "-padx", px2(0, 8)});
  follow_focus(path);
  return path;
}

namespace {

// The words of a check or radio button on a card: its variable, text, colours, font, cursor,
// command and focus ring; `extra` words go before the text.
tk::Words toggle_words(const Palette& colors, const char* kind, const std::string& path,
                       const tk::Var& var, tk::Words extra, const std::string& text, Word command) {
  // The command is put together as separate words and not as one script, so a text with spaces,
  // brackets or quotes reaches Tk as it stands.
  tk::Words words = {kind,
                     path,
                     "-variable",
                     var.name(),
                     "-font",
                     ui_font(11),
                     "-fg",
                     colors.text,
                     "-bg",
                     colors.card,
                     "-selectcolor",
                     colors.sidebar,
                     "-activebackground",
                     colors.card,
                     "-activeforeground",
                     colors.text,
                     "-bd",
                     0,
                     "-cursor",
                     "hand2"};
  // The words specific to a check or radio button, such as a radio button's -value, are moved in
  // here; `extra` is a copy owned by this call.
  for (Word& w : extra) words.push_back(std::move(w));
  words.push_back("-text");
  words.push_back(text);
  words.push_back("-command");
  words.push_back(std::move(command));
  for (Word& w : focus_ring(colors, colors.card, 2)) words.push_back(std::move(w));
  return words;
}

}  // namespace

// Tk changes the variable before it runs the command, so a handler finds the new state in `var`.
// Setting the variable from code does not run the command, which lets the page put a box back
// without calling its handler again.
std::string SettingsPage::check(const std::string& parent, const std::string& name,
                                const std::string& text, const tk::Var& var,
                                std::function<void()> command) {
  const std::string path = parent + "." + name;
  ctx_.tk.call(toggle_words(ctx_.colors, "checkbutton", path, var, {"-anchor", "w"}, text,
                            page.callback(std::move(command))));
  ctx_.tk.call({"pack", path, "-anchor", "w", "-pady", px(2)});
  follow_focus(path);
  return path;
}

// Buttons that share `var` form a group: choosing one sets the variable to its `value`, and the
// others clear themselves.
std::string SettingsPage::radio(const std::string& parent, const std::string& name,
                                const std::string& text, const tk::Var& var,
                                const std::string& value, std::function<void()> command) {
  const std::string path = parent + "." + name;
  ctx_.tk.call(toggle_words(ctx_.colors, "radiobutton", path, var,
                            {"-value", value, "-takefocus", 1}, text,
                            page.callback(std::move(command))));
  ctx_.tk.call({"pack", path, "-side", "left", "-padx", px2(0, 10)});
  follow_focus(path);
  return path;
}

// A button with a drop-down menu of choices, each a pair of stored value and shown label. The
// button gets no text here; fill_schedule() writes the current choice on it.
std::string SettingsPage::chooser(const std::string& parent, const std::string& name,
                                  const tk::Var& var,
                                  const std::vector<std::pair<std::string, std::string>>& choices,
                                  std::function<void()> command) {
  const Palette& colors = ctx_.colors;
  const std::string path = parent + "." + name;
  // Tk requires a menu button's menu to be a child of the button, hence the path.
  const std::string menu = path + ".menu";
  tk::Words words = {"menubutton",
                     path,
                     "-menu",
                     menu,
                     "-font",
                     ui_font(11),
                     "-fg",
                     colors.text,
                     "-bg",
                     colors.sidebar,
                     "-activebackground",
                     colors.border,
                     "-activeforeground",
                     colors.text,
                     "-bd",
                     0,
                     "-relief",
                     "flat",
                     "-padx",
                     px(10),
                     "-pady",
                     px(3),
                     "-cursor",
                     "hand2",
                     "-takefocus",
                     1,
                     "-direction",
                     "below"};
  for (Word& w : focus_ring(colors, colors.card, 2)) words.push_back(std::move(w));
  ctx_.tk.call(words);
  ctx_.tk.call({"menu",
                menu,
                "-tearoff",
                0,
                "-font",
                ui_font(10),
                "-bg",
                colors.card,
                "-fg",
                colors.text,
                "-activebackground",
                colors.accent,
                "-activeforeground",
                "white",
                "-selectcolor",
                colors.text,
                "-bd",
                px(1),
                "-relief",
                "solid"});
  // One callback serves all entries; the handler learns what was chosen from `var`.
  const std::string on_choice = page.callback(std::move(command));
  // Columns of at most twelve, so that the hours fit beside each other on a low screen.
  constexpr std::size_t kPerColumn = 12;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // A new column starts at entries 12, 24 and so on, but not at entry 0. The 24 hours therefore
    // make two columns, and the 12 minute entries stay in one.
    ctx_.tk.call({menu, "add", "radiobutton", "-label", choices[i].second, "-variable", var.name(),
                  "-value", choices[i].first, "-command", on_choice, "-columnbreak",
                  i > 0 && i % kPerColumn == 0 ? 1 : 0});
  }
  ctx_.tk.call({"pack", path, "-side", "left", "-padx", px2(0, 6)});
  follow_focus(path);
  return path;
}

// Scrolls the page so that a control reached with Tab comes into view. Controls added to the page
// need this call, or the focus can move to a place that is not visible.
void SettingsPage::follow_focus(const std::string& widget) {
  page.bind(widget, "<FocusIn>", [this, widget] { page.see(widget); });
}

// Neither list gets a remove function, so both are read-only here; new files come in through the
// import button.
void SettingsPage::build_sources(const std::string& frame) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  sources_status = frame + ".status";
  tk.call({"label", sources_status, "-text", "", "-font", ui_font(10), "-fg", colors.text_dim,
           "-bg", colors.bg, "-anchor", "w", "-justify", "left"});
  tk.call({"pack", sources_status, "-anchor", "w", "-fill", "x"});

  heading(frame, "sets_heading", "特征库", 6);
  // The box must carry this name and exist before create(), because the tree's path, with the box
  // as its parent, was fixed in the constructor.
  const std::string sets_box = frame + ".sets_box";
  tk.call({"frame", sets_box, "-bg", colors.bg});
  tk.call({"pack", sets_box, "-fill", "x"});
  sets.create(page, colors, "文件",
              {{"kind", "类型", 130}, {"entries", "条目", 90}, {"problems", "无法读取", 100}}, 5);
  follow_focus(sets.tree);

  heading(frame, "rules_heading", "YARA 规则", 12);
  const std::string rules_box = frame + ".rules_box";
  tk.call({"frame", rules_box, "-bg", colors.bg});
  tk.call({"pack", rules_box, "-fill", "x"});
  rules.create(page, colors, "文件", {{"entries", "规则", 90}, {"state", "状态", 170}}, 4);
  follow_focus(rules.tree);

  const std::string row = button_row(frame, "import_row");
  import_btn = button(row, "import", "导入…", true, [this] { import_file(); });
  import_status = row + ".status";
  tk.call({"label", import_status, "-text", "导入前先验证，验证失败时原有文件保持不变", "-font",
           ui_font(9), "-fg", colors.text_dim, "-bg", colors.bg});
  tk.call({"pack", import_status, "-side", "left"});
}

void SettingsPage::build_trust(const std::string& frame) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  heading(frame, "trusted_heading", "信任的文件", 0);
  // Without a trust list the hint says so and the list stays empty; the other controls are built
  // all the same.
  hint(frame, "trusted_hint",
       setup_.trusted != nullptr
           ? "在扫描结果中右键选择“信任此文件”即可添加；受信任的文件不会被任何检测报告"
           : "信任列表不可用");
  const std::string trusted_box = frame + ".trusted_box";
  tk.call({"frame", trusted_box, "-bg", colors.bg});
  tk.call({"pack", trusted_box, "-fill", "x"});
  trusted.create(page, colors, "文件", {{"sha256", "SHA-256", 150}, {"added", "信任时间", 160}}, 4,
                 [this](const std::vector<std::string>& keys) { remove_trusted(keys); });
  follow_focus(trusted.tree);
  const std::string trusted_row = button_row(frame, "trusted_row");
  // Does the same as the Delete key and the remove cell, but for an empty selection it tells the
  // user what to do.
  trusted_remove_btn = button(trusted_row, "remove", "移除选中", false, [this] {
    const std::vector<std::string> keys = trusted.selected_removable();
    if (keys.empty()) {
      show_message(ctx_.tk, "warning", "提示", "请先选择要移除的文件");
      return;
    }
    remove_trusted(keys);
  });

  heading(frame, "exclusions_heading", "排除项", 14);
  hint(frame, "exclusions_hint", "这些文件夹和文件不会被任何扫描和实时监控检查");
  const std::string exclusions_box = frame + ".exclusions_box";
  tk.call({"frame", exclusions_box, "-bg", colors.bg});
  tk.call({"pack", exclusions_box, "-fill", "x"});
  // The list has no columns of its own; create() adds only the remove column beside the path.
  exclusions.create(page, colors, "路径", {}, 4,
                    [this](const std::vector<std::string>& keys) { remove_exclusions(keys); });
  follow_focus(exclusions.tree);
  const std::string exclusions_row = button_row(frame, "exclusions_row");
  exclude_dir_btn = button(exclusions_row, "add_dir", "添加文件夹…", false, [this] {
    const std::string path = choose_directory(ctx_.tk, "选择要排除的文件夹");
    // An empty path means that nothing was chosen, and the settings stay as they are.
    if (!path.empty()) add_exclusion(path);
  });
  // A file goes into the same list as a folder; the settings keep only the path and do not record
  // which of the two it is.
  exclude_file_btn = button(exclusions_row, "add_file", "添加文件…", false, [this] {
    const std::string path = choose_file(ctx_.tk, "选择要排除的文件");
    if (!path.empty()) add_exclusion(path);
  });
  exclusions_remove_btn = button(exclusions_row, "remove", "移除选中", false, [this] {
    const std::vector<std::string> keys = exclusions.selected_removable();
    if (keys.empty()) {
      show_message(ctx_.tk, "warning", "提示", "请先选择要移除的排除项");
      return;
    }
    remove_exclusions(keys);
  });
}

void SettingsPage::build_realtime(const std::string& frame) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  const std::string card = frame + ".switches";
  tk.call({"frame", card, "-bg", colors.card, "-padx", px(15), "-pady", px(8),
           "-highlightthickness", px(1), "-highlightbackground", colors.border, "-highlightcolor",
           colors.border});
  tk.call({"pack", card, "-fill", "x", "-pady", px2(0, 6)});
  // The box is only a view of settings_: when the change cannot be stored, toggled_watcher() puts
  // it back.
  watcher_check = check(card, "watcher", "启用实时文件监控（文件写入或移入下列文件夹时立即检查）",
                        watcher_var, [this] { toggled_watcher(); });
  quarantine_check = check(card, "quarantine", "实时监控发现威胁时立即隔离", quarantine_var,
                           [this] { toggled_quarantine(); });

  heading(frame, "folders_heading", "监控的文件夹", 10);
  const std::string folders_box = frame + ".folders_box";
  tk.call({"frame", folders_box, "-bg", colors.bg});
  tk.call({"pack", folders_box, "-fill", "x"});
  // The type column separates the default folders, which have no remove cell, from those the user
  // added.
  folders.create(page, colors, "文件夹", {{"kind", "类型", 90}}, 6,
                 [this](const std::vector<std::string>& keys) { remove_watched_folders(keys); });
  follow_focus(folders.tree);
  const std::string row = button_row(frame, "folders_row");
  folder_add_btn = button(row, "add", "添加文件夹…", false, [this] {
    const std::string path = choose_directory(ctx_.tk, "选择要监控的文件夹");
    if (!path.empty()) add_watched_folder(path);
  });
  folders_remove_btn = button(row, "remove", "移除选中", false, [this] {
    // Default folders are left out of the keys, so selecting only those leads to the message,
    // whose words explain why.
    const std::vector<std::string> keys = folders.selected_removable();
    if (keys.empty()) {
      show_message(ctx_.tk, "warning", "提示",
                   "请先选择要移除的自定义文件夹（默认文件夹不能移除）");
      return;
    }
    remove_watched_folders(keys);
  });
}

namespace {

// Starts with Monday, while the schedule counts the days from 1 to 7: day d is at index d - 1.
const char* const kWeekdays[] = {"星期一", "星期二", "星期三", "星期四",
                                 "星期五", "星期六", "星期日"};

// Puts a zero before a single digit: 5 becomes "05", 12 stays "12". Meant for hours and minutes,
// which are not negative.
std::string two_digits(int n) {
  std::string text = std::to_string(n);
  return text.size() < 2 ? "0" + text : text;
}

}  // namespace

// All controls of the card run schedule_changed(), which reads every variable again, so a new
// control needs a variable there and in fill_schedule() but no handler of its own.
void SettingsPage::build_schedule(const std::string& frame) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  const std::string card = frame + ".card";
  tk.call({"frame", card, "-bg", colors.card, "-padx", px(15), "-pady", px(8),
           "-highlightthickness", px(1), "-highlightbackground", colors.border, "-highlightcolor",
           colors.border});
  tk.call({"pack", card, "-fill", "x", "-pady", px2(0, 6)});
  schedule_check = check(card, "enabled", "按计划自动扫描（窗口隐藏到托盘时也会运行）",
                         schedule_var, [this] { schedule_changed(); });

  // A row of the card: its caption at a fixed width, so that the rows' controls line up.
  const auto row = [&](const std::string& name, const std::string& caption) {
    // Returns the row's path, so that the controls are packed to the right of the caption in the
    // order they are made.
    const std::string r = card + "." + name;
    tk.call({"frame", r, "-bg", colors.card});
    tk.call({"pack", r, "-fill", "x", "-pady", px2(4, 2)});
    tk.call({"label", r + ".caption", "-text", caption, "-font", ui_font(11), "-fg",
             colors.text_dim, "-bg", colors.card, "-width", 8, "-anchor", "w"});
    tk.call({"pack", r + ".caption", "-side", "left", "-padx", px2(4, 0)});
    return r;
  };
  const std::string kind = row("kind", "扫描方式");
  schedule_quick_radio =
      radio(kind, "quick", "快速扫描", schedule_kind_var, "quick", [this] { schedule_changed(); });
  schedule_full_radio =
      radio(kind, "full", "全盘扫描", schedule_kind_var, "full", [this] { schedule_changed(); });

  const std::string when = row("when", "频率");
  schedule_daily_radio =
      radio(when, "daily", "每天", schedule_repeat_var, "daily", [this] { schedule_changed(); });
  schedule_weekly_radio =
      radio(when, "weekly", "每周", schedule_repeat_var, "weekly", [this] { schedule_changed(); });
  std::vector<std::pair<std::string, std::string>> days;
  // The values are "1" to "7", as the schedule stores the day; the labels come from index d - 1.
  for (int d = 1; d <= 7; ++d) days.emplace_back(std::to_string(d), kWeekdays[d - 1]);
  schedule_weekday_btn =
      chooser(when, "weekday", schedule_weekday_var, days, [this] { schedule_changed(); });

  const std::string at = row("at", "时间");
  std::vector<std::pair<std::string, std::string>> hours;
  for (int h = 0; h < 24; ++h) hours.emplace_back(std::to_string(h), two_digits(h));
  schedule_hour_btn = chooser(at, "hour", schedule_hour_var, hours, [this] { schedule_changed(); });
  tk.call({"label", at + ".colon", "-text", ":", "-font", ui_font(11, true), "-fg", colors.text,
           "-bg", colors.card});
  tk.call({"pack", at + ".colon", "-side", "left", "-padx", px2(0, 6)});
  std::vector<std::pair<std::string, std::string>> minutes;
  // The menu offers 0 to 55 in steps of five. A stored minute between them, such as 7, is still
  // shown on the button as "07", but no menu entry is marked.
  for (int m = 0; m < 60; m += 5) minutes.emplace_back(std::to_string(m), two_digits(m));
  schedule_minute_btn =
      chooser(at, "minute", schedule_minute_var, minutes, [this] { schedule_changed(); });

  schedule_battery_check = check(card, "battery", "使用电池供电时跳过", schedule_battery_var,
                                 [this] { schedule_changed(); });

  schedule_status = frame + ".status";
  tk.call({"label", schedule_status, "-text", "", "-font", ui_font(10), "-fg", colors.text, "-bg",
           colors.bg, "-anchor", "w", "-justify", "left"});
  tk.call({"pack", schedule_status, "-anchor", "w", "-fill", "x", "-pady", px2(4, 4)});
  hint(frame, "hint",
       "错过的扫描（电脑关机或睡眠时）会在下次启动或唤醒时补做一次；另一个扫描正在进行时，"
       "定时扫描等它结束后再开始。未改变的文件不会再次读取。");
}

// Sets each control from the stored schedule, also to undo a choice that could not be saved.
// Setting the variables does not run the controls' commands, so this does not call
// schedule_changed().
void SettingsPage::fill_schedule() {
  tk::Interp& tk = ctx_.tk;
  const ScanSchedule& s = settings_.schedule;
  schedule_var.set(Word(s.enabled));
  schedule_kind_var.set(Word(s.kind == ScanSchedule::Kind::kFull ? "full" : "quick"));
  schedule_repeat_var.set(Word(s.repeat == ScanSchedule::Repeat::kWeekly ? "weekly" : "daily"));
  schedule_weekday_var.set(Word(s.weekday));
  schedule_hour_var.set(Word(s.hour));
  schedule_minute_var.set(Word(s.minute));
  schedule_battery_var.set(Word(s.skip_on_battery));
  const std::string arrow = " \u25BE";
  // The clamp keeps the index inside the seven names: a stored day 0 shows as the first, 9 as the
  // last.
  tk.call({schedule_weekday_btn, "configure", "-text",
           kWeekdays[std::clamp(s.weekday, 1, 7) - 1] + arrow});
  tk.call({schedule_hour_btn, "configure", "-text", two_digits(s.hour) + arrow});
  tk.call({schedule_minute_btn, "configure", "-text", two_digits(s.minute) + arrow});
  // The day is asked for only where it counts.
  if (s.repeat == ScanSchedule::Repeat::kWeekly) {
    // winfo manager gives an empty string while the button is not packed. Packing it after the
    // weekly button puts it back in its place, to the right of that choice.
    if (tk.call({"winfo", "manager", schedule_weekday_btn}).empty()) {
      tk.call({"pack", schedule_weekday_btn, "-side", "left", "-padx", px2(0, 6), "-after",
               schedule_weekly_radio});
    }
  } else {
    // Takes the button off the row but keeps the widget and its variable, so the chosen day is
    // still there when the user goes back to weekly. Forgetting a button that is not packed does
    // nothing.
    tk.call({"pack", "forget", schedule_weekday_btn});
  }
  page.relayout();
}

void SettingsPage::schedule_changed() {
  // Reads a number from a control's variable and keeps the stored value where the text is not a
  // number.
  const auto number = [](const tk::Var& var, int fallback) {
    try {
      return std::stoi(var.get());
    } catch (const std::exception&) {
      return fallback;
    }
  };
  // Starts from the stored schedule, so a field that has no control on the card keeps its value.
  ScanSchedule next = settings_.schedule;
  next.enabled = schedule_var.get_bool();
  next.kind =
      schedule_kind_var.get() == "full" ? ScanSchedule::Kind::kFull : ScanSchedule::Kind::kQuick;
  next.repeat = schedule_repeat_var.get() == "weekly" ? ScanSchedule::Repeat::kWeekly
                                                      : ScanSchedule::Repeat::kDaily;
  // The clamps hold day, hour and minute in their ranges whatever the variable contains: an hour
  // of 25 becomes 23, a day of 0 becomes 1.
  next.weekday = std::clamp(number(schedule_weekday_var, next.weekday), 1, 7);
  next.hour = std::clamp(number(schedule_hour_var, next.hour), 0, 23);
  next.minute = std::clamp(number(schedule_minute_var, next.minute), 0, 59);
  next.skip_on_battery = schedule_battery_var.get_bool();
  set_schedule(next);
}

void SettingsPage::set_schedule(const ScanSchedule& schedule) {
  // Copied before store(), which replaces settings_; the log lines below need to compare with the
  // old schedule.
  const ScanSchedule before = settings_.schedule;
  UserSettings next = settings_;
  next.schedule = schedule;
  // An unchanged schedule is neither saved nor logged, but the controls are still refreshed below.
  if (schedule != before && store(next)) {
    // The old schedule with only the battery choice replaced. If it equals the new one, nothing
    // else changed, and the log names just that choice instead of the whole schedule.
    ScanSchedule battery_only = before;
    battery_only.skip_on_battery = schedule.skip_on_battery;
    // Switching off is logged once; a change of time or day while the schedule is off is saved
    // without a log line.
    if (!schedule.enabled) {
      if (before.enabled) ctx_.log("定时扫描已关闭", "info");
    } else if (before.enabled && battery_only == schedule) {
      ctx_.log(schedule.skip_on_battery ? "定时扫描: 使用电池供电时跳过"
                                        : "定时扫描: 使用电池供电时也运行",
               "info");
    } else {
      ctx_.log("定时扫描: " + schedule_text(schedule), "info");
    }
  }
  // The controls show what is stored: the new schedule, or the old one where it could not be.
  fill_schedule();
}

void SettingsPage::show_schedule_status(const std::string& text) {
  ctx_.tk.call({schedule_status, "configure", "-text", text});
}

// Colours every button anew and packs just the one current frame; the others are unpacked but keep
// their widgets, content and scroll state.
void SettingsPage::show_section(Section section) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  section_ = section;
  for (int i = 0; i < kSections; ++i) {
    const bool current = i == section;
    const std::string& bg = current ? colors.accent : colors.card;
    const std::string fg = current ? std::string("white") : colors.text;
    // The text colour for the disabled state depends on the background, so it is worked out again
    // whenever the background changes.
    tk.call({section_buttons[i], "configure", "-bg", bg, "-activebackground", bg, "-fg", fg,
             "-activeforeground", fg, "-disabledforeground", disabled_text_colour(tk, colors, bg)});
    if (current) {
      tk.call({"pack", section_frames[i], "-fill", "both", "-expand", 1});
    } else {
      tk.call({"pack", "forget", section_frames[i]});
    }
  }
  page.relayout();
}

// Splits the report into rule files and all other files, fills both lists and sums the counts for
// the status line. Each call replaces what the last one showed, so a report must be complete and
// not a difference.
void SettingsPage::show_sources(const SourcesReport& report) {
  std::vector<SettingsList::Row> set_rows;
  std::vector<SettingsList::Row> rule_rows;
  std::size_t digests = 0, allowed = 0, rule_count = 0, set_files = 0, rule_files = 0,
              with_problems = 0;
  int n = 0;
  for (const SourceFile& file : report.files) {
    SettingsList::Row row;
    // The running number keeps the keys apart even when two files have the same or an empty path:
    // two built-in sources get "0:" and "1:".
    row.key = std::to_string(n++) + ":" + file.path;
    row.path = shown_source_path(file);
    row.children = problem_rows(file);
    const bool refused = !file.refused.empty();
    // Counts files, not problems: one that was refused and also has ten bad lines adds one.
    if (refused || !file.problems.empty()) ++with_problems;
    if (file.kind == SourceFile::Kind::kYara) {
      ++rule_files;
      rule_count += file.entries;
      std::string state = refused ? "未加载" : "已加载";
      if (!file.problems.empty()) {
        // The same list of problems is called errors when it came with a refusal and warnings when
        // the rules were loaded all the same.
        state += "，" + std::to_string(file.problems.size()) + (refused ? " 个错误" : " 个警告");
      }
      row.values = {std::to_string(file.entries), state};
      // A rule file that was refused shows why at once.
      row.open = refused;
      rule_rows.push_back(std::move(row));
    } else {
      // Allowed entries are summed apart, so they do not raise the number of signatures in the
      // status line.
      ++set_files;
      (is_allow_list(file.kind) ? allowed : digests) += file.entries;
      row.values = {kind_text(file.kind), std::to_string(file.entries),
                    refused                 ? std::string("未加载")
                    : file.problems.empty() ? std::string("0")
                                            : std::to_string(file.problems.size()) + " 行"};
      row.open = refused;
      set_rows.push_back(std::move(row));
    }
  }
  sets.fill(set_rows);
  rules.fill(rule_rows);
  std::string status;
  // Until the report is ready the counts are not put into words, since they could be taken for the
  // final ones; the rows are filled in either case.
  if (!report.ready) {
    status = "正在加载特征库与规则…";
  } else {
    status = "已加载 " + std::to_string(set_files) + " 个特征库文件，共 " +
             std::to_string(digests) + " 条特征";
    // The parts on allowed entries and on files with problems appear only when their count is
    // above zero.
    if (allowed > 0) status += "、" + std::to_string(allowed) + " 条允许";
    status += "；" + std::to_string(rule_files) + " 个规则文件，共 " + std::to_string(rule_count) +
              " 条规则";
    if (with_problems > 0) {
      status += "\n" + std::to_string(with_problems) + " 个文件有无法读取的行或错误，展开可查看";
    }
  }
  ctx_.tk.call({sources_status, "configure", "-text", status});
  page.relayout();
}

// Reads the trust list again and refills the rows. The digest is the key, as removal goes by
// content and not by path; without a trust list the rows are simply empty.
void SettingsPage::refresh() {
  std::vector<SettingsList::Row> rows;
  if (setup_.trusted != nullptr) {
    for (const TrustedFile& entry : setup_.trusted->entries()) {
      SettingsList::Row row;
      row.key = entry.sha256;
      // An entry without a path is shown by its full digest, so that the row is never blank.
      row.path = entry.path.empty() ? entry.sha256 : shown_name(entry.path);
      // The first 12 characters are enough to tell entries apart by eye; the key holds the whole
      // digest.
      row.values = {entry.sha256.substr(0, 12) + "…", entry.added};
      row.removable = true;
      rows.push_back(std::move(row));
    }
  }
  trusted.fill(rows);
}

// Shows the exclusions in the order they are stored, each one removable.
void SettingsPage::fill_exclusions() {
  std::vector<SettingsList::Row> rows;
  for (const std::string& path : settings_.exclusions) {
    rows.push_back(removable_row(path, {}, true));
  }
  exclusions.fill(rows);
}

// The default folders come first and are fixed, as they belong to the setup and not to the user's
// settings; only the second group can be removed.
void SettingsPage::fill_folders() {
  std::vector<SettingsList::Row> rows;
  for (const std::string& path : setup_.standard_folders) {
    rows.push_back(removable_row(path, {"默认"}, false));
  }
  for (const std::string& path : settings_.watched_folders) {
    rows.push_back(removable_row(path, {"自定义"}, true));
  }
  folders.fill(rows);
}

// The one place where settings_ is replaced: callers change a copy and pass it in. On true the
// copy is adopted and the listener told; on false settings_ is unchanged and the user has already
// seen the error, so callers only have to put their controls back.
bool SettingsPage::store(const UserSettings& next) {
  // A save function in the setup takes the place of the settings file. It reports no result, so
  // the change counts as stored once it returns.
  if (setup_.save) {
    setup_.save(next);
    settings_ = next;
    if (on_settings_changed) on_settings_changed(settings_);
    return true;
  }
  // The text for an empty settings file path, where no save is attempted; a save that fails puts
  // its own reason here.
  std::string error = "没有可用的数据文件夹";
  if (setup_.settings_file.empty() || !save_user_settings(setup_.settings_file, next, &error)) {
    const std::string reason = shown_name(error);
    ctx_.log("保存设置失败: " + reason, "error");
    show_message(ctx_.tk, "error", "错误", "保存设置失败: " + reason);
    return false;
  }
  // Adopted before the listener is called, so code that looks at the page from there finds the new
  // settings.
  settings_ = next;
  if (on_settings_changed) on_settings_changed(settings_);
  return true;
}

// Stores the box's new state. If that fails, the box is set back to the stored value, so it does
// not show a state that is not in force.
void SettingsPage::toggled_watcher() {
  UserSettings next = settings_;
  next.watcher_enabled = watcher_var.get_bool();
  // Nothing changed, so there is nothing to save, log or announce.
  if (next == settings_) return;
  if (!store(next)) {
    watcher_var.set(Word(settings_.watcher_enabled));
    return;
  }
  ctx_.log(settings_.watcher_enabled ? "实时文件监控已开启" : "实时文件监控已关闭", "info");
}

// Follows the same steps as toggled_watcher(), including the way back when the choice cannot be
// stored.
void SettingsPage::toggled_quarantine() {
  UserSettings next = settings_;
  next.watcher_quarantine = quarantine_var.get_bool();
  if (next == settings_) return;
  if (!store(next)) {
    quarantine_var.set(Word(settings_.watcher_quarantine));
    return;
  }
  ctx_.log(settings_.watcher_quarantine ? "实时监控发现威胁时将立即隔离"
                                        : "实时监控发现威胁时不再自动隔离",
           "info");
}

void SettingsPage::add_exclusion(const std::string& chosen) {
  // Makes "/data/" and "/data" one entry, so the duplicate check below can compare the spelling.
  const std::string path = without_trailing_separator(chosen);
  // A relative path would mean a different place with each working directory, so it is turned
  // away. The message shows the path as it was chosen, before trimming.
  if (!platform::is_absolute_path(path)) {
    show_message(ctx_.tk, "warning", "提示", "请选择完整的路径:\n" + shown_name(chosen));
    return;
  }
  if (listed(settings_.exclusions, path)) {
    show_message(ctx_.tk, "info", "提示", "该路径已在排除项中:\n" + shown_name(path));
    return;
  }
  UserSettings next = settings_;
  next.exclusions.push_back(path);
  // store() has already told the user about the failure; the list still matches settings_ and
  // needs no refill.
  if (!store(next)) return;
  ctx_.log("已添加排除项: " + shown_name(path), "info");
  fill_exclusions();
}

void SettingsPage::remove_exclusions(const std::vector<std::string>& paths) {
  UserSettings next = settings_;
  // An exact comparison is enough, as the paths are the row keys, which are copies of the stored
  // entries.
  std::erase_if(next.exclusions, [&](const std::string& p) {
    return std::find(paths.begin(), paths.end(), p) != paths.end();
  });
  // When no path matched, the copy is still equal and nothing is saved or logged.
  if (next == settings_ || !store(next)) return;
  for (const std::string& path : paths) ctx_.log("已移除排除项: " + shown_name(path), "info");
  fill_exclusions();
}

void SettingsPage::add_watched_folder(const std::string& chosen) {
  const std::string path = without_trailing_separator(chosen);
  if (!platform::is_absolute_path(path)) {
    show_message(ctx_.tk, "warning", "提示", "请选择完整的路径:\n" + shown_name(chosen));
    return;
  }
  // The default folders are checked too; they are not in settings_, and a second entry would list
  // the same folder twice.
  if (listed(setup_.standard_folders, path) || listed(settings_.watched_folders, path)) {
    show_message(ctx_.tk, "info", "提示", "该文件夹已在监控列表中:\n" + shown_name(path));
    return;
  }
  UserSettings next = settings_;
  next.watched_folders.push_back(path);
  if (!store(next)) return;
  ctx_.log("已添加监控文件夹: " + shown_name(path), "info");
  fill_folders();
}

void SettingsPage::remove_watched_folders(const std::vector<std::string>& paths) {
  UserSettings next = settings_;
  // Only the user's own folders are searched, so a default folder among `paths` stays.
  std::erase_if(next.watched_folders, [&](const std::string& p) {
    return std::find(paths.begin(), paths.end(), p) != paths.end();
  });
  if (next == settings_ || !store(next)) return;
  for (const std::string& path : paths) ctx_.log("已移除监控文件夹: " + shown_name(path), "info");
  fill_folders();
}

// Removes the digests one by one straight from the trust list, without store(). It is not all or
// nothing: digests removed before a failure stay removed.
void SettingsPage::remove_trusted(const std::vector<std::string>& digests) {
  if (setup_.trusted == nullptr) return;
  // The path each digest was trusted under, for the log.
  std::map<std::string, std::string> names;
  // Gathered before the loop, because an entry and its path are gone from the list once it is
  // removed.
  for (const TrustedFile& entry : setup_.trusted->entries()) {
    names[entry.sha256] = entry.path.empty() ? entry.sha256 : file_name_of(entry.path);
  }
  for (const std::string& digest : digests) {
    std::string error;
    // A digest that is not in the list has no name, and the log shows the digest itself.
    const std::string name = names.count(digest) ? shown_name(names[digest]) : digest;
    if (setup_.trusted->remove(digest, &error)) {
      ctx_.log("已取消信任: " + name, "info");
    } else {
      const std::string reason = shown_name(error);
      ctx_.log("取消信任失败: " + name + ": " + reason, "error");
      show_message(ctx_.tk, "error", "错误", "取消信任失败: " + reason);
      // Stops at the first failure, so a long selection does not open one error dialog after
      // another.
      break;
    }
  }
  // Runs after a failure as well, so the list shows what is really left.
  refresh();
}

void SettingsPage::import_file() {
  // Checked before the dialog opens, so that the user does not pick a file that cannot be taken
  // yet.
  if (importing()) return;
  // The filter is wider than what is accepted: it shows each .dat file and has an entry for all
  // files. import_path() checks the name again.
  const std::string path =
      choose_file(ctx_.tk, "选择要导入的特征库或规则文件",
                  {{"特征库与规则", {".hdb", ".hsb", ".fp", ".sfp", ".dat", ".yar", ".yara"}},
                   {"所有文件", {"*"}}});
  if (!path.empty()) import_path(path);
}

void SettingsPage::import_path(const std::string& path) {
  // Checked here as well, since import_file() looked before its dialog opened; this time the user
  // is told.
  if (importing()) {
    show_message(ctx_.tk, "warning", "提示", "正在导入上一个文件，请稍候");
    return;
  }
  const std::string name = platform::base_name(path);
  // import_signature_file() makes the same check on the name and the validator. Doing it here
  // gives the answer at once, without starting a batch.
  if (!importable_name(name)) {
    show_message(
        ctx_.tk, "warning", "提示",
        "不支持的文件类型: " + shown_name(name) + "\n支持 .hdb .hsb .fp .sfp md5v2.dat .yar .yara");
    return;
  }
  if (!setup_.validate) {
    show_message(ctx_.tk, "error", "错误", "导入失败: 无法验证此文件");
    return;
  }
  // Shared by the task, which fills it in, and the finish handler, which reads it afterwards; the
  // last holder frees it.
  auto result = std::make_shared<ImportResult>();
  std::vector<FileBatch::Task> tasks;
  // The task holds copies of the path, the folder and the validator and not the page, so it uses
  // no widget or member while it runs.
  tasks.push_back({"import", path,
                   [result, path, dir = setup_.signatures_dir,
                    validate = setup_.validate](std::string* reason) {
                     *result = import_signature_file(path, dir, validate);
                     *reason = result->reason;
                     // The return value tells the batch whether the task succeeded; the details
                     // reach finish_import() through `result`.
                     return result->accepted;
                   }});
  const bool started = import_.run(
      std::move(tasks), {},
      [this, name, result](const std::vector<FileBatch::Result>&) { finish_import(name, result); });
  if (!started) {
    show_message(ctx_.tk, "error", "错误", "导入失败");
    return;
  }
  // Done only once the batch has started, so a failed start leaves the button usable.
  // finish_import() enables it again.
  ctx_.tk.call({import_btn, "configure", "-state", "disabled"});
  ctx_.tk.call({import_status, "configure", "-text", "正在验证 " + shown_name(name) + "…"});
}

// Ends an import in either outcome with a status text, a log line and a dialog.
void SettingsPage::finish_import(const std::string& name,
                                 const std::shared_ptr<ImportResult>& result) {
  // Comes before the outcome is looked at, so a failed import gives the button back too.
  ctx_.tk.call({import_btn, "configure", "-state", "normal"});
  const std::string shown = shown_name(name);
  if (!result->accepted) {
    const std::string reason = shown_name(result->reason);
    ctx_.tk.call({import_status, "configure", "-text", "导入失败: " + shown});
    ctx_.log("导入失败: " + shown + ": " + reason, "error");
    show_message(ctx_.tk, "error", "错误",
                 "导入失败: " + shown + "\n" + reason + "\n\n原有文件保持不变");
    return;
  }
  const SourceFile& file = result->file;
  const bool rules_file = file.kind == SourceFile::Kind::kYara;
  // Gives for example "已导入: a.hdb (120 条)", and with 3 unreadable lines "，3 行无法读取" after it. An
  // import with such lines succeeded, but is logged as a warning.
  std::string text = (result->replaced ? "已替换: " : "已导入: ") + shown + " (" +
                     std::to_string(file.entries) + (rules_file ? " 条规则" : " 条") + ")";
  if (!file.problems.empty()) {
    text += "，" + std::to_string(file.problems.size()) + " 行无法读取";
  }
  ctx_.tk.call({import_status, "configure", "-text", text});
  ctx_.log(text, file.problems.empty() ? "success" : "warning");
  show_message(ctx_.tk, "info", "成功", text);
  // Called last, after the user closed or saw the message. The page does not refill its source
  // lists here; they change when show_sources() gets a new report.
  if (on_imported) on_imported(result->installed);
}

}  // namespace ardyx
