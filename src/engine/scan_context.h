// The state that one scan (or the monitor) judges its files in.
#pragma once

#include <atomic>
#include <cstddef>

#include "engine/eligibility.h"

namespace ardyx {

// The stop request a scan polls, its read size, the files it passed over because it could not
// read them, and the files whose content it read.
//
// Threading: `stop` is read on every thread of the scan; the counts are added to by all of them.
struct ScanContext {
  ScanContext(const std::atomic<bool>& stop_flag, bool accel_option)
      : stop(stop_flag), accel(accel_option) {}
  ScanContext(const ScanContext&) = delete;
  ScanContext& operator=(const ScanContext&) = delete;

  bool stopped() const { return stop.load(std::memory_order_relaxed); }

  const std::atomic<bool>& stop;
  const bool accel;  // the larger read size and pool
  std::atomic<std::size_t> unreadable{0};
  std::atomic<std::size_t> content_reads{0};  // files opened and read (not known from the index)
  std::atomic<std::size_t> excluded{0};       // files and folders the exclusions left out
  // Files read in the order of their places on the device (once a read had waited for it).
  std::atomic<std::size_t> placed_reads{0};
  // Files reported as not fully scanned (see NotFullyScanned in scan.h).
  std::atomic<std::size_t> not_fully_scanned{0};
  // Whether files whose names say nothing are judged by their first bytes (see eligibility.h):
  // always on Linux; on Windows in the quick scan's folders, which the quick scan sets before
  // its walks.
  bool by_content = kContentCandidatesEverywhere;
};

}  // namespace ardyx
