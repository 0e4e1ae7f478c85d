#include "ui/pages/threat_table.h"

#include "ui/symbol_text.h"

#include <vector>

#include "ui/pages/page.h"

namespace ardyx {

using tk::Word;

namespace {

constexpr int kLevelWidth = 80;
constexpr int kSourceWidth = 100;

}  // namespace

ThreatTable::ThreatTable(tk::Interp& tk, std::string tree_path)
    : tree(std::move(tree_path)), scrollbar(tree + "_scroll"), tk_(tk) {}

void ThreatTable::create(int height, int path_width, int type_width) {
  tk::Interp& tk = tk_;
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
  tk.call({"ttk::treeview", tree, "-columns", Word::list({"path", "type", "level", "source"}),
           "-show", "headings", "-height", height, "-style", "Custom.Treeview"});
  for (const Column& c : columns) {
    tk.call({tree, "heading", c.id, "-text", c.heading});
    // Only the path column stretches and shrinks (down to 120 pixels): the fixed columns stay
    // whole and in view at every window width.
    tk.call({tree, "column", c.id, "-width", px(c.width), "-stretch", c.stretch, "-minwidth",
             px(c.stretch ? 120 : c.width)});
  }
  pack_with_scrollbar(tk, tree, scrollbar);
}

void ThreatTable::add(const ThreatInfo& threat) {
  // The path word is shown in its drawable form; the record keeps the path's own bytes.
  const std::string item =
      tk_.call({tree, "insert", "", "end", "-values",
                Word::list({drawable_text(tk_, threat.path), threat.threat_type,
                            std::to_string(threat.severity) + "/10", threat.source})});
  rows_[item] = threat;
  tk_.call({tree, "see", item});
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
}

void ThreatTable::remove(const std::string& item) {
  tk_.call({tree, "delete", Word::list({item})});
  rows_.erase(item);
}

std::optional<std::pair<std::string, ThreatInfo>> ThreatTable::selected() const {
  const std::vector<std::string> selection = tk_.call_list({tree, "selection"});
  if (selection.empty()) return std::nullopt;
  const auto row = rows_.find(selection.front());
  if (row == rows_.end()) return std::nullopt;  // a row without a record has no values
  return *row;
}

}  // namespace ardyx
