#include "engine/heuristics.h"

#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <bit>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/heuristics_internal.h"

namespace ardyx {
namespace {

using heuristics_internal::analyze_every_row;
using heuristics_internal::kScriptTagRow;
using heuristics_internal::prefilter_rows;
using heuristics_internal::search_row;
using heuristics_internal::search_row_plain;
using heuristics_internal::SearchResult;

using namespace std::string_literals;

constexpr std::size_t kReadLimit = 1048576;

std::string utf16le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

struct AnalyzeCase {
  const char* name;
  std::string bytes;
  std::optional<Finding> expected;
};

const std::vector<AnalyzeCase>& analyze_cases() {
  static const std::vector<AnalyzeCase> cases = {
      // Rows 1, 2 and 4 (through the exec( inside shell_exec) reach 6; row 5 is not searched.
      {"php_obfuscated", "<?php eval(base64_decode($x)); shell_exec($c); ?>",
       Finding{"可疑代码混淆 + Base64编码 + 命令执行", 10}},
      // Rows 1 and 3 reach 6 with two entries; the exec( that row 4 would add must not appear.
      {"stops_at_threshold", "eval(base64_decode $p); system($cmd); exec($y);",
       Finding{"可疑代码混淆 + 系统命令注入", 10}},
      {"bat_scores_five",
       "@echo off\r\npowershell -nop\r\ncmd.exe /c dir\r\nreg query "
       "HKEY_LOCAL_MACHINE\\Software\r\n",
       std::nullopt},
      // Upper-case X through the caseless class, and WSCRIPT.SHELL in capitals: 1 + 1 + 3.
      {"vbs_scores_five", "Set o = CreateObject(\"WSCRIPT.SHELL\")\r\ns = \"\\X41\"\r\n",
       std::nullopt},
      // The same plus one URL-encoded byte in capitals reaches 6, so the five above are real.
      {"vbs_plus_url_encoding", "Set o = CreateObject(\"WSCRIPT.SHELL\")\r\ns = \"\\X41%2F\"\r\n",
       Finding{"十六进制编码 + URL编码 + ActiveX对象", 10}},
      {"hta_event_handlers",
       "window.onerror=f;\ndocument.body.onload = g;\nvar s = new "
       "ActiveXObject(\"WScript.Shell\");\n"
       "s.Run(\"cmd.exe /c calc\");\n",
       Finding{"事件触发器 + 事件触发器 + WScript对象", 10}},
      // The invalid byte is dropped and the two halves join into "powershell".
      {"ps1_invalid_byte_joins",
       "pow\xFF"
       "ershell -c x; cmd.exe; $o = New-Object -Com WScript.Shell",
       Finding{"WScript对象 + 命令行执行 + PowerShell执行", 10}},
      {"ps1_space_does_not_join", "pow ershell -c x; cmd.exe; $o = New-Object -Com WScript.Shell",
       std::nullopt},
      {"script_tag_multiline",
       "<script language=\"VBScript\">\nSet s = WScript.Shell\ns.Run \"cmd.exe\"\n</SCRIPT>\n",
       Finding{"嵌入式脚本 + WScript对象 + 命令行执行", 10}},
      {"script_tag_unclosed",
       "<script language=\"VBScript\">\nSet s = WScript.Shell\ns.Run \"cmd.exe\"\n", std::nullopt},
      {"bom_is_ordinary_text",
       "\xEF\xBB\xBF"
       "CreateRemoteThread WriteProcessMemory VirtualAlloc",
       Finding{"远程线程 + 内存操作 + 进程内存写入", 10}},
      {"utf16_matches_nothing",
       utf16le("window.onerror=f; document.body.onload=g; WScript.Shell; cmd.exe; powershell"),
       std::nullopt},
      {"empty", "", std::nullopt},
      {"only_invalid_bytes", "\xFF\xFE\xC0\x80\xED\xA0\x80", std::nullopt},
  };
  return cases;
}

TEST(AnalyzeScriptBytes, Table) {
  for (const AnalyzeCase& c : analyze_cases()) {
    EXPECT_EQ(analyze_script_bytes(c.bytes), c.expected) << c.name;
  }
}

TEST(AnalyzeScriptBytes, TableIsAsDocumented) {
  int total = 0;
  for (const PatternRow& row : SUSPICIOUS_PATTERNS_REF) total += row.weight;
  EXPECT_EQ(total, 45);
  EXPECT_EQ(SUSPICIOUS_PATTERNS_REF[6].pattern, R"(\\x[0-9a-f]{2})");
  EXPECT_EQ(SUSPICIOUS_PATTERNS_REF[16].pattern, R"(\\registry)");
  EXPECT_EQ(SUSPICIOUS_PATTERNS_REF[kScriptTagRow].pattern, "<script[^>]*>.*?</script>");
}

// Matching rules of single rows: literal backslashes, caseless classes, escaped dots, Unicode
// white space and case folding, '.' across line breaks.
TEST(SearchRow, MatchingRules) {
  struct Case {
    std::size_t row;  // zero-based
    std::string text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {6, "a = \"\\x4f\"", true},
      {6, "a = \"\\X4F\"", true},
      {6, "a = \"x4f\"", false},
      {6, "a = \"\\x4g\"", false},
      {16, "HKLM\\Registry\\Machine", true},
      {16, "registry", false},
      {7, "%2F", true},
      {7, "%2g", false},
      {3, "exec\t\r\n(", true},
      {3, "exec\xE3\x80\x80(", true},  // U+3000 ideographic space
      {3, "execute(", false},
      {13, "wscript.shell", true},
      {13, "WScriptXShell", false},
      {2, "SYSTEM ( $cmd", true},
      {18,
       "disabletas\xE2\x84\xAA"
       "mgr",
       true},  // U+212A Kelvin sign folds to k
      {kScriptTagRow, "<SCRIPT>\r\nx\r\n</script>", true},
      {kScriptTagRow, "<script>x</script >", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search_row(c.row, c.text), c.matches ? SearchResult::kMatch : SearchResult::kNoMatch)
        << "row " << c.row + 1 << ": " << c.text;
  }
}

TEST(DecodeUtf8DroppingInvalid, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ascii", "plain text", "plain text"},
      {"nul_kept", "a\0b"s, "a\0b"s},
      {"bom_kept", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"cjk_kept", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"invalid_between_cjk", "\xE4\xB8\xAD\xFF\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"ff_between_ascii",
       "a\xFF"
       "b",
       "ab"},
      {"fe_ff", "\xFE\xFF", ""},
      {"lone_continuations",
       "\x80"
       "a\xBF",
       "a"},
      {"overlong_c0", "\xC0\xAF", ""},
      {"overlong_c1", "\xC1\xBF", ""},
      {"overlong_three_byte", "\xE0\x80\xAF", ""},
      {"overlong_three_byte_high",
       "\xE0\x9F\xBF"
       "A",
       "A"},
      {"overlong_four_byte",
       "\xF0\x8F\xBF\xBF"
       "A",
       "A"},
      {"surrogate_low", "\xED\xA0\x80", ""},
      {"surrogate_high",
       "\xED\xBF\xBF"
       "A",
       "A"},
      {"last_before_surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"above_max", "\xF4\x90\x80\x80", ""},
      {"max_code_point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"f5_lead", "\xF5\x80\x80\x80", ""},
      {"five_byte_form", "\xF8\x88\x80\x80\x80", ""},
      // A cut-short sequence drops only its own bytes; the next character survives.
      {"truncated_three_byte",
       "\xE2\x82"
       "A",
       "A"},
      {"truncated_four_byte",
       "\xF0\x9F\x98"
       "x",
       "x"},
      {"truncated_before_valid", "\xE2\x80\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"lead_before_valid", "\xC2\xC3\xA9", "\xC3\xA9"},
      {"truncated_at_end", "abc\xE4\xB8", "abc"},
      {"lone_lead_at_end", "\xC2", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_dropping_invalid(c.bytes), c.expected) << c.name;
  }
}

TEST(DecodeUtf8DroppingInvalid, RandomBytesGiveValidText) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> length(0, 64);
  // Bias towards the bytes around the boundaries of the valid ranges.
  const std::string alphabet =
      "a\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xFF";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string bytes;
    for (int n = length(rng); n > 0; --n) bytes += alphabet[pick(rng)];
    const std::string decoded = decode_utf8_dropping_invalid(bytes);
    ASSERT_EQ(heuristics_internal::valid_utf8_prefix_length(decoded), decoded.size());
    ASSERT_EQ(decode_utf8_dropping_invalid(decoded), decoded);
  }
}

// The embedded-script row is searched by a linear method; it must agree with the plain regex.
TEST(ScriptTagRow, AgreesWithPlainRegex) {
  std::vector<std::string> texts = {
      "",
      "<script>",
      "</script>",
      "<script></script>",
      "</script><script>",
      "<script</script>",  // the opening runs to the closer's '>'
      "<script<script>></script>",
      "<script a='>'></script>",
      "<scrip></script>",
      "<script>\n\n</SCRIPT>",
      "<sCrIpT>x</ScRiPt>",
      "<\xC5\xBF"
      "cript>x</script>",  // U+017F long s folds to s
      "<script>x</\xC5\xBF"
      "cript>",
      "<script>>></script>",
      "<script x<script y>z</script>",
      "a<script>b</script",
      "<script>x</scrip t>",
      "<script\xE2\x80\xA8>x</script>",
      "<script>\0</script>"s,
      "<script><script></script>",
      "</script><script></script>",
      "<script></script></script>",
  };
  std::mt19937 rng(2024);
  const std::vector<std::string> tokens = {
      "<script", "<SCRIPT", ">", "</script>", "</Script>", "<", "/", "x", "\n", "</scrip", "t>"};
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += tokens[pick(rng)];
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    const SearchResult plain = search_row_plain(kScriptTagRow, text);
    ASSERT_NE(plain, SearchResult::kError) << text;
    ASSERT_EQ(search_row(kScriptTagRow, text), plain) << text;
  }
}

std::string repeat_to(std::string_view unit, std::size_t size, std::string_view tail = {}) {
  std::string text;
  text.reserve(size);
  while (text.size() + unit.size() + tail.size() <= size) text += unit;
  text += tail;
  return text;
}

// Subjects on which a plain search of the row is quadratic or runs into the match limit.
TEST(ScriptTagRow, HostileMegabyteSubjects) {
  struct Case {
    const char* name;
    std::string text;
    SearchResult expected;
  };
  const std::vector<Case> cases = {
      {"openings_without_gt", repeat_to("<script", kReadLimit), SearchResult::kNoMatch},
      {"tags_without_closer", repeat_to("<script>", kReadLimit), SearchResult::kNoMatch},
      // The first opening runs to the closer's own '>', so nothing follows it.
      {"closer_inside_opening", repeat_to("<script", kReadLimit, "</script>"),
       SearchResult::kNoMatch},
      {"closer_at_end", repeat_to("<script", kReadLimit, "></script>"), SearchResult::kMatch},
      {"tags_closer_at_end", repeat_to("<script>", kReadLimit, "</script>"), SearchResult::kMatch},
  };
  for (const Case& c : cases) {
    ASSERT_LE(c.text.size(), kReadLimit);
    EXPECT_EQ(search_row(kScriptTagRow, c.text), c.expected) << c.name;
  }

  const std::string tail = " WScript.Shell cmd.exe </script>";
  EXPECT_EQ(analyze_script_bytes(repeat_to("<script>", kReadLimit, tail)),
            (Finding{"嵌入式脚本 + WScript对象 + 命令行执行", 10}));
}

// Texts whose matches depend on Unicode (case folds into ASCII letters, Unicode white space,
// non-ASCII characters inside the script tag, CJK text around the constructs) or on long runs.
const std::vector<std::string>& tricky_texts() {
  static const std::vector<std::string> texts = {
      "disabletas\xE2\x84\xAA"
      "mgr",  // U+212A Kelvin sign folds to k
      "Di\xC5\xBF"
      "ableRegEdit HKEY_LOCAL_MACHINE",  // U+017F long s folds to s
      "eval\xE3\x80\x80(\xC2\xA0"
      "base64_decode(",                                          // U+3000, U+00A0
      "exec\xC2\x85( onload\xE2\x80\xA8= onerror\xE1\x9A\x80=",  // U+0085, U+2028, U+1680
      "System\xE2\x80\x8A(\xE2\x80\xAF$x",                       // U+200A, U+202F
      "<script data-x=\"\xE4\xB8\xAD\xE6\x96\x87\">\n\xE6\xB3\xA8\n</SCRIPT>",
      "\xE6\xB3\xA8\xE9\x87\x8A powershell \xE6\xB3\xA8\xE9\x87\x8A cmd.EXE \\X4f %2F",
      "\xE2\x84\xAA\xC5\xBF shell_exec passthru javascript: Mutant",
      "<script language=" + std::string(150, 'P') + ">\nx\n</SCRIPT>",
      "exec" + std::string(300, ' ') + "( onload" + std::string(70, '\t') + "=",
  };
  return texts;
}

// Every row whose own search matches must survive the prefilter, or its weight would be lost.
TEST(Prefilter, NeverRulesOutAMatchingRow) {
  std::vector<std::string> texts = tricky_texts();
  for (const AnalyzeCase& c : analyze_cases())
    texts.push_back(decode_utf8_dropping_invalid(c.bytes));
  for (const std::string& text : texts) {
    const std::uint32_t candidates = prefilter_rows(text);
    for (std::size_t row = 0; row < SUSPICIOUS_PATTERNS_REF.size(); ++row) {
      if (search_row(row, text) == SearchResult::kMatch) {
        EXPECT_TRUE((candidates >> row) & 1u) << "row " << row + 1 << ": " << text;
      }
    }
  }
#if !defined(ARDYX_NO_PREFILTER)
  // And it does rule rows out: on plain text only the row it never takes ('%') remains.
  EXPECT_EQ(prefilter_rows("set total = total + item.count\r\n"), 1u << 7);
#endif
}

// The literal the prefilter looks for: one that every match contains, the longest such.
TEST(Prefilter, RequiredLiteralIsTheLongestRunEveryMatchContains) {
  const struct {
    std::string_view pattern;
    std::string_view literal;
  } cases[] = {
      {R"(eval\s*\(\s*base64_decode)", "base64_decode"},
      {R"(System\s*\(\s*\$)", "System"},
      {R"(\\x[0-9a-f]{2})", "\\x"},
      {"%[0-9a-f]{2}", "%"},
      {R"(<script[^>]*>.*?</script>)", "</script>"},
      {R"(WScript\.Shell)", "WScript.Shell"},
      {R"(\\registry)", "\\registry"},
      {"javascript:", "javascript:"},
      {"abcd*ef", "abc"},    // the d may be left out
      {"ab?cde{2}f", "cd"},  // so may b, and e is repeated
      {"a+bcd", "bcd"},      // a run after a repeated character starts anew
      {"x[]a-]yz", "yz"},    // ']' first in a class is a member
      {R"(ab\bcd)", "ab"},   // \b is an anchor, not a character
      {"cat|dog", ""},       // alternatives: nothing told
      {"(abc)+", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(heuristics_internal::required_literal(c.pattern), c.literal) << c.pattern;
  }
}

// The prefilter treats letters with ASCII case folding plus the two characters below; a PCRE2
// whose Unicode tables fold another character into ASCII would make it miss matches.
TEST(Prefilter, OnlyKelvinSignAndLongSFoldIntoAscii) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  const std::string pattern = R"(^[\x00-\x7f]$)";
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_DOTALL, &error,
                                   &offset, nullptr);
  ASSERT_NE(code, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  std::vector<char32_t> folding;
  for (char32_t cp = 0x80; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    std::string utf8;
    if (cp < 0x800) {
      utf8 = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 63))};
    } else if (cp < 0x10000) {
      utf8 = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 63)),
              static_cast<char>(0x80 | (cp & 63))};
    } else {
      utf8 = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 63)),
              static_cast<char>(0x80 | ((cp >> 6) & 63)), static_cast<char>(0x80 | (cp & 63))};
    }
    if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0, 0, data,
                    nullptr) >= 0) {
      folding.push_back(cp);
    }
  }
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  EXPECT_EQ(folding, (std::vector<char32_t>{0x017F, 0x212A}));
}

