#include "platform/long_path.h"

#include <vector>

namespace ardyx::platform {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "\\?\", "\??\" and "\\.\": forms the system takes as they are; "//?/" and "//./" too, which
// it reads as device paths of their own.
bool is_device_form(std::string_view path) {
  if (path.size() < 4 || !is_separator(path[0]) || !is_separator(path[3])) return false;
  if (path[1] == '?' && path[2] == '?') return path[0] == '\\' && path[3] == '\\';
  return is_separator(path[1]) && (path[2] == '?' || path[2] == '.');
}

// The components of `rest` after a root, "." and ".." resolved; ".." at the root stays there.
std::string resolved(std::string_view root, std::string_view rest) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out(root);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  if (!parts.empty() && !rest.empty() && is_separator(rest.back())) out += '\\';
  return out;
}

}  // namespace

std::optional<std::string> long_path_form(std::string_view path) {
  if (is_device_form(path)) return std::string(path);
  if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_separator(path[2])) {
    std::string root = "\\\\?\\";
    root += path.substr(0, 2);
    root += '\\';
    return resolved(root, path.substr(3));
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // \\server\share: both named, or this is no network path.
    size_t server_end = 2;
    while (server_end < path.size() && !is_separator(path[server_end])) ++server_end;
    size_t share_start = server_end;
    while (share_start < path.size() && is_separator(path[share_start])) ++share_start;
    size_t share_end = share_start;
    while (share_end < path.size() && !is_separator(path[share_end])) ++share_end;
    if (server_end == 2 || share_end == share_start) return std::nullopt;
    const std::string_view server = path.substr(2, server_end - 2);
    const std::string_view share = path.substr(share_start, share_end - share_start);
    if (server == "." || server == ".." || share == "." || share == "..") return std::nullopt;
    std::string root = "\\\\?\\UNC\\";
    root += server;
    root += '\\';
    root += share;
    const std::string_view rest = path.substr(share_end);
    std::string out = resolved(root + '\\', rest);
    // The share itself: "\\?\UNC\server\share", with a separator only where one was given.
    if (out.size() == root.size() + 1 && (rest.empty() || !is_separator(rest.back()))) {
      out.pop_back();
    }
    return out;
  }
  return std::nullopt;
}

std::string ordinary_path_form(std::string_view path) {
  const bool long_form = path.starts_with("\\\\?\\") || path.starts_with("\\??\\");
  if (!long_form) return std::string(path);
  const std::string_view rest = path.substr(4);
  if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') &&
      (rest[1] == 'N' || rest[1] == 'n') && (rest[2] == 'C' || rest[2] == 'c') && rest[3] == '\\') {
    return "\\\\" + std::string(rest.substr(4));
  }
  // "\\?\C:" alone is the volume, not a folder: it has no ordinary form.
  if (rest.size() >= 3 && is_letter(rest[0]) && rest[1] == ':' && rest[2] == '\\') {
    return std::string(rest);
  }
  return std::string(path);
}

}  // namespace ardyx::platform
