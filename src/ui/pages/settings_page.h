// The settings page, in three sections chosen by the buttons under its title, one shown at a
// time:
// - 检测来源: the signature sets and the rule files as they were loaded (file, kind, entries, the
//   lines or errors that kept something out), and "导入…", which takes in a new set or rule file;
// - 信任与排除: the trusted files and the exclusions, each removed at one click, exclusions added
//   through the choosers;
// - 实时保护: the folder watcher on or off, quarantine at once, and the watched folders (the
//   standard ones, and the user's own, which can be added and removed);
// - 定时扫描: the scan the program runs by itself (quick or full, daily or on one day of the
//   week, at a time of day, left out on battery or not), with when it runs next.
//
// A change to the settings is stored in settings.json at once and then handed to
// `on_settings_changed`; a change that cannot be stored is undone on the page and the user told.
//
// An import runs on a worker: the chosen file is read and copied into a staging folder inside
// the signatures folder, the copy is validated, and only an accepted copy is renamed into place
// (one rename in one folder), so that a set already there under that name stays as it was
// unless its replacement is accepted.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/detection_sources.h"
#include "engine/trusted_list.h"
#include "engine/user_settings.h"
#include "tk/interp.h"
#include "ui/pages/file_batch.h"
#include "ui/pages/page.h"
#include "ui/pages/path_column.h"

namespace ardyx {

// Reads a signature or rule file at `path` and tells what it holds, as the loading of the sets
// does (its kind follows from the file's name). Runs on the import's worker thread.
using ImportValidator = std::function<SourceFile(const std::string& path)>;

// Whether a file of this name can be imported: .hdb, .hsb, .fp, .sfp, .yar, .yara (any case)
// or md5v2.dat.
bool importable_name(const std::string& name);

// What an import did.
struct ImportResult {
  bool accepted = false;
  bool replaced = false;  // a file of the same name was there before and has been replaced
  std::string installed;  // the file's path in the signatures folder, once accepted
  SourceFile file;        // what the validation found, where it ran
  std::string reason;     // why it was refused, in the user's words
};

// Copies the file at `source` into `signatures_dir` under its own name: read, written to
// `signatures_dir`/.import/<name>, validated there and renamed into place when `validate`
// accepts it (no refusal and at least one entry). Otherwise the staged copy is removed and any
// file already in place is left as it was. Blocks on file I/O: call it off the UI thread.
ImportResult import_signature_file(const std::string& source, const std::string& signatures_dir,
                                   const ImportValidator& validate);

// What the page is built from.
struct SettingsSetup {
  std::string settings_file;  // settings.json
  UserSettings settings;      // as loaded
  std::string signatures_dir;
  TrustedList* trusted = nullptr;  // the section says so where there is none
  // The folders the watcher always watches (those that exist on this machine).
  std::vector<std::string> standard_folders;
  ImportValidator validate;  // no import without one
  // Where a change goes: the program's settings store, which writes it in the background and
  // logs a failure; without one the page writes settings_file itself and undoes a change it
  // could not store.
  std::function<void(const UserSettings&)> save;
};

// One of the page's tables: a path (or a file's name) in the tree column, shortened in the
// middle with the whole text in a tooltip, fixed columns beside it and, on removable lists, a
// last column whose "移除" cell removes its row at one click. A row may carry child rows (lines
// of text, such as the errors of a file). Rows are known by a key of the owner's choosing.
//
// Threading: UI thread only.
class SettingsList {
 public:
  struct Column {
    const char* id;
    const char* heading;
    int width;  // at 100 %
  };
  struct Row {
    std::string key;
    std::string path;  // the tree column's text, whole
    std::vector<std::string> values;
    bool removable = false;
    std::vector<std::string> children;
    bool open = false;  // children shown from the start
  };

  SettingsList(tk::Interp& tk, std::string tree);
  SettingsList(const SettingsList&) = delete;
  SettingsList& operator=(const SettingsList&) = delete;

  // Creates the table (`height` rows) and its scrollbar beside it, in the table's parent frame.
  // `remove` gets the keys of the rows to remove; without it the list has no remove column.
  void create(PageFrame& page, const Palette& colors, const char* path_heading,
              std::vector<Column> columns, int height,
              std::function<void(const std::vector<std::string>& keys)> remove = {});
  // Replaces every row.
  void fill(const std::vector<Row>& rows);
  // The keys of the selected rows that can be removed (a selected child stands for its row), in
  // table order.
  std::vector<std::string> selected_removable() const;
  // The tree item of the row with `key`, or an empty text.
  std::string item_of(const std::string& key) const;
  // The keys of every row, in table order.
  std::vector<std::string> keys() const;
  // The whole path of the row whose tree item is `item` (the column may show it shortened), or
  // an empty text.
  std::string path_of(const std::string& item) const;
  // The column the "移除" cells are in ("#N"), or an empty text.
  std::string remove_column() const;

  const std::string tree;
  const std::string scrollbar;

 private:
  void released(int x, int y);

  tk::Interp& tk_;
  std::unique_ptr<PathColumn> paths_;
  std::function<void(const std::vector<std::string>&)> remove_;
  std::size_t columns_ = 0;
  std::vector<std::string> order_;             // row items, in table order
  std::map<std::string, Row> rows_;            // row item -> row
  std::map<std::string, std::string> texts_;   // child item -> its whole text
  std::map<std::string, std::string> parent_;  // child item -> its row's item
};

// Threading: UI thread only; the import's worker follows FileBatch.
class SettingsPage {
 public:
  SettingsPage(PageContext& ctx, SettingsSetup setup);
  SettingsPage(const SettingsPage&) = delete;
  SettingsPage& operator=(const SettingsPage&) = delete;

