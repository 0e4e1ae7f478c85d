#include "engine/heuristics.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#if !defined(ARDYX_NO_PREFILTER)
#include <hs.h>
#endif
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/thread_annotations.h"
#include "engine/heuristics_internal.h"

namespace ardyx {

namespace {

constexpr std::array<PatternRow, 27> kRows = {{
    {R"(eval\s*\(\s*base64_decode)", 3, "可疑代码混淆"},
    {R"(base64_decode\s*\()", 1, "Base64编码"},
    {R"(System\s*\(\s*\$)", 3, "系统命令注入"},
    {R"(exec\s*\()", 2, "命令执行"},
    {R"(shell_exec)", 3, "Shell执行"},
    {R"(passthru)", 2, "程序执行"},
    {R"(\\x[0-9a-f]{2})", 1, "十六进制编码"},
    {R"(%[0-9a-f]{2})", 1, "URL编码"},
    {R"(<script[^>]*>.*?</script>)", 2, "嵌入式脚本"},
    {R"(onerror\s*=)", 1, "事件触发器"},
    {R"(onload\s*=)", 1, "事件触发器"},
    {R"(javascript:)", 1, "JavaScript协议"},
    {R"(CreateObject)", 1, "ActiveX对象"},
    {R"(WScript\.Shell)", 3, "WScript对象"},
    {R"(cmd\.exe)", 2, "命令行执行"},
    {R"(powershell)", 2, "PowerShell执行"},
    {R"(\\registry)", 1, "注册表操作"},
    {R"(HKEY_LOCAL_MACHINE)", 1, "系统注册表"},
    {R"(DisableTaskMgr)", 2, "禁用任务管理器"},
    {R"(DisableRegEdit)", 2, "禁用注册表"},
    {R"(Mutant)", 1, "互斥体创建"},
    {R"(OpenProcess)", 1, "进程操作"},
    {R"(CreateRemoteThread)", 3, "远程线程"},
    {R"(VirtualAlloc)", 1, "内存操作"},
    {R"(WriteProcessMemory)", 2, "进程内存写入"},
    {R"(GetProcAddress)", 1, "API函数调用"},
    {R"(LoadLibrary)", 1, "动态加载"},
}};

}  // namespace

const std::array<PatternRow, 27> SUSPICIOUS_PATTERNS_REF = kRows;

namespace {

using heuristics_internal::SearchResult;

constexpr int kSeverityBase = 5;
constexpr int kMaxSeverity = 10;
constexpr int kListedDescriptions = 3;

// Caseless with Unicode case folding (also inside classes), '.' matching line breaks, and \s
// matching Unicode white space.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_DOTALL;

// JIT matching of these patterns needs little stack; a private growable stack per thread keeps a
// deep match from failing on the small default machine stack.
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 1024 * 1024;

// A row of the form "<opening>.*?<closer>" whose opening ends at a unique point: it is made of a
// literal lead and a run that cannot cross a character ('>') which then ends it. Searched as one
// pattern, every occurrence of the lead starts a lazy scan to the end of the text, which is
// quadratic when the lead recurs and no closer follows. Instead (all three pieces compiled with
// the same options, so case folding is the same):
//   - the first match of the opening, if any, starts at the first occurrence of the lead, since
//     every later lead would need the same character after it;
//   - its end is the earliest end of any opening, because an opening ends at the first '>' after
//     its lead;
//   - so the row matches exactly when the closer occurs at or after that end.
// Each piece is one linear search.
struct LazySpanRow {
  std::size_t row;
  std::string_view lead;
  std::string_view opening;
  std::string_view closer;
};

constexpr LazySpanRow kScriptTag = {heuristics_internal::kScriptTagRow, "<script", "<script[^>]*>",
                                    "</script>"};

constexpr bool is_split_of(std::string_view pattern, const LazySpanRow& split) {
  constexpr std::string_view kLazyAny = ".*?";
  return split.opening.starts_with(split.lead) && pattern.starts_with(split.opening) &&
         pattern.substr(split.opening.size()).starts_with(kLazyAny) &&
         pattern.substr(split.opening.size() + kLazyAny.size()) == split.closer;
}
static_assert(is_split_of(kRows[kScriptTag.row].pattern, kScriptTag));

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

CodePtr compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                             kCompileOptions, &error, &error_offset, nullptr));
  if (code) {
    // Where JIT is unavailable or fails, pcre2_match runs the interpreter on the same code.
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  }
  return code;
}