// Random texts built from the table's constructs, near misses, Unicode folds and invalid bytes:
// the prefiltered analysis gives exactly the findings of searching every row.
TEST(Prefilter, SameFindingsAsSearchingEveryRow) {
  const std::vector<std::string> pieces = {
      "eval(base64_decode(",
      "eval (",
      "base64_decode (",
      "System($",
      "system ( x",
      "exec(",
      "exe c(",
      "shell_exec",
      "passthru",
      "\\x4F",
      "\\xZZ",
      "%2f",
      "%g0",
      "<script a=1>",
      "</script>",
      "</scrip>",
      "onerror=",
      "onload =",
      "javascript:",
      "CreateObject",
      "WScript.Shell",
      "cmd.exe",
      "cmdXexe",
      "POWERSHELL",
      "\\registry",
      "HKEY_LOCAL_MACHINE",
      "DisableTaskMgr",
      "DisableRegEdit",
      "Mutant",
      "OpenProcess",
      "CreateRemoteThread",
      "VirtualAlloc",
      "WriteProcessMemory",
      "GetProcAddress",
      "LoadLibrary",
      "\xE2\x84\xAA",
      "\xC5\xBF",
      "\xE3\x80\x80",
      "\xFF",
      "\xE6\xB3\xA8",
      " ",
      "\n",
      "x",
      "Ta",
      "Di",
      "able",
      "Dis",
      "(",
      "$",
      "=",
      ">",
      "<",
  };
  std::mt19937 random(2024);
  int findings = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 24);
    for (int j = 0; j < count; ++j) text += pieces[random() % pieces.size()];
    const std::optional<Finding> expected = analyze_every_row(text);
    findings += expected.has_value();
    ASSERT_EQ(analyze_script_bytes(text), expected) << text;
  }
  EXPECT_GT(findings, 100);  // the generator reaches the threshold often enough to matter
}

TEST(AnalyzeScriptBytes, ConcurrentCallsAgree) {
  const std::vector<AnalyzeCase>& cases = analyze_cases();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cases, &mismatches, t] {
      for (int round = 0; round < 200; ++round) {
        // Each thread walks the cases from a different start, so different rows run at once.
        for (std::size_t i = 0; i < cases.size(); ++i) {
          const AnalyzeCase& c = cases[(i + t) % cases.size()];
          if (analyze_script_bytes(c.bytes) != c.expected) ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace ardyx
