#include "ui/pages/threat_table.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "engine/container.h"
#include "ui/symbol_text.h"

namespace ardyx {

using tk::Word;

namespace {

constexpr int kLevelWidth = 80;
constexpr int kSourceWidth = 100;

}  // namespace

ThreatTable::ThreatTable(tk::Interp& tk, std::string frame_path)
    : frame(std::move(frame_path)),
      bar(frame + ".bar"),
      tree(frame + ".tree"),
      scrollbar(frame + ".tree_scroll"),
      detail(frame + ".detail.path"),
      tooltip(tree + "_tip"),
      tk_(tk),
      paths_(tk, tree, {"type", "level", "source"}) {}

ThreatTable::~ThreatTable() = default;

void ThreatTable::create(PageFrame& page, const Palette& colors, int height, int path_width,
                         int type_width) {
  tk::Interp& tk = tk_;
  tk.call({"frame", frame, "-bg", colors.bg});
  tk.call({"frame", bar, "-bg", colors.bg});
  tk.call({"pack", bar, "-side", "top", "-fill", "x", "-pady", px2(0, 6)});

  // The detail line below the table: read-only, so that its text can be selected and copied.
  const std::string line = frame + ".detail";
  tk.call({"frame", line, "-bg", colors.bg});
  // Close under the table, and no taller than its text: the custom page holds the bar, the
  // table and this line at the window's default size at every scale.
  tk.call({"pack", line, "-side", "bottom", "-fill", "x", "-pady", px2(4, 0)});
  tk.call({"label", line + ".label", "-text", "完整路径:", "-font", ui_font(10), "-fg",
           colors.text_dim, "-bg", colors.bg});
  tk.call({"pack", line + ".label", "-side", "left"});
  detail_var_ = tk.variable(Word(""));
  tk::Words entry = {"entry",
                     detail,
                     "-textvariable",
                     detail_var_.name(),
                     "-state",
                     "readonly",
                     "-font",
                     ui_font(10),
                     "-fg",
                     colors.text,
                     "-bg",
                     colors.card,
                     "-readonlybackground",
                     colors.card,
                     "-relief",
                     "flat",
                     "-width",
                     10};
  for (Word& w : focus_ring(colors, colors.bg, 2)) entry.push_back(std::move(w));
  tk.call(entry);
  tk.call({"pack", detail, "-side", "left", "-fill", "x", "-expand", 1, "-padx", px2(6, 0)});

  struct Column {
    const char* id;
    const char* heading;
    int width;
    bool stretch;
  };
  const Column columns[] = {{"path", "文件路径", path_width, true},
                            {"type", "威胁类型", type_width, false},
                            {"level", "危险等级", kLevelWidth, false},
                            {"source", "检测来源", kSourceWidth, false}};
  // The path shows in the tree column, as its shortened text; the path column keeps the whole
  // path as the row's first value, for the row's readers, and is not displayed.
  tk.call({"ttk::treeview", tree, "-columns", Word::list({"path", "type", "level", "source"}),
           "-displaycolumns", Word::list({"type", "level", "source"}), "-show",
           Word::list({"tree", "headings"}), "-height", height, "-style", "Custom.Treeview",
           "-selectmode", "extended"});
  for (const Column& c : columns) {
    // Only the path stretches and shrinks (down to 120 pixels): the fixed columns stay whole
    // and in view at every window width.
    const char* id = c.stretch ? "#0" : c.id;
    tk.call({tree, "heading", id, "-text", c.heading, "-anchor", "w"});
    tk.call({tree, "column", id, "-width", px(c.width), "-stretch", c.stretch, "-minwidth",
             px(c.stretch ? 120 : c.width)});
  }
  tk.call({tree, "column", "path", "-width", 0, "-minwidth", 0, "-stretch", 0});
  pack_with_scrollbar(tk, tree, scrollbar);
  // Made before the tree so that it packs below it; raised after it, so that Tab reaches it
  // after the table, in the order they are seen.
  tk.call({"raise", line});

  paths_.create(
      page, colors,
      [this](const std::string& item) {
        const auto row = rows_.find(item);
        return row == rows_.end() ? std::string() : place_text(row->second);
      },
      [this](const std::string& item) {
        const auto row = rows_.find(item);
        return row == rows_.end() ? std::string() : member_text(row->second);
      });

  page.bind(tree, "<<TreeviewSelect>>", [this] { changed(); });
  page.bind(tree, "<Control-a>", [this] { select_all(); });
  page.bind(tree, "<Control-A>", [this] { select_all(); });
}

std::string ThreatTable::member_text(const ThreatInfo& threat) const {
  if (threat.member.empty()) return {};
  return std::string(kMemberSeparator) + drawable_text(tk_, threat.member);
}

std::string ThreatTable::place_text(const ThreatInfo& threat) const {
  return drawable_text(tk_, threat.path) + member_text(threat);
}

std::string ThreatTable::shown_path(const ThreatInfo& threat) {
  return paths_.shown(drawable_text(tk_, threat.path), member_text(threat));
}

std::string ThreatTable::insert(const ThreatInfo& threat) {
  // The path word is shown in its drawable form; the record keeps the path's own bytes.
  return tk_.call({tree, "insert", "", "end", "-text", shown_path(threat), "-values",
                   Word::list({drawable_text(tk_, threat.path), threat.threat_type,
                               std::to_string(threat.severity) + "/10", threat.source})});
}

void ThreatTable::add(const ThreatInfo& threat) {
  // The path word is shown in its drawable form; the record keeps the path's own bytes.
  const std::string item = insert(threat);
  rows_[item] = threat;
  tk_.call({tree, "see", item});
  changed();
}

void ThreatTable::add_all(const std::vector<ThreatInfo>& threats) {
  std::string item;
  for (const ThreatInfo& threat : threats) {
    item = insert(threat);
    rows_[item] = threat;
  }
  if (!item.empty()) tk_.call({tree, "see", item});
  changed();
}

void ThreatTable::clear() {
  const std::vector<std::string> items = tk_.call_list({tree, "children", ""});
  if (!items.empty()) {
    std::vector<Word> words;
    words.reserve(items.size());
    for (const std::string& item : items) words.emplace_back(item);
    tk_.call({tree, "delete", Word::list(std::move(words))});
  }
  rows_.clear();
  paths_.forget();
  changed();
}

void ThreatTable::remove(const std::string& item) { remove(std::vector<std::string>{item}); }

void ThreatTable::remove(const std::vector<std::string>& items) {
  std::vector<Word> words;
  for (const std::string& item : items) {
    if (rows_.erase(item) > 0) words.emplace_back(item);
    paths_.forget(item);
  }
  if (words.empty()) return;
  tk_.call({tree, "delete", Word::list(std::move(words))});
  changed();
}

std::optional<std::pair<std::string, ThreatInfo>> ThreatTable::selected() const {
  const std::vector<std::string> selection = tk_.call_list({tree, "selection"});
  if (selection.empty()) return std::nullopt;
  const auto row = rows_.find(selection.front());
  if (row == rows_.end()) return std::nullopt;  // a row without a record has no values
  // The pair is a copy, so it stays valid after the row is removed or the table cleared.
  return *row;
}

std::vector<std::pair<std::string, ThreatInfo>> ThreatTable::all_rows() const {
  std::vector<std::pair<std::string, ThreatInfo>> out;
  for (const std::string& item : tk_.call_list({tree, "children", ""})) {
    const auto row = rows_.find(item);
    if (row != rows_.end()) out.push_back(*row);
  }
  return out;
}

std::vector<std::pair<std::string, ThreatInfo>> ThreatTable::selected_rows() const {
  const std::vector<std::string> selection = tk_.call_list({tree, "selection"});
  if (selection.empty()) return {};
  std::unordered_map<std::string, std::size_t> position;
  const std::vector<std::string> children = tk_.call_list({tree, "children", ""});
  for (std::size_t i = 0; i < children.size(); ++i) position[children[i]] = i;
  std::vector<std::pair<std::size_t, std::string>> chosen;
  for (const std::string& item : selection) {
    const auto at = position.find(item);
    if (at != position.end() && rows_.count(item) > 0) chosen.emplace_back(at->second, item);
  }
  std::sort(chosen.begin(), chosen.end());
  std::vector<std::pair<std::string, ThreatInfo>> out;
  out.reserve(chosen.size());
  for (const auto& [at, item] : chosen) out.emplace_back(item, rows_.at(item));
  return out;
}

void ThreatTable::select_all() {
  const std::vector<std::string> items = tk_.call_list({tree, "children", ""});
  std::vector<Word> words(items.begin(), items.end());
  tk_.call({tree, "selection", "set", Word::list(std::move(words))});
  // The keyboard's place goes to the first row, so that the menu key opens over a row in view.
  if (!items.empty() && tk_.call({tree, "focus"}).empty()) tk_.call({tree, "focus", items.front()});
}

void ThreatTable::update_detail() {
  const std::vector<std::string> selection = tk_.call_list({tree, "selection"});
  std::string item;
  if (!selection.empty()) {
    // The row the keyboard is on where it is selected, else the first selected row.
    const std::string focus = tk_.call({tree, "focus"});
    item = std::find(selection.begin(), selection.end(), focus) != selection.end()
               ? focus
               : selection.front();
  }
  const auto row = rows_.find(item);
  detail_var_.set(Word(row == rows_.end() ? std::string() : place_text(row->second)));
}

void ThreatTable::changed() {
  update_detail();
  if (on_change) on_change();
}

}  // namespace ardyx