// Threading: built once on first use (thread-safe static), read-only afterwards.
class CompiledTable {
 public:
  // Null when any pattern failed to compile; the analysis then has no result.
  static const CompiledTable* get() {
    static const CompiledTable table;
    return table.complete_ ? &table : nullptr;
  }

  const pcre2_code* row(std::size_t index) const { return rows_[index].get(); }
  const pcre2_code* tag_lead() const { return tag_lead_.get(); }
  const pcre2_code* tag_opening() const { return tag_opening_.get(); }
  const pcre2_code* tag_closer() const { return tag_closer_.get(); }

 private:
  CompiledTable() {
    complete_ = true;
    for (std::size_t i = 0; i < kRows.size(); ++i) {
      rows_[i] = compile(kRows[i].pattern);
      complete_ = complete_ && rows_[i] != nullptr;
    }
    tag_lead_ = compile(kScriptTag.lead);
    tag_opening_ = compile(kScriptTag.opening);
    tag_closer_ = compile(kScriptTag.closer);
    complete_ = complete_ && tag_lead_ && tag_opening_ && tag_closer_;
  }

  std::array<CodePtr, kRows.size()> rows_;
  CodePtr tag_lead_;
  CodePtr tag_opening_;
  CodePtr tag_closer_;
  bool complete_ = false;
};

// The memory of one pcre2_match call: match data, a match context and its JIT stack.
//
// Threading: used by one thread at a time, through a ScratchLease.
class MatchScratch {
 public:
  MatchScratch()
      : data_(pcre2_match_data_create(1, nullptr)),
        context_(pcre2_match_context_create(nullptr)),
        jit_stack_(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
    if (context_ != nullptr && jit_stack_ != nullptr) {
      pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
    }
  }
  ~MatchScratch() {
    pcre2_jit_stack_free(jit_stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(data_);
  }
  MatchScratch(const MatchScratch&) = delete;
  MatchScratch& operator=(const MatchScratch&) = delete;

  bool ok() const { return data_ != nullptr && context_ != nullptr; }
  pcre2_match_data* data() const { return data_; }
  pcre2_match_context* context() const { return context_; }

 private:
  pcre2_match_data* data_;
  pcre2_match_context* context_;
  pcre2_jit_stack* jit_stack_;
};

// The scratches not in use. A match takes one and gives it back, so there are never more than
// the most matches that ran at once, and nothing depends on a thread's own storage at its end
// (a thread_local with a destructor ran on freed storage where threads end in some C runtimes).
//
// Threading: any thread; the list is guarded by its mutex. Never destroyed, so that a thread
// still matching while the process ends finds it whole.
class ScratchPool {
 public:
  static ScratchPool& get() {
    static ScratchPool* const pool = new ScratchPool;
    return *pool;
  }

  std::unique_ptr<MatchScratch> take() {
    {
      MutexLock lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<MatchScratch> scratch = std::move(free_.back());
        free_.pop_back();
        return scratch;
      }
    }
    return std::make_unique<MatchScratch>();
  }

  void give(std::unique_ptr<MatchScratch> scratch) {
    MutexLock lock(mutex_);
    free_.push_back(std::move(scratch));
  }

 private:
  Mutex mutex_;
  std::vector<std::unique_ptr<MatchScratch>> free_ GUARDED_BY(mutex_);
};

// One scratch for the length of one match.
class ScratchLease {
 public:
  ScratchLease() : scratch_(ScratchPool::get().take()) {}
  ~ScratchLease() {
    if (scratch_ != nullptr && scratch_->ok()) ScratchPool::get().give(std::move(scratch_));
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  const MatchScratch& operator*() const { return *scratch_; }

 private:
  std::unique_ptr<MatchScratch> scratch_;
};

struct Match {
  SearchResult result = SearchResult::kError;
  PCRE2_SIZE start = 0;
  PCRE2_SIZE end = 0;
};

// One pcre2_match call on valid UTF-8 text from `offset` (a character boundary).
Match run(const MatchScratch& scratch, const pcre2_code* code, std::string_view text,
          PCRE2_SIZE offset, std::uint32_t options = 0) {
  if (!scratch.ok()) return {};
  // An empty view may carry a null pointer, which pcre2_match rejects.
  const char* subject = text.data() != nullptr ? text.data() : "";
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), offset,
                             options | PCRE2_NO_UTF_CHECK, scratch.data(), scratch.context());
  if (rc == PCRE2_ERROR_NOMATCH) return {SearchResult::kNoMatch};
  if (rc < 0) return {};
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.data());
  return {SearchResult::kMatch, ovector[0], ovector[1]};
}

