// The about page: name, version, developer, the feedback address (a click copies it) and the
// list of features.
#include "ui/pages/about_page.h"

#include <string>

#include "app/main_window.h"

namespace ardyx {

namespace {

const char* const kFeatures[] = {
    "• 快速扫描 - 扫描系统核心关键目录（极速）",
    "• 自定义扫描 - 扫描指定文件或目录",
    "• 全盘扫描 - 全面扫描所有磁盘",
    "• GPU加速扫描 - 并行计算大幅提升速度",
    "• 实时监控 - 持续保护系统安全",
    "• 隔离沙盒 - 安全隔离危险文件",
    "• MD5检测 + 启发式分析（极低误报）",
    "• 多线程扫描 - 速度提升3-5倍",
    "• 白名单缓存 - 避免重复扫描",
    "• 系统文件白名单增强 - 彻底杜绝误报",
};

}  // namespace

void MainWindow::_create_about_page() {
  const std::string page = _new_page_frame("about");
  _create_page_title(page, "关于");

  // Packed without -fill, the card keeps its natural size and stays centred.
  const std::string card = page + ".card";
  root.call({"frame", card, "-bg", colors.card, "-highlightthickness", 1, "-highlightbackground",
             colors.border, "-highlightcolor", colors.border, "-padx", 40, "-pady", 40});
  root.call({"pack", card, "-pady", 30});
  root.call({"label", card + ".icon", "-text", "\U0001F6E1\uFE0F", "-font", icon_font(64), "-bg",
             colors.card});
  root.call({"pack", card + ".icon"});
  root.call({"label", card + ".name", "-text", "Ardyx安全卫士", "-font", ui_font(28, true), "-fg",
             colors.accent, "-bg", colors.card});
  root.call({"pack", card + ".name", "-pady", 15});
  root.call({"label", card + ".version", "-text", "版本: v5.2duvi", "-font", ui_font(14), "-fg",
             colors.text, "-bg", colors.card});
  root.call({"pack", card + ".version"});
  root.call({"label", card + ".developer", "-text", "开发者: norvek", "-font", ui_font(12), "-fg",
             colors.text_dim, "-bg", colors.card});
  root.call({"pack", card + ".developer", "-pady", 10});

  const std::string contact = card + ".contact";
  root.call({"frame", contact, "-bg", colors.sidebar, "-padx", 30, "-pady", 20});
  root.call({"pack", contact, "-pady", 20});
  root.call({"label", contact + ".heading", "-text", "\U0001F4E7 问题反馈邮箱:", "-font",
             ui_font(12), "-fg", colors.text, "-bg", colors.sidebar});
  root.call({"pack", contact + ".heading"});
  about_email_label = contact + ".email";
  root.call({"label", about_email_label, "-text", FEEDBACK_EMAIL, "-font", ui_font(14, true), "-fg",
             colors.accent, "-bg", colors.sidebar, "-cursor", "hand2"});
  root.call({"pack", about_email_label});
  _bind(about_email_label, "<Button-1>", [this] { _copy_email(); });
  root.call({"label", contact + ".hint", "-text", "（点击复制邮箱地址）", "-font", ui_font(9),
             "-fg", colors.text_dim, "-bg", colors.sidebar});
  root.call({"pack", contact + ".hint"});

  const std::string features = card + ".features";
  root.call({"frame", features, "-bg", colors.sidebar, "-padx", 30, "-pady", 20});
  root.call({"pack", features, "-pady", 20});
  root.call({"label", features + ".heading", "-text", "\u2728 功能特点", "-font", ui_font(14, true),
             "-fg", colors.text, "-bg", colors.sidebar});
  root.call({"pack", features + ".heading"});
  int n = 0;
  for (const char* feature : kFeatures) {
    const std::string line = features + ".f" + std::to_string(++n);
    root.call({"label", line, "-text", feature, "-font", ui_font(10), "-fg", colors.text_dim, "-bg",
               colors.sidebar});
    root.call({"pack", line, "-anchor", "w", "-pady", 2});
  }

  _register_page("about", page);
}

void MainWindow::_copy_email() {
  root.call({"clipboard", "clear"});
  root.call({"clipboard", "append", "--", FEEDBACK_EMAIL});
  _log("邮箱地址已复制到剪贴板", "info");
  root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "提示", "-message",
             "邮箱地址已复制到剪贴板"});
}

}  // namespace ardyx
