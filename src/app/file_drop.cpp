#include "app/file_drop.h"

#include <utility>

#include "platform/diag.h"

namespace ardyx {

FileDrop::FileDrop(tk::Interp& tk, std::function<void(std::vector<std::string>)> on_drop)
    : tk_(tk), on_drop_(std::move(on_drop)) {
  std::string error;
  try {
    tk_.call({"package", "require", "tkdnd"});
    tk_.call({"tkdnd::drop_target", "register", ".", "DND_Files"});
  } catch (const tk::Error& e) {
    diag::line(std::string("[DnD] 拖放扫描不可用: ") + e.what());
    return;
  }
  command_ = tk_.command([this](const tk::Args& a) -> std::string {
    return a.size() == 1 ? dropped(a[0]) : std::string("refuse_drop");
  });
  // tkdnd puts the dropped list, quoted as one word, in place of %D; the binding's words are the
  // command and that field only.
  tk_.call({"bind", ".", "<<Drop:DND_Files>>", tk::Word::list({command_.name(), "%D"})});
  available_ = true;
}

std::string FileDrop::dropped(const std::string& data) {
  std::vector<std::string> paths;
  try {
    paths = tk_.call_list({"lrange", data, 0, "end"});
  } catch (const tk::Error& e) {
    diag::line(std::string("[DnD] 无法读取拖放的内容: ") + e.what());
    return "refuse_drop";
  }
  if (paths.empty()) return "refuse_drop";
  if (on_drop_) on_drop_(std::move(paths));
  return "copy";
}

}  // namespace ardyx
