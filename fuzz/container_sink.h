// The sink the container readers' fuzz targets hand members to: it reads every member (within
// a budget that keeps one input's run short), and stops the process when a reader breaks its
// contract: a name that is not UTF-8, a member handed after kStop or after unreadable().
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "engine/container.h"

namespace ardyx::fuzzing {

class CheckingSink final : public MemberSink {
 public:
  Visit member(const MemberInfo& info, MemberStream& data) override {
    if (ended_ || !text::is_valid_utf8(info.name)) std::abort();
    unsigned char buffer[4096];
    for (;;) {
      if (total_ >= kBudget) break;
      const std::ptrdiff_t got = data.read(buffer, sizeof buffer);
      if (got < 0) break;
      if (got == 0) break;
      if (static_cast<std::size_t>(got) > sizeof buffer) std::abort();
      total_ += static_cast<std::uint64_t>(got);
    }
    // Every third member ends the walk, so that the stop path is taken too.
    if (++members_ % 3 == 0 && stop_early_) {
      ended_ = true;
      return Visit::kStop;
    }
    return Visit::kContinue;
  }
  void unreadable(std::string_view why) override {
    if (ended_ || !text::is_valid_utf8(why)) std::abort();
    ended_ = true;
  }
  bool should_stop() const override { return total_ >= kBudget || members_ >= 10000; }

  bool stop_early_ = false;

 private:
  static constexpr std::uint64_t kBudget = std::uint64_t{64} << 20;
  std::uint64_t total_ = 0;
  std::uint64_t members_ = 0;
  bool ended_ = false;
};

}  // namespace ardyx::fuzzing
