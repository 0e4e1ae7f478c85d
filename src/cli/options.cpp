/*
 * Turns the argument list into an Options value in one pass from left to right, and holds the help
 * text. parse_options sorts each argument into path or option, splits off a value joined by "=",
 * then matches the name; two local lambdas settle whether a value must or must not be there. The
 * first bad argument ends the pass with the reason in `error`.
 */
#include "cli/options.h"

#include <charconv>
#include <string_view>

namespace ardyx::cli {

namespace {

bool parse_threads(std::string_view text, std::size_t& out) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so the end is checked too: "8x"
  // parses as 8 but stops before the "x". Empty text, a sign or a number too large for size_t sets
  // ec.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // Zero is refused because Options::threads uses 0 for the scanner's default.
  if (value < 1 || value > kMaxThreads) return false;
  out = value;
  return true;
}

}  // namespace

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string& error) {
  Options options;
  bool only_paths = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (only_paths || arg.empty() || arg[0] != '-' || arg == "-") {
      options.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_paths = true;
      continue;
    }
    // "--name=value" or "--name value" for the options that take a value.
    std::string name = arg;
    std::optional<std::string> value;
    // The first "=" splits, so "--signatures=a=b" has the value "a=b"; "-h=1" is not split and
    // ends as unknown.
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const auto take_value = [&]() -> bool {
      if (value) return true;
      if (i + 1 >= args.size()) {
        error = "选项 " + name + " 需要一个值";
        return false;
      }
      // Advances the loop's own index so that the value is not read again as an argument. It is
      // taken whatever it looks like: "--threads --json" fails on the value "--json".
      value = args[++i];
      return true;
    };
    const auto no_value = [&]() -> bool {
      // An empty value still counts as one, so "--json=" is refused.
      if (!value) return true;
      error = "选项 " + name + " 不带值";
      return false;
    };
    if (name == "--json") {
      if (!no_value()) return std::nullopt;
      options.json = true;
    } else if (name == "--quarantine") {
      if (!no_value()) return std::nullopt;
      options.quarantine = true;
    } else if (name == "--no-cache") {
      if (!no_value()) return std::nullopt;
      options.no_cache = true;
    } else if (name == "--quiet") {
      if (!no_value()) return std::nullopt;
      options.quiet = true;
    } else if (name == "--help" || name == "-h") {
      if (!no_value()) return std::nullopt;
      options.help = true;
    } else if (name == "--version") {
      if (!no_value()) return std::nullopt;
      options.version = true;
    } else if (name == "--threads") {
      if (!take_value()) return std::nullopt;
      if (!parse_threads(*value, options.threads)) {
        error = "--threads 的值须为 1 到 " + std::to_string(kMaxThreads) + " 之间的整数: " + *value;
        return std::nullopt;
      }
    } else if (name == "--signatures") {
      if (!take_value()) return std::nullopt;
      if (value->empty()) {
        error = "--signatures 需要一个文件夹";
        return std::nullopt;
      }
      options.signature_dirs.push_back(*value);
    } else {
      error = "未知选项: " + arg;
      return std::nullopt;
    }
  }
  return options;
}

// The thread limit is spelled out in this text; change it together with kMaxThreads.
std::string usage_text() {
  return "用法: ardyx-scan [选项] 路径...\n"
         "用Ardyx安全卫士的检测引擎扫描文件和文件夹（文件夹含子文件夹）。\n"
         "\n"
         "选项:\n"
         "  --json            每个发现、每个未完全扫描的文件和最后的汇总各输出一行 JSON\n"
         "  --quarantine      把发现的文件移入隔离区\n"
         "  --signatures DIR  使用 DIR 中的签名文件和 YARA 规则，代替签名文件夹（可多次给出）\n"
         "  --threads N       用 N 个线程扫描（1 到 256）\n"
         "  --no-cache        不读也不写干净文件缓存和重扫索引\n"
         "  --quiet           不输出汇总和提示，只输出发现和错误\n"
         "  --version         显示版本\n"
         "  --help            显示本帮助\n"
         "  --                其后的参数都是路径\n"
         "\n"
         "退出状态: 0 未发现威胁；1 发现威胁；2 "
         "出错（路径不存在、选项有误、签名文件无法使用等）；\n"
         "3 扫描完成，但有文件无法读取或未完全扫描。\n";
}

}  // namespace ardyx::cli
