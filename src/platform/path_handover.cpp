// The hand-over message, the same on every system.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/path_handover.h"

namespace ardyx::platform {
namespace {

constexpr std::string_view kMagic = "ARDYXP1\n";

void put_u32(std::string& out, std::uint32_t n) {
  // Lowest byte first on any machine: 258 (0x102) goes out as 02 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}

// The 32-bit little-endian number at `at`; the caller has checked that four bytes are there.
std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) {
    // Without the cast, a byte of 0x80 or more would sign-extend where char is signed and
    // overwrite the higher bytes already gathered.
    n = (n << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return n;
}

bool acceptable_path(std::string_view path) {
  return !path.empty() && path.size() <= kHandoverMaxPathBytes &&
         path.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> encode_paths(const std::vector<std::string>& paths) {
  if (paths.size() > kHandoverMaxPaths) return std::nullopt;
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(paths.size()));
  for (const std::string& path : paths) {
    if (!acceptable_path(path)) return std::nullopt;
    put_u32(out, static_cast<std::uint32_t>(path.size()));
    out += path;
    // The count and length limits alone would let 4096 paths of 32 KiB through, 128 MiB in all, so
    // the total is checked as it grows.
    if (out.size() > kHandoverMaxBytes) return std::nullopt;
  }
  return out;
}

DecodedPaths decode_paths(std::string_view bytes) {
  DecodedPaths result;
  const auto invalid = [] {
    DecodedPaths bad;
    bad.state = DecodedPaths::State::kInvalid;
    return bad;
  };
  // The header is checked as far as it has come, so a stranger's bytes are refused at once.
  const std::size_t head = std::min(bytes.size(), kMagic.size());
  // "ARD" passes as a possible start and ends as incomplete below; "GET" is refused at once.
  if (bytes.substr(0, head) != kMagic.substr(0, head)) return invalid();
  std::size_t at = kMagic.size();
  if (bytes.size() < at + 4) return result;
  const std::uint32_t count = get_u32(bytes, at);
  at += 4;
  // Checked before the reserve, so the sender's number cannot ask for room for more than 4096
  // strings.
  if (count > kHandoverMaxPaths) return invalid();
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() < at + 4) return result;
    const std::uint32_t length = get_u32(bytes, at);
    at += 4;
    // Judged from the length alone, so an oversized path is refused without waiting for its bytes.
    // The length's own limit comes first and keeps the sum small.
    if (length == 0 || length > kHandoverMaxPathBytes || at + length > kHandoverMaxBytes) {
      return invalid();
    }
    // The paths read so far are dropped; a call with more bytes must pass the message from its
    // start again.
    if (bytes.size() < at + length) return result;
    std::string_view path = bytes.substr(at, length);
    if (!acceptable_path(path)) return invalid();
    paths.emplace_back(path);
    at += length;
  }
  result.state = DecodedPaths::State::kComplete;
  result.paths = std::move(paths);
  // Bytes after the message are not counted: one path of 4 bytes gives 8 + 4 + 4 + 4 = 20.
  result.size = at;
  return result;
}

}  // namespace ardyx::platform
