// The rule files' compilation, one scanner per thread over the shared rules, and the content step.
#include "engine/yara_rules.h"

#include <yara.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "engine/error_text.h"
#include "engine/posixpath.h"
#include "engine/settings.h"
#include "engine/winpath.h"
#include "platform/dir_list.h"
#include "platform/file_read.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sha.h"

namespace ardyx {
namespace {

// The library's global state (its module table, its thread storage), set up once for the whole
// process and never torn down: rule sets come and go while the program runs.
bool library_ready() noexcept {
  static const bool ready = yr_initialize() == ERROR_SUCCESS;
  return ready;
}

std::atomic<std::uint64_t> next_generation{1};

bool is_rule_file_name(std::string_view name) {
  const std::optional<std::string_view> ext = hostpath::extension(name);
  if (!ext) return false;
  const std::string lowered = winpath::lower(*ext);
  return lowered == ".yar" || lowered == ".yara";
}

// What the compiler said about one file.
struct CompileErrors {
  std::vector<SourceProblem> errors;
};

void on_compile_message(int level, const char* /*file_name*/, int line, const YR_RULE* /*rule*/,
                        const char* message, void* user_data) {
  if (level != YARA_ERROR_LEVEL_ERROR) return;  // warnings do not refuse a file
  auto* errors = static_cast<CompileErrors*>(user_data);
  try {
    errors->errors.push_back(
        SourceProblem{line > 0 ? static_cast<std::size_t>(line) : 0, message ? message : ""});
  } catch (...) {
    // No memory for the text: the file is refused all the same, by the error count.
  }
}

struct CompilerDeleter {
  void operator()(YR_COMPILER* compiler) const { yr_compiler_destroy(compiler); }
};
using Compiler = std::unique_ptr<YR_COMPILER, CompilerDeleter>;

Compiler new_compiler(CompileErrors& errors) {
  YR_COMPILER* compiler = nullptr;
  if (yr_compiler_create(&compiler) != ERROR_SUCCESS) return nullptr;
  yr_compiler_set_callback(compiler, on_compile_message, &errors);
  // A rule file stands alone: an include would be read relative to the working directory.
  yr_compiler_set_include_callback(compiler, nullptr, nullptr, nullptr);
  return Compiler(compiler);
}

// Each file's rules go into a namespace of their own, named after the file's place in the list.
std::string namespace_of(std::size_t index) { return "file" + std::to_string(index); }

std::size_t count_rules(YR_RULES* rules) {
  std::size_t count = 0;
  const YR_RULE* rule = nullptr;
  yr_rules_foreach(rules, rule) { ++count; }
  return count;
}

std::string first_error_text(const std::vector<SourceProblem>& errors) {
  if (errors.empty()) return "规则文件无法编译";
  const SourceProblem& first = errors.front();
  if (first.line == 0) return "规则文件无法编译: " + first.message;
  return "规则文件无法编译: 第 " + std::to_string(first.line) + " 行: " + first.message;
}

// Checks one file alone: its rule count, or the reason it is refused.
bool check_alone(const YaraRules::RuleText& text, std::size_t index, SourceFile& file) {
  if (text.text.find('\0') != std::string::npos) {
    file.refused = "规则文件含有空字节，不是文本";
    return false;
  }
  CompileErrors errors;
  Compiler compiler = new_compiler(errors);
  if (!compiler) {
    file.refused = "规则编译器无法创建";
    return false;
  }
  const int failed =
      yr_compiler_add_string(compiler.get(), text.text.c_str(), namespace_of(index).c_str());
  if (failed > 0) {
    file.problems = std::move(errors.errors);
    file.refused = first_error_text(file.problems);
    return false;
  }
  YR_RULES* rules = nullptr;
  if (yr_compiler_get_rules(compiler.get(), &rules) != ERROR_SUCCESS) {
    file.refused = "规则文件无法编译";
    return false;
  }
  file.entries = count_rules(rules);
  yr_rules_destroy(rules);
  return true;
}

// The description meta of a rule, when it has one that is text.
std::string description_of(const YR_RULE* rule) {
  const YR_META* meta = nullptr;
  yr_rule_metas_foreach(rule, meta) {
    if (meta->type == META_TYPE_STRING && meta->identifier != nullptr && meta->string != nullptr &&
        std::strcmp(meta->identifier, "description") == 0) {
      return meta->string;
    }
  }
  return {};
}

// What one scan's callback gathers.
struct ScanState {
  const std::atomic<bool>* stop = nullptr;
  std::optional<YaraRules::Match> match;
  bool stopped = false;
  bool failed = false;  // no memory for the match's texts
};

int on_scan_message(YR_SCAN_CONTEXT* /*context*/, int message, void* message_data,
                    void* user_data) {
  auto* state = static_cast<ScanState*>(user_data);
  if (state->stop != nullptr && state->stop->load(std::memory_order_relaxed)) {
    state->stopped = true;
    return CALLBACK_ABORT;
  }
  if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
  const auto* rule = static_cast<const YR_RULE*>(message_data);
  try {
    state->match = YaraRules::Match{rule->identifier ? rule->identifier : "", description_of(rule)};
  } catch (...) {
    state->failed = true;
  }
  // The first rule that matches is the answer.
  return CALLBACK_ABORT;
}

// The file's bytes as one block, with the file's real size for `filesize`.
struct OneBlock {
  YR_MEMORY_BLOCK block{};
  std::uint64_t file_size = 0;
  bool given = false;
};

const uint8_t* fetch_block(YR_MEMORY_BLOCK* block) {
  return static_cast<const uint8_t*>(block->context);
}

YR_MEMORY_BLOCK* first_block(YR_MEMORY_BLOCK_ITERATOR* iterator) {
  auto* one = static_cast<OneBlock*>(iterator->context);
  one->given = true;
  return &one->block;
}

YR_MEMORY_BLOCK* next_block(YR_MEMORY_BLOCK_ITERATOR* /*iterator*/) { return nullptr; }

uint64_t block_file_size(YR_MEMORY_BLOCK_ITERATOR* iterator) {
  return static_cast<OneBlock*>(iterator->context)->file_size;
}

// This thread's scanners: the rule set's generation they were made for, and the scanner. A
// generation is never used twice, so an entry of a rule set that has gone (and taken its
// scanners with it) is never used again; a few entries let a thread go between the rule sets of
// a detector being replaced without making a scanner per file.
struct ThreadScanner {
  std::uint64_t generation = 0;
  YR_SCANNER* scanner = nullptr;
};
constexpr std::size_t kScannersPerThread = 4;
thread_local std::array<ThreadScanner, kScannersPerThread> thread_scanners{};
thread_local std::size_t thread_scanner_next = 0;

}  // namespace

YaraRules::YaraRules(YR_RULES* rules, std::size_t rule_count)
    : rules_(rules), rule_count_(rule_count), generation_(next_generation.fetch_add(1)) {}

YaraRules::~YaraRules() {
  {
    MutexLock lock(scanners_mutex_);
    for (YR_SCANNER* scanner : scanners_) yr_scanner_destroy(scanner);
    scanners_.clear();
  }
  yr_rules_destroy(rules_);
}

bool YaraRules::is_rule_file(std::string_view name) { return is_rule_file_name(name); }

SourceFile YaraRules::check_file(const std::string& path) noexcept {
  SourceFile file;
  try {
    file.path = path;
    file.kind = SourceFile::Kind::kYara;
    std::string text;
    platform::Error error;
    if (!platform::read_file(path, text, &error)) {
      file.refused = "规则文件无法读取: " + error_text(error);
      return file;
    }
    Loaded compiled = compile({RuleText{path, std::move(text)}});
    if (!compiled.files.empty()) return std::move(compiled.files.front());
    file.refused = "规则文件中没有规则";
  } catch (...) {
    file.refused = "内存不足";
  }
  return file;
}

YaraRules::Loaded YaraRules::load(const std::vector<std::string>& folders) noexcept {
  Loaded loaded;
  try {
    std::vector<RuleText> texts;
    std::vector<std::size_t> order;  // per file found: index in texts, or npos
    std::vector<SourceFile> found;
    for (const std::string& folder : folders) {
      platform::DirReader dir(folder);
      std::vector<platform::DirEntry> entries;
      if (!dir.is_open() || !dir.read_all(entries)) continue;
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.name < b.name; });
      for (const platform::DirEntry& entry : entries) {
        if (!is_rule_file_name(entry.name)) continue;
        if (entry.type != platform::EntryType::kRegular) {
          const std::optional<platform::FileStatus> st = dir.status(entry.name, true);
          if (!st || st->type != platform::EntryType::kRegular) continue;
        }
        SourceFile file;
        file.path = platform::join(folder, entry.name);
        file.kind = SourceFile::Kind::kYara;
        std::string text;
        platform::Error error;
        if (!platform::read_file(file.path, text, &error)) {
          file.refused = "规则文件无法读取: " + error_text(error);
          found.push_back(std::move(file));
          order.push_back(static_cast<std::size_t>(-1));
          continue;
        }
        order.push_back(texts.size());
        texts.push_back(RuleText{file.path, std::move(text)});
        found.push_back(std::move(file));
      }
    }
    Loaded compiled = compile(texts);
    loaded.rules = std::move(compiled.rules);
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (order[i] == static_cast<std::size_t>(-1)) {
        loaded.files.push_back(std::move(found[i]));
      } else {
        loaded.files.push_back(std::move(compiled.files[order[i]]));
      }
    }
  } catch (...) {
    // No memory: what was gathered so far stands; the rules loaded stay usable.
  }
  return loaded;
}