SearchResult search_script_tag(const CompiledTable& table, const MatchScratch& scratch,
                               std::string_view text) {
  const Match lead = run(scratch, table.tag_lead(), text, 0);
  if (lead.result != SearchResult::kMatch) return lead.result;
  // Anchored at the first lead: one attempt, linear in the length of the tag.
  const Match opening = run(scratch, table.tag_opening(), text, lead.start, PCRE2_ANCHORED);
  if (opening.result != SearchResult::kMatch) return opening.result;
  return run(scratch, table.tag_closer(), text, opening.end).result;
}

// Searches one row as the analysis does, with a scratch the caller holds: an analysis takes one
// for all of its rows, rather than one from the shared list per row.
SearchResult search_row_with(const MatchScratch& scratch, std::size_t row, std::string_view text) {
  const CompiledTable* table = CompiledTable::get();
  if (table == nullptr || row >= kRows.size()) return SearchResult::kError;
  if (row == kScriptTag.row) return search_script_tag(*table, scratch, text);
  return run(scratch, table->row(row), text, 0).result;
}

// One pass of a multi-pattern matcher over the text tells which rows can match at all; only
// those are then searched with their own pattern, in table order, so the findings are the same
// as searching every row. The matcher looks for one literal per row that every match of the row
// must contain (its longest run of plain characters, see required_literal), with ASCII case
// folding. The letters of the table fold to no other character except k to U+212A (Kelvin sign)
// and s to U+017F (long s), and no other character folds to the table's punctuation: a text
// holding either of those two has every row searched. A literal match only says that the row
// may match; its own search decides.
//
// Literals are matched in one pass at several gigabytes a second, over twice the speed of the
// rows' patterns rewritten for the same matcher, which mostly spent its time confirming the
// white-space runs and classes around the same literals. A row whose literal is shorter than two
// characters (the URL-escape row's '%') would fire on most texts and is always searched: its own
// search skips to the lead character at memory speed. So is a row for which no literal can be
// told (none in the table today).
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
constexpr std::string_view kLongS = "\xC5\xBF";
constexpr std::uint32_t kAllRows = (1u << kRows.size()) - 1;
static_assert(kRows.size() <= 32, "one bit per row");
constexpr std::size_t kShortestLiteral = 2;

}  // namespace

namespace heuristics_internal {

std::string required_literal(std::string_view pattern) {
  constexpr std::string_view kMeta = R"(\^$.|?*+()[]{})";
  std::string best;
  std::string run;
  const auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '|' || c == '(' || c == ')') return {};  // alternatives or groups: not told here
    char literal = 0;
    std::size_t next = i + 1;
    if (c == '\\') {
      if (i + 1 >= pattern.size()) return {};
      const auto e = static_cast<unsigned char>(pattern[i + 1]);
      next = i + 2;
      // An escaped letter or digit is a class, an anchor or a code (\s, \b, \x41): it ends
      // the run. Escaped punctuation stands for itself.
      if (std::isalnum(e) == 0 && e < 0x80) literal = static_cast<char>(e);
    } else if (c == '[') {
      // A class: skip to its closing bracket (one right after '[' or "[^" is a member).
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '^') ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;
      while (j < pattern.size() && pattern[j] != ']') j += pattern[j] == '\\' ? 2 : 1;
      if (j >= pattern.size()) return {};
      next = j + 1;
    } else if (kMeta.find(c) == std::string_view::npos && static_cast<unsigned char>(c) < 0x80) {
      literal = c;
    }
    const char after = next < pattern.size() ? pattern[next] : '\0';
    if (literal != 0 && after != '*' && after != '?' && after != '{') {
      run += literal;
      if (after == '+') end_run();
    } else {
      end_run();
    }
    i = next;
  }
  end_run();
  return best;
}

}  // namespace heuristics_internal

