// A MemberSink that keeps what a container reader hands it, for the readers' tests: a test
// double of the sink interface, standing for the container step, which budgets and judges.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/container.h"

namespace ardyx::testing {

struct RecordedMember {
  MemberInfo info;
  std::string content;  // what was read, up to the sink's limit
  bool failed = false;  // the stream answered -1
};

class RecordingSink : public MemberSink {
 public:
  // Bytes read from each member at most; the rest is left unread.
  std::size_t read_limit = std::size_t{64} << 20;
  // Read size per call, small enough to cross the readers' internal block edges.
  std::size_t block = 1000;
  // Members after which the sink answers kStop.
  std::optional<std::size_t> stop_after;
  // Members after which should_stop() says yes.
  std::optional<std::size_t> stop_requested_after;

  std::vector<RecordedMember> members;
  std::vector<std::string> unreadable_reasons;

  Visit member(const MemberInfo& info, MemberStream& data) override {
    RecordedMember m{info, {}, false};
    std::string buffer(block, '\0');
    while (m.content.size() < read_limit) {
      const std::size_t want = std::min(block, read_limit - m.content.size());
      const std::ptrdiff_t got = data.read(reinterpret_cast<unsigned char*>(buffer.data()), want);
      if (got < 0) {
        m.failed = true;
        break;
      }
      if (got == 0) break;
      m.content.append(buffer.data(), static_cast<std::size_t>(got));
    }
    members.push_back(std::move(m));
    if (stop_after && members.size() >= *stop_after) return Visit::kStop;
    return Visit::kContinue;
  }
  void unreadable(std::string_view why) override { unreadable_reasons.emplace_back(why); }
  bool should_stop() const override {
    return stop_requested_after && members.size() >= *stop_requested_after;
  }

  const RecordedMember* find(std::string_view name) const {
    for (const RecordedMember& m : members) {
      if (m.info.name == name) return &m;
    }
    return nullptr;
  }
  // Whether the reading shows that something could not be read: what the container step
  // reports as not fully scanned.
  bool saw_trouble() const {
    if (!unreadable_reasons.empty()) return true;
    for (const RecordedMember& m : members) {
      if (m.failed) return true;
    }
    return false;
  }
};

}  // namespace ardyx::testing