YaraRules::Loaded YaraRules::compile(const std::vector<RuleText>& texts) noexcept {
  Loaded loaded;
  try {
    loaded.files.resize(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      loaded.files[i].path = texts[i].path;
      loaded.files[i].kind = SourceFile::Kind::kYara;
    }
    if (!library_ready()) {
      for (SourceFile& file : loaded.files) file.refused = "规则引擎无法启动";
      return loaded;
    }
    std::vector<std::size_t> good;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (check_alone(texts[i], i, loaded.files[i])) good.push_back(i);
    }
    // The good files together. Each compiled alone, and in a namespace of its own none can
    // clash with another; should one still fail here, it is refused and the rest compiled anew.
    while (!good.empty()) {
      CompileErrors errors;
      Compiler compiler = new_compiler(errors);
      if (!compiler) break;
      std::optional<std::size_t> bad;
      for (std::size_t i : good) {
        if (yr_compiler_add_string(compiler.get(), texts[i].text.c_str(), namespace_of(i).c_str()) >
            0) {
          bad = i;
          break;
        }
      }
      if (bad) {
        SourceFile& file = loaded.files[*bad];
        file.entries = 0;
        file.problems = std::move(errors.errors);
        file.refused = first_error_text(file.problems);
        good.erase(std::find(good.begin(), good.end(), *bad));
        continue;
      }
      YR_RULES* rules = nullptr;
      if (yr_compiler_get_rules(compiler.get(), &rules) != ERROR_SUCCESS) break;
      const std::size_t count = count_rules(rules);
      if (count == 0) {
        yr_rules_destroy(rules);
        break;
      }
      auto made = std::shared_ptr<YaraRules>(new YaraRules(rules, count));
      // What the clean records stand for: the texts of the files taken, in order.
      platform::Sha256 digest;
      for (std::size_t i : good) {
        digest.update(texts[i].path.data(), texts[i].path.size() + 1);
        digest.update(texts[i].text.data(), texts[i].text.size() + 1);
      }
      if (const std::optional<platform::Sha256Digest> d = digest.finish()) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (unsigned char byte : *d) {
          made->fingerprint_ += kHex[byte >> 4];
          made->fingerprint_ += kHex[byte & 15];
        }
      }
      loaded.rules = std::move(made);
      break;
    }
  } catch (...) {
    // No memory: no rules from this load.
  }
  return loaded;
}