  // The detection sources as loaded; call again whenever they change.
  void show_sources(const SourcesReport& report);
  // Reads the trusted list again (files are trusted from the scan pages' tables); the window
  // calls it each time it shows the page.
  void refresh();

  // The sections, in the order of their buttons.
  enum Section { kSources = 0, kTrust = 1, kRealtime = 2, kSchedule = 3 };
  static constexpr int kSections = 4;
  void show_section(Section section);
  Section section() const { return section_; }

  // "导入…": chooses a file, then imports it (import_path).
  void import_file();
  // Imports the file at `path` on the worker; the outcome is logged and shown in a box, and an
  // accepted file is handed to `on_imported`. Refused at once for a name that cannot be
  // imported and while an import runs.
  void import_path(const std::string& path);
  bool importing() const { return import_.busy(); }

  void remove_trusted(const std::vector<std::string>& digests);
  void add_exclusion(const std::string& path);
  void remove_exclusions(const std::vector<std::string>& paths);
  void add_watched_folder(const std::string& path);
  void remove_watched_folders(const std::vector<std::string>& paths);
  // Stores `schedule` as the section's controls do, and shows it in them.
  void set_schedule(const ScanSchedule& schedule);
  // The line under the schedule: when it runs next and last ran (the window knows).
  void show_schedule_status(const std::string& text);

  const UserSettings& settings() const { return settings_; }

  // After every stored change of the settings (UI thread).
  std::function<void(const UserSettings&)> on_settings_changed;
  // After a file was copied into the signatures folder: the sets should be loaded again.
  std::function<void(const std::string& installed)> on_imported;

  PageFrame page;
  std::array<std::string, kSections> section_buttons;
  std::array<std::string, kSections> section_frames;
  std::string sources_status;
  SettingsList sets;
  SettingsList rules;
  std::string import_btn;
  std::string import_status;
  SettingsList trusted;
  std::string trusted_remove_btn;
  SettingsList exclusions;
  std::string exclude_dir_btn;
  std::string exclude_file_btn;
  std::string exclusions_remove_btn;
  std::string watcher_check;
  std::string quarantine_check;
  SettingsList folders;
  std::string folder_add_btn;
  std::string folders_remove_btn;
  tk::Var watcher_var;
  tk::Var quarantine_var;
  // The schedule's controls: the switch, the kind of scan, daily or weekly, the day (shown for
  // weekly only), the hour and minute, and the battery choice; the status line below them.
  std::string schedule_check;
  std::string schedule_quick_radio;
  std::string schedule_full_radio;
  std::string schedule_daily_radio;
  std::string schedule_weekly_radio;
  std::string schedule_weekday_btn;
  std::string schedule_hour_btn;
  std::string schedule_minute_btn;
  std::string schedule_battery_check;
  std::string schedule_status;
  tk::Var schedule_var;
  tk::Var schedule_kind_var;     // "quick", "full"
  tk::Var schedule_repeat_var;   // "daily", "weekly"
  tk::Var schedule_weekday_var;  // 1 Monday ... 7 Sunday
  tk::Var schedule_hour_var;
  tk::Var schedule_minute_var;
  tk::Var schedule_battery_var;

 private:
  void build_sources(const std::string& frame);
  void build_trust(const std::string& frame);
  void build_realtime(const std::string& frame);
  void build_schedule(const std::string& frame);
  std::string heading(const std::string& parent, const std::string& name, const std::string& text,
                      int above);
  std::string hint(const std::string& parent, const std::string& name, const std::string& text);
  std::string button_row(const std::string& parent, const std::string& name);
  std::string button(const std::string& row, const std::string& name, const std::string& text,
                     bool primary, std::function<void()> command);
  std::string check(const std::string& parent, const std::string& name, const std::string& text,
                    const tk::Var& var, std::function<void()> command);
  std::string radio(const std::string& parent, const std::string& name, const std::string& text,
                    const tk::Var& var, const std::string& value, std::function<void()> command);
  // A button that opens a menu of `choices` (value, label) bound to `var`.
  std::string chooser(const std::string& parent, const std::string& name, const tk::Var& var,
                      const std::vector<std::pair<std::string, std::string>>& choices,
                      std::function<void()> command);
  // Scrolls the page to `widget` whenever it takes the keyboard focus.
  void follow_focus(const std::string& widget);
  // Stores `next`; on success it becomes the page's settings and the hook is told. False, with
  // the reason shown, when it could not be stored.
  bool store(const UserSettings& next);
  void fill_exclusions();
  void fill_folders();
  void toggled_watcher();
  void toggled_quarantine();
  // The schedule as its controls show it, stored when it differs.
  void schedule_changed();
  // The controls from the settings' schedule.
  void fill_schedule();
  void finish_import(const std::string& name, const std::shared_ptr<ImportResult>& result);

  PageContext& ctx_;
  SettingsSetup setup_;
  UserSettings settings_;
  Section section_ = kSources;
  FileBatch import_;  // last: its worker ends before the rest goes
};

}  // namespace ardyx
