#include "ui/pages/custom_page.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/files.h"
#include "quarantine/quarantine_store.h"
#include "ui/dialogs.h"
#include "ui/symbol_text.h"

namespace ardyx {

using tk::Word;

namespace {

const ScanPageSetup kCustomSetup = {
    .key = "custom",
    .title = "自定义扫描",
    .subtitle = "选择文件或目录进行深度扫描",
    .subtitle_below = 15,
    .gpu_description = "利用GPU并行计算加速扫描，显著提升大文件处理速度",
    .gpu_space_below = 15,
    .gpu_inner_row = false,
    .scanning_text = "正在扫描",
    .name = "自定义扫描",
};

}  // namespace

CustomPage::CustomPage(PageContext& ctx, bool& scanning, const ScanPage::ProgressObserver& observer)
    : page(ctx, kCustomSetup.key),
      scan(ctx, page, kCustomSetup, scanning, observer),
      path(ctx.tk.variable(Word(""))),
      table(ctx.tk, page.body + ".tree"),
      ctx_(ctx) {
  tk::Interp& tk = ctx_.tk;
  const Palette& colors = ctx_.colors;
  const std::string select = page.body + ".select";
  tk.call({"frame", select, "-bg", colors.card, "-highlightthickness", px(1),
           "-highlightbackground", colors.border, "-highlightcolor", colors.border, "-padx", px(25),
           "-pady", px(25)});
  tk.call({"pack", select, "-fill", "x", "-pady", px(10)});
  path_entry = select + ".path";
  // The buttons are packed first, on the right, so that they keep their place at every window
  // width; the entry takes the width that is left.
  struct Browse {
    const char* name;
    const char* text;
    void (CustomPage::*command)();
  };
  for (const Browse& b : {Browse{"file", "浏览文件", &CustomPage::browse_file},
                          Browse{"dir", "浏览目录", &CustomPage::browse_dir}}) {
    const auto command = b.command;
    const std::string button = select + "." + b.name;
    create_flat_button(tk, colors, button,
                       {.text = b.text,
                        .bg = colors.sidebar,
                        .fg = colors.text,
                        .active_bg = colors.accent,
                        .padx = 25,
                        .pady = 12,
                        .surface = colors.card},
                       page.callback([this, command] { (this->*command)(); }));
    tk.call({"pack", button, "-side", "right", "-padx", px(5)});
  }
  tk::Words entry = {
      "entry",   path_entry, "-textvariable", path.name(),         "-font",     ui_font(12), "-bg",
      colors.bg, "-fg",      colors.text,     "-insertbackground", colors.text, "-relief",   "flat",
      "-width",  10};
  for (Word& w : focus_ring(colors, colors.card, 1)) entry.push_back(std::move(w));
  tk.call(entry);
  // Enter in the path starts the scan, as the start button does.
  page.bind(path_entry, "<Return>", [this] { start(); });
  page.bind(path_entry, "<KP_Enter>", [this] { start(); });
  tk.call({"pack", path_entry, "-side", "left", "-fill", "x", "-expand", 1, "-padx", px2(0, 15),
           "-ipady", px(12)});

  start_btn = page.body + ".start";
  create_flat_button(tk, colors, start_btn,
                     {.text = "开始扫描",
                      .font = ui_font(14, true),
                      .bg = colors.accent,
                      .fg = "white",
                      .active_bg = colors.accent_hover,
                      .padx = 60,
                      .pady = 16},
                     page.callback([this] { start(); }));
  tk.call({"pack", start_btn, "-pady", px(25)});
  scan.create_progress_panel();
  // Six rows asked for, more as the page gives room: with the progress panel shown, the page
  // still fits the window's default size.
  table.create(6, 380, 230);

  context_menu = ".custom_menu";
  tk.call({"menu", context_menu, "-tearoff", 0, "-bg", colors.card, "-fg", colors.text,
           "-activebackground", colors.accent, "-activeforeground", "white"});
  const std::string menu_font = tk.call({context_menu, "cget", "-font"});
  tk.call(joined({context_menu, "add", "command", "-command",
                  page.callback([this] { quarantine_selected(); })},
                 symbol_text(tk, "\U0001F512 隔离文件", menu_font, "-label")));
  tk.call(joined(
      {context_menu, "add", "command", "-command", page.callback([this] { delete_selected(); })},
      symbol_text(tk, "\U0001F5D1\uFE0F 直接删除", menu_font, "-label")));
  // The binding's words are the command and % fields only (see tk/interp.h).
  const std::string on_menu = page.callback([this](const tk::Args& a) {
    if (a.size() != 4) return;
    try {
      show_context_menu(std::stoi(a[0]), std::stoi(a[1]), std::stoi(a[2]), std::stoi(a[3]));
    } catch (const std::logic_error&) {
      // Not a pointer position: no menu.
    }
  });
  tk.call({"bind", table.tree, "<Button-3>", Word::list({on_menu, "%x", "%y", "%X", "%Y"})});
}

void CustomPage::browse_dir() {
  const std::string chosen = choose_directory(ctx_.tk, "选择要扫描的目录");
  if (!chosen.empty()) path.set(chosen);
}

void CustomPage::browse_file() {
  const std::string chosen = choose_file(ctx_.tk, "选择要扫描的文件");
  if (!chosen.empty()) path.set(chosen);
}

void CustomPage::start() {
  if (scan.busy()) return;
  const std::string chosen = path.get();
  if (chosen.empty() || !platform::path_exists(chosen)) {
    show_message(ctx_.tk, "warning", "提示", "请选择有效的文件或目录");
    return;
  }
  table.clear();
  // Above the table: after it, the expanding table would leave the panel no room.
  const std::string tag = scan.begin(table.scrollbar);
  ctx_.tk.call({start_btn, "configure", "-state", "disabled", "-text", "准备中..."});
  ctx_.log("开始自定义扫描: " + shown_name(chosen) + tag, "info");
  scan.run(
      [chosen](ScanEngine& engine, const ScanEngine::ThreatCallback& on_threat,
               const ScanEngine::ProgressCallback& on_progress) {
        // Recursive exactly when the path is a directory now, as the worker calls.
        return engine.scan_path_multithread(chosen, platform::is_directory(chosen), on_threat,
                                            on_progress);
      },
      [this, poster = ctx_.poster, alive = page.alive()](const ThreatInfo& threat) {
        poster.post([this, alive, threat] {
          if (alive.lock()) table.add(threat);
        });
      },
      [this](const ScanOutcome& outcome) { finish(outcome); }, [this] { reset(); });
}

void CustomPage::finish(const ScanOutcome& outcome) {
  reset();
  const std::string n = std::to_string(outcome.count);
  const std::string unread = unreadable_text(outcome);
  if (outcome.stopped) {
    // A stopped scan says how far it got and never that nothing was found.
    const std::string stopped = stopped_text(outcome);
    ctx_.log("自定义" + stopped + (outcome.count > 0 ? "，发现 " + n + " 个威胁" : "") + unread,
             "warning");
    show_message(
        ctx_.tk, "warning", "扫描已停止",
        stopped + unread + (outcome.count > 0 ? "\n发现 " + n + " 个威胁文件，建议隔离" : ""));
  } else if (outcome.count == 0) {
    ctx_.log("自定义扫描完成: 未发现威胁" + unread, unread.empty() ? "info" : "warning");
    show_message(ctx_.tk, unread.empty() ? "info" : "warning", "扫描完成",
                 "未发现威胁文件" + unread);
  } else {
    ctx_.log("自定义扫描完成: 发现 " + n + " 个威胁" + unread, "warning");
    show_message(ctx_.tk, "warning", "扫描完成", "发现 " + n + " 个威胁文件，建议隔离" + unread);
  }
}

void CustomPage::reset() {
  scan.end();
  ctx_.tk.call({start_btn, "configure", "-state", "normal", "-text", "开始扫描"});
}

void CustomPage::show_context_menu(int x, int y, int x_root, int y_root) {
  const std::string item = ctx_.tk.call({table.tree, "identify", "row", x, y});
  if (item.empty()) return;
  ctx_.tk.call({table.tree, "selection", "set", Word::list({item})});
  ctx_.tk.call({context_menu, "post", x_root, y_root});
}

void CustomPage::quarantine_selected() {
  const auto selected = table.selected();
  if (!selected) return;
  const auto& [item, threat] = *selected;
  const std::string answer =
      ctx_.tk.call({"tk_messageBox", "-icon", "question", "-type", "yesno", "-title", "确认",
                    "-message", drawable_text(ctx_.tk, "确定要隔离以下文件吗？\n" + threat.path)});
  if (answer != "yes") return;
  // The record the row was built from, whole: the store keeps what the scan found out about the
  // file (its digest, which also names the stored file, its type and severity).
  const std::string name = shown_name(file_name_of(threat.path));
  std::string error;
  if (quarantine_file(ctx_.engine, threat, &error)) {
    ctx_.log("已隔离: " + name, "success");
    table.remove(item);
    show_message(ctx_.tk, "info", "成功", "文件已隔离");
  } else {
    const std::string reason = shown_name(error);
    ctx_.log("隔离失败: " + name + ": " + reason, "error");
    show_message(ctx_.tk, "error", "错误", "隔离失败: " + reason);
  }
}

void CustomPage::delete_selected() {
  const auto selected = table.selected();
  if (!selected) return;
  const auto [item, row] = *selected;
  // The file whose content was judged: for a path through a symbolic link, the link's target.
  // Removing the link alone would leave the threat in place.
  std::string error;
  const std::optional<std::string> target = platform::real_path(row.path, &error);
  const std::string& shown = target ? *target : row.path;
  const std::string answer = ctx_.tk.call(
      {"tk_messageBox", "-icon", "warning", "-type", "yesno", "-default", "no", "-title", "警告",
       "-message",
       drawable_text(ctx_.tk, "永久删除以下文件？\n" + shown + "\n\n此操作不可恢复！")});
  if (answer != "yes") return;
  // No quarantine, no copy; a path that is gone, or is not a regular file, fails, and so does
  // one whose file is no longer the one the scan judged (the row's record carries its identity),
  // and a removal after which the judged file is still in place.
  const std::string name = shown_name(file_name_of(row.path));
  if (!target || !delete_threat_file(row, &error)) {
    const std::string reason = shown_name(error);
    ctx_.log("删除失败: " + name + ": " + reason, "error");
    show_message(ctx_.tk, "error", "错误", "删除失败: " + reason);
    return;
  }
  ctx_.log("已删除: " + name, "success");
  table.remove(item);
}

}  // namespace ardyx