YR_SCANNER* YaraRules::_scanner() const noexcept {
  for (const ThreadScanner& entry : thread_scanners) {
    if (entry.generation == generation_) return entry.scanner;
  }
  YR_SCANNER* scanner = nullptr;
  if (yr_scanner_create(rules_, &scanner) != ERROR_SUCCESS) return nullptr;
  try {
    MutexLock lock(scanners_mutex_);
    scanners_.push_back(scanner);
  } catch (...) {
    yr_scanner_destroy(scanner);
    return nullptr;
  }
  yr_scanner_set_timeout(scanner, kYaraTimeoutSeconds);
  ThreadScanner& slot = thread_scanners[thread_scanner_next];
  thread_scanner_next = (thread_scanner_next + 1) % kScannersPerThread;
  // A slot taken from a rule set still in use leaves its scanner with that set, which destroys it.
  slot = ThreadScanner{generation_, scanner};
  return scanner;
}

YaraRules::Outcome YaraRules::scan(std::string_view bytes, std::uint64_t file_size,
                                   const std::atomic<bool>* stop) const noexcept {
  Outcome outcome;
  if (stop != nullptr && stop->load(std::memory_order_relaxed)) return outcome;
  YR_SCANNER* scanner = _scanner();
  if (scanner == nullptr) return outcome;
  ScanState state;
  state.stop = stop;
  yr_scanner_set_callback(scanner, on_scan_message, &state);
  OneBlock one;
  one.block.size = bytes.size();
  one.block.base = 0;
  static const char kNothing = 0;
  one.block.context = const_cast<char*>(bytes.empty() ? &kNothing : bytes.data());
  one.block.fetch_data = fetch_block;
  one.file_size = file_size;
  YR_MEMORY_BLOCK_ITERATOR iterator{};
  iterator.context = &one;
  iterator.first = first_block;
  iterator.next = next_block;
  iterator.file_size = block_file_size;
  iterator.last_error = ERROR_SUCCESS;
  const int result = yr_scanner_scan_mem_blocks(scanner, &iterator);
  yr_scanner_set_callback(scanner, nullptr, nullptr);
  if (state.failed) return outcome;
  if (state.match) {
    outcome.match = std::move(state.match);
    outcome.complete = true;
    return outcome;
  }
  outcome.complete = result == ERROR_SUCCESS && !state.stopped && bytes.size() == file_size;
  return outcome;
}

