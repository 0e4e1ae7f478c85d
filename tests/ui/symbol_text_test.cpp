// The symbols that start the window's texts: kept as text where Tk draws them, shown as images
// where it cannot; and the font families with their fallbacks.
#include "ui/symbol_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ui/theme.h"

namespace ardyx {
namespace {

using Texts = std::vector<std::string>;

// The words as Tk sees them.
Texts texts_of(tk::Interp& tk, const tk::Words& words) {
  return tk.call_list(joined({"list"}, words));
}

TEST(SymbolText, OptionsPerDrawingRule) {
  tk::Interp tk;
  // Images exist for every symbol but the e-mail one.
  std::vector<std::pair<char32_t, int>> asked;
  const SymbolImageLookup images = [&asked](char32_t cp, int pixels) -> std::optional<std::string> {
    asked.emplace_back(cp, pixels);
    if (cp == 0x1F4E7) return std::nullopt;
    return "img" + std::to_string(static_cast<unsigned>(cp));
  };
  struct Case {
    const char* text;
    SymbolDrawing drawing;
    Texts expected;
  };
  const Case cases[] = {
      // Where Tk draws symbols, every text stays exactly as it is.
      {"\U0001F4C1 自定义扫描", SymbolDrawing::kText, {"-text", "\U0001F4C1 自定义扫描"}},
      {"\U0001F4E7 问题反馈邮箱:", SymbolDrawing::kText, {"-text", "\U0001F4E7 问题反馈邮箱:"}},
      {"系统安全", SymbolDrawing::kText, {"-text", "系统安全"}},
      // Elsewhere the symbol becomes an image before the rest of the text.
      {"\U0001F4C1 自定义扫描",
       SymbolDrawing::kImages,
       {"-text", " 自定义扫描", "-image", "img128193", "-compound", "left"}},
      {"\U0001F5D1\uFE0F 永久删除",
       SymbolDrawing::kImages,
       {"-text", " 永久删除", "-image", "img128465", "-compound", "left"}},
      {"\u2139\uFE0F 关于",
       SymbolDrawing::kImages,
       {"-text", " 关于", "-image", "img8505", "-compound", "left"}},
      {"\u2705", SymbolDrawing::kImages, {"-text", "", "-image", "img9989", "-compound", "left"}},
      // No image: the text without its symbol, never the symbol's boxes.
      {"\U0001F4E7 问题反馈邮箱:",
       SymbolDrawing::kImages,
       {"-text", "问题反馈邮箱:", "-image", "", "-compound", "none"}},
      // Not a symbol: the text as it is, with any earlier image taken away.
      {"系统安全",
       SymbolDrawing::kImages,
       {"-text", "系统安全", "-image", "", "-compound", "none"}},
      {"\u2022 快速扫描",
       SymbolDrawing::kImages,
       {"-text", "\u2022 快速扫描", "-image", "", "-compound", "none"}},
      {"", SymbolDrawing::kImages, {"-text", "", "-image", "", "-compound", "none"}},
      // A cut-off character is no symbol; the text layer shows its bytes as escapes.
      {"\xF0\x9F\x93",
       SymbolDrawing::kImages,
       {"-text", "\\xF0\\x9F\\x93", "-image", "", "-compound", "none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(texts_of(tk, symbol_text_options(c.text, c.drawing, 16, images)), c.expected);
  }
  // Menu entries take the text as -label.
  EXPECT_EQ(texts_of(tk, symbol_text_options("\U0001F512 隔离文件", SymbolDrawing::kImages, 16,
                                             images, "-label")),
            (Texts{"-label", " 隔离文件", "-image", "img128274", "-compound", "left"}));
  // The image is asked for at the shipped size nearest to the font's.
  asked.clear();
  for (int pixels : {12, 15, 18, 43, 85, 400}) {
    symbol_text_options("\u26A1 快速扫描", SymbolDrawing::kImages, pixels, images);
  }
  EXPECT_EQ(
      asked,
      (std::vector<std::pair<char32_t, int>>{
          {0x26A1, 16}, {0x26A1, 16}, {0x26A1, 20}, {0x26A1, 48}, {0x26A1, 96}, {0x26A1, 96}}));
}

TEST(SymbolText, DrawingRuleFromTheToolkit) {
  struct Case {
    const char* windowing_system;
    const char* tcl_version;
    SymbolDrawing expected;
  };
  for (const Case& c :
       {Case{"x11", "8.6", SymbolDrawing::kText}, Case{"aqua", "8.6", SymbolDrawing::kText},
        Case{"win32", "8.6", SymbolDrawing::kImages}, Case{"win32", "9.0", SymbolDrawing::kText}}) {
    SCOPED_TRACE(std::string(c.windowing_system) + " " + c.tcl_version);
    EXPECT_EQ(symbol_drawing_for(c.windowing_system, c.tcl_version), c.expected);
  }
}

TEST(SymbolText, ImagesReadFromFilesOnceEach) {
  tk::Interp tk;
  testing::TempDir dir;
  std::filesystem::copy_file(testing::fs_path(ARDYX_EMOJI_SOURCE_DIR "/1f4c1-20.png"),
                             testing::fs_path(dir / "1f4c1-20.png"));
  dir.write("1f4cb-20.png", "not a PNG file");
  const SymbolImageLookup images = symbol_image_files(tk, dir.path());

  const std::optional<std::string> folder = images(0x1F4C1, 20);
  ASSERT_TRUE(folder);
  EXPECT_EQ(tk.call_int({"image", "width", *folder}), 20);
  EXPECT_EQ(tk.call_int({"image", "height", *folder}), 20);
  EXPECT_EQ(images(0x1F4C1, 20), folder);
  // A missing file, a size not shipped and a broken file give no image, and no error.
  EXPECT_FALSE(images(0x1F4BE, 20));
  EXPECT_FALSE(images(0x1F4C1, 21));
  EXPECT_FALSE(images(0x1F4CB, 20));
}

// The whole path on this platform: the rule of its Tk, the images shipped beside the test and
// the size of the font.
TEST(SymbolText, ThisPlatformsTexts) {
  tk::Interp tk;
  const Texts shown = texts_of(tk, symbol_text(tk, "\U0001F4C1 自定义扫描", ui_font(12)));
  if (tk.call({"tk", "windowingsystem"}) != "win32") {
    EXPECT_EQ(symbol_drawing(tk), SymbolDrawing::kText);
    EXPECT_EQ(shown, (Texts{"-text", "\U0001F4C1 自定义扫描"}));
    return;
  }
  EXPECT_EQ(symbol_drawing(tk), SymbolDrawing::kImages);
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[1], " 自定义扫描");
  ASSERT_NE(shown[3], "");
  const long long pixels = tk.call_int({"winfo", "pixels", ".", "12p"});
  EXPECT_EQ(tk.call_int({"image", "width", shown[3]}), symbol_image_size(static_cast<int>(pixels)));
}

TEST(FontFamilies, FallbackWhereMissing) {
  struct Case {
    std::string_view wanted;
    std::vector<std::string> installed;
    const char* windowing_system;
    const char* expected;
  };
  const Case cases[] = {
      {kUiFontFamily, {"Arial", "Microsoft YaHei UI"}, "win32", "Microsoft YaHei UI"},
      // The fallbacks' order decides, not the installed list's.
      {kUiFontFamily, {"SimSun", "Microsoft YaHei"}, "win32", "Microsoft YaHei"},
      {kUiFontFamily, {"Tahoma", "Noto Sans CJK SC"}, "win32", "Noto Sans CJK SC"},
      {kUiFontFamily, {"Tahoma"}, "win32", "Microsoft YaHei UI"},
      {kIconFontFamily, {"segoe ui"}, "win32", "segoe ui"},
      {kIconFontFamily, {"SimHei", "Segoe UI Symbol"}, "win32", "Segoe UI Symbol"},
      {kIconFontFamily, {"Tahoma", "SimHei"}, "win32", "SimHei"},
      {kLogFontFamily, {"Courier New", "SimSun", "NSimSun"}, "win32", "NSimSun"},
      {kLogFontFamily, {"Courier New", "Microsoft YaHei"}, "win32", "Microsoft YaHei"},
      // fontconfig substitutes on X11: the names stay.
      {kUiFontFamily, {"SimHei"}, "x11", "Microsoft YaHei UI"},
      {kLogFontFamily, {}, "x11", "Consolas"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wanted) + " on " + c.windowing_system);
    EXPECT_EQ(font_family_for(c.wanted, c.installed, c.windowing_system), c.expected);
  }
}

// The scale from Tk's pixels per point: quarter steps, never below 100 %; X servers and Windows
// report the resolution a little off the round figure (a 1400-pixel screen of 370 mm).
TEST(UiScale, QuarterStepsFromPixelsPerPoint) {
  struct Case {
    double pixels_per_point;
    double scale;
  };
  const Case cases[] = {
      {96 / 72.0, 1.0},   {1400 / 370.0 * 25.4 / 72, 1.0},
      {100 / 72.0, 1.0},  {120 / 72.0, 1.25},
      {144 / 72.0, 1.5},  {143.7 / 72, 1.5},
      {168 / 72.0, 1.75}, {192 / 72.0, 2.0},
      {288 / 72.0, 3.0},  {72 / 72.0, 1.0},
      {0.0, 1.0},         {-1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixels_per_point);
    EXPECT_EQ(ui_scale_for(c.pixels_per_point), c.scale);
  }
}

}  // namespace
}  // namespace ardyx