namespace {

#if !defined(ARDYX_NO_PREFILTER)
// Threading: built once on first use (thread-safe static), read-only afterwards.
class Prefilter {
 public:
  static const Prefilter& get() {
    static const Prefilter prefilter;
    return prefilter;
  }
  ~Prefilter() { hs_free_database(database_); }
  Prefilter(const Prefilter&) = delete;
  Prefilter& operator=(const Prefilter&) = delete;

  const hs_database_t* database() const { return database_; }
  // Rows searched whatever the matcher reports.
  std::uint32_t always() const { return always_; }

 private:
  Prefilter() {
    std::vector<std::string> literals;
    std::vector<unsigned> rows;
    for (unsigned i = 0; i < kRows.size(); ++i) {
      std::string literal = heuristics_internal::required_literal(kRows[i].pattern);
      if (literal.size() < kShortestLiteral) {
        always_ |= 1u << i;
        continue;
      }
      literals.push_back(std::move(literal));
      rows.push_back(i);
    }
    std::vector<const char*> expressions;
    std::vector<std::size_t> lengths;
    std::vector<unsigned> flags;
    for (const std::string& literal : literals) {
      expressions.push_back(literal.c_str());
      lengths.push_back(literal.size());
      flags.push_back(HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH);
    }
    hs_compile_error_t* error = nullptr;
    if (rows.empty() ||
        hs_compile_lit_multi(expressions.data(), flags.data(), rows.data(), lengths.data(),
                             static_cast<unsigned>(rows.size()), HS_MODE_BLOCK, nullptr, &database_,
                             &error) != HS_SUCCESS) {
      hs_free_compile_error(error);
      database_ = nullptr;
      always_ = kAllRows;
    }
  }

  hs_database_t* database_ = nullptr;
  std::uint32_t always_ = 0;
};

// Threading: one instance per thread (thread_local), never shared.
class PrefilterScratch {
 public:
  ~PrefilterScratch() { hs_free_scratch(scratch_); }

  // Null when it cannot be allocated.
  static hs_scratch_t* for_this_thread(const hs_database_t* database) {
    thread_local PrefilterScratch scratch;
    if (scratch.scratch_ == nullptr &&
        hs_alloc_scratch(database, &scratch.scratch_) != HS_SUCCESS) {
      scratch.scratch_ = nullptr;
    }
    return scratch.scratch_;
  }

 private:
  hs_scratch_t* scratch_ = nullptr;
};

int note_row(unsigned int row, unsigned long long /*from*/, unsigned long long /*to*/,
             unsigned int /*flags*/, void* context) {
  *static_cast<std::uint32_t*>(context) |= 1u << row;
  return 0;
}

std::uint32_t candidate_rows(std::string_view text, bool maybe_non_ascii) {
  const Prefilter& prefilter = Prefilter::get();
  if (prefilter.database() == nullptr || text.size() > UINT_MAX) return kAllRows;
  if (maybe_non_ascii && (text.find(kKelvinSign) != std::string_view::npos ||
                          text.find(kLongS) != std::string_view::npos)) {
    return kAllRows;
  }
  hs_scratch_t* scratch = PrefilterScratch::for_this_thread(prefilter.database());
  if (scratch == nullptr) return kAllRows;
  std::uint32_t rows = prefilter.always();
  const char* subject = text.data() != nullptr ? text.data() : "";
  if (hs_scan(prefilter.database(), subject, static_cast<unsigned int>(text.size()), 0, scratch,
              note_row, &rows) != HS_SUCCESS) {
    return kAllRows;
  }
  return rows;
}

void prepare_prefilter() { Prefilter::get(); }

#else

// Built without the multi-pattern matcher: every row is searched with its own pattern.
std::uint32_t candidate_rows(std::string_view, bool) { return kAllRows; }
void prepare_prefilter() {}

#endif

// Decodes `bytes`, whose first `valid_prefix` bytes are known to be valid. Dropping one byte at a
// time where no valid sequence starts gives the same text as dropping each maximal ill-formed
// subsequence: the extra bytes such a subsequence holds are continuation bytes, which can never
// start a valid sequence either.
std::string decode_after_prefix(std::string_view bytes, std::size_t valid_prefix) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  std::size_t run_length = valid_prefix;
  while (true) {
    out.append(bytes.data() + pos, run_length);
    pos += run_length;
    if (pos >= bytes.size()) break;
    ++pos;  // bytes[pos] starts no valid sequence
    run_length = heuristics_internal::valid_utf8_prefix_length(bytes.substr(pos));
  }
  return out;
}

}  // namespace