bool YaraStep::wants_head(std::string_view /*name*/, std::uint64_t size) const {
  // A file that fits the head is read whole by the scan's one read.
  return size <= kHeuristicReadLimit;
}

bool YaraStep::reads_itself(std::string_view /*name*/, std::uint64_t size) const {
  return size > kHeuristicReadLimit;
}

std::optional<Detection> YaraStep::examine(const FileView& file) const noexcept {
  return assess(file).found;
}

DetectionStep::Outcome YaraStep::assess(const FileView& file) const noexcept {
  Outcome outcome;
  outcome.complete = false;
  YaraRules::Outcome scanned;
  if (file.content) {
    scanned = rules_->scan(*file.content, file.size, file.stop);
  } else if (file.walk != nullptr) {
    // A member of a container has no file of its own to read again: the first bytes that its
    // container's step holds are scanned, and the member counts as not seen in full.
    if (file.head) rules_->scan(*file.head, file.size, file.stop).match.swap(scanned.match);
    scanned.complete = false;
  } else {
    // Read again: the first kYaraMaxScanBytes bytes, in pieces, the stop looked at between them.
    try {
      platform::ScanReader reader{std::string(file.path), true};
      if (!reader.is_open()) return outcome;
      const std::uint64_t size = reader.size();
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(size, kYaraMaxScanBytes));
      // A buffer of this file's own: one kept per thread would stay with the thread (a pool's
      // workers end with their scan, the monitor's thread does not), and the Windows runtime
      // does not reliably run the destructors of such buffers when a thread ends.
      platform::ReadBuffer buffer(std::max<std::size_t>(want, 1));
      buffer.prepare(0, want);
      constexpr std::size_t kPiece = 1024 * 1024;
      std::size_t got = 0;
      while (got < want) {
        if (file.stop != nullptr && file.stop->load(std::memory_order_relaxed)) return outcome;
        const std::ptrdiff_t n =
            reader.read_full(buffer.data() + got, std::min(kPiece, want - got));
        if (n < 0) return outcome;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), got);
      scanned = rules_->scan(bytes, size, file.stop);
    } catch (...) {
      return outcome;  // no memory for the path or the buffer
    }
  }
  outcome.complete = scanned.complete;
  if (scanned.match) {
    try {
      std::string type = scanned.match->rule;
      if (!scanned.match->description.empty()) type += " (" + scanned.match->description + ")";
      outcome.found = Detection{std::move(type), 10, "yara"};
    } catch (...) {
      outcome.complete = false;
    }
  }
  return outcome;
}

}  // namespace ardyx