namespace heuristics_internal {

std::size_t valid_utf8_prefix_length(std::string_view bytes) {
  return valid_utf8_prefix(bytes, nullptr);
}

std::size_t valid_utf8_prefix(std::string_view bytes, bool* saw_non_ascii) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t pos = 0;
  bool non_ascii = false;
  while (pos < n) {
    // Scripts are mostly ASCII: skip 32 ASCII bytes at a time, then eight.
    if (n - pos >= 32) {
      std::uint64_t words[4];
      std::memcpy(words, p + pos, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
        pos += 32;
        continue;
      }
    }
    if (n - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    const std::size_t length = text::utf8_sequence_length(p + pos, n - pos);
    if (length == 0) break;
    non_ascii = non_ascii || length > 1;
    pos += length;
  }
  if (saw_non_ascii != nullptr) *saw_non_ascii = non_ascii;
  return pos;
}

std::uint32_t prefilter_rows(std::string_view text) { return candidate_rows(text, true); }

SearchResult search_row(std::size_t row, std::string_view text) {
  const ScratchLease lease;
  return search_row_with(*lease, row, text);
}

SearchResult search_row_plain(std::size_t row, std::string_view text) {
  const CompiledTable* table = CompiledTable::get();
  if (table == nullptr || row >= kRows.size()) return SearchResult::kError;
  const ScratchLease lease;
  return run(*lease, table->row(row), text, 0).result;
}

}  // namespace heuristics_internal

std::string decode_utf8_dropping_invalid(std::string_view bytes) {
  return decode_after_prefix(bytes, heuristics_internal::valid_utf8_prefix_length(bytes));
}

namespace {

// Scores the bytes against the table in order. With `prefiltered`, a row the prefilter rules out
// counts as no match without being searched.
std::optional<Finding> analyze(std::string_view bytes, bool prefiltered) {
  if (CompiledTable::get() == nullptr) return std::nullopt;

  // Most scripts are valid UTF-8 already; search them in place.
  std::string decoded;
  std::string_view text = bytes;
  bool non_ascii = false;
  const std::size_t valid_prefix = heuristics_internal::valid_utf8_prefix(bytes, &non_ascii);
  if (valid_prefix != bytes.size()) {
    decoded = decode_after_prefix(bytes, valid_prefix);
    text = decoded;
    non_ascii = true;  // not known without another pass
  }
  const std::uint32_t rows = prefiltered ? candidate_rows(text, non_ascii) : kAllRows;

  int score = 0;
  int listed = 0;
  std::string description;
  const ScratchLease lease;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (((rows >> i) & 1u) == 0) continue;
    const SearchResult result = search_row_with(*lease, i, text);
    if (result == SearchResult::kError) return std::nullopt;
    if (result == SearchResult::kNoMatch) continue;

    score += kRows[i].weight;
    if (listed < kListedDescriptions) {
      if (listed > 0) description += " + ";
      description += kRows[i].description;
      ++listed;
    }
    if (score >= HEURISTIC_THRESHOLD) {
      return Finding{std::move(description), std::min(kMaxSeverity, kSeverityBase + score)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Finding> heuristics_internal::analyze_every_row(std::string_view bytes) noexcept {
  try {
    return analyze(bytes, false);
  } catch (...) {
    return std::nullopt;
  }
}

void prepare_heuristics() noexcept {
  try {
    CompiledTable::get();
    prepare_prefilter();
    // A match scratch for each processor, so that the scan's analyses, no more of which run at
    // once than there are processors, find one ready: making one maps its matcher's stack, and
    // each mapping made while the scan's workers run holds up all of their page faults.
    const unsigned processors = std::clamp(std::thread::hardware_concurrency(), 1u, 64u);
    std::vector<std::unique_ptr<MatchScratch>> made;
    for (unsigned i = 0; i < processors; ++i) made.push_back(ScratchPool::get().take());
    for (std::unique_ptr<MatchScratch>& scratch : made) {
      if (scratch->ok()) ScratchPool::get().give(std::move(scratch));
    }
  } catch (...) {
    // Out of memory: the first analysis tries again.
  }
}

std::optional<Finding> analyze_script_bytes(std::string_view bytes) noexcept {
  try {
    return analyze(bytes, true);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ardyx
