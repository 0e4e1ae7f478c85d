// Writer and reader of the clean-hash cache's tagged byte stream.
//
// The stream is: the header 0x80 0x04, then the payload cut into frames (0x95, an 8-byte
// little-endian length, that many payload bytes; a piece under 4 bytes is written bare). The
// payload is 0x7D 0x94, then the entries (a single pair closed by 0x73, or batches
// 0x28 ... 0x75), then 0x2E. Keys are 0x8C, a length byte and UTF-8 text, each followed by the
// 0x94 marker; values are 0x47 and a big-endian IEEE-754 double.
#include "engine/cache_format.h"
#include "base/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

namespace ardyx::cache_format {
namespace {

// Opcodes of the stream, named once.
constexpr unsigned char kProto = 0x80;         // stream header start
constexpr unsigned char kProtoVersion = 0x04;  // stream header version
constexpr unsigned char kFrame = 0x95;         // frame header: followed by u64 LE payload length
constexpr unsigned char kEmptyDict = 0x7D;     // the map; first payload byte
constexpr unsigned char kMemoize = 0x94;       // memo marker after the map and each key; no data
constexpr unsigned char kMark = 0x28;          // begins a batch
constexpr unsigned char kShortText = 0x8C;     // key: length byte, then UTF-8 bytes
constexpr unsigned char kDouble = 0x47;        // value: 8 bytes, big-endian IEEE-754
constexpr unsigned char kSetItems = 0x75;      // ends a batch
constexpr unsigned char kSetItem = 0x73;       // closes a single pair
constexpr unsigned char kStop = 0x2E;          // end of stream

constexpr std::size_t kFrameHeaderSize = 9;
// A frame is closed at the first test point where its payload has reached this size.
constexpr std::size_t kFrameTarget = 65536;
// Closed frames shorter than this are written without a header.
constexpr std::size_t kMinFramedPayload = 4;
constexpr std::size_t kBatchSize = 1000;
constexpr std::size_t kMaxKeyBytes = 255;

// The reader accepts only short keys of valid UTF-8; a key it would refuse is left out of the
// file so that one odd key cannot make the whole file unreadable.
bool encodable_key(std::string_view key) {
  return key.size() <= kMaxKeyBytes && text::is_valid_utf8(key);
}

// Appends payload bytes and cuts them into frames at the test points. With a sink, each closed
// frame is handed to it and dropped, so that about one frame is held at a time.
class FrameWriter {
 public:
  explicit FrameWriter(std::size_t expected, const Sink* sink = nullptr) : sink_(sink) {
    out_.reserve(sink_ != nullptr ? std::min(expected, kFrameTarget + kFrameHeaderSize + 512)
                                  : expected);
    out_.push_back(static_cast<char>(kProto));
    out_.push_back(static_cast<char>(kProtoVersion));
    open_frame();
  }

  void byte(unsigned char b) { out_.push_back(static_cast<char>(b)); }

  void key(std::string_view k) {
    byte(kShortText);
    byte(static_cast<unsigned char>(k.size()));
    out_.append(k);
    byte(kMemoize);
  }

  void value(double v) {
    byte(kDouble);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    for (int shift = 56; shift >= 0; shift -= 8) {
      byte(static_cast<unsigned char>(bits >> shift));
    }
  }

  // A test point: closes the current frame once its payload has reached the target size.
  void test() {
    if (payload_size() >= kFrameTarget) {
      close_frame();
      hand_over();
      open_frame();
    }
  }

  std::string finish() {
    close_frame();
    hand_over();
    return std::move(out_);
  }

  // False once the sink has refused a piece.
  bool ok() const { return ok_; }

 private:
  std::size_t payload_size() const { return out_.size() - frame_start_ - kFrameHeaderSize; }

  // Room for the header is kept in front of each frame and filled in (or removed) on close.
  void open_frame() {
    frame_start_ = out_.size();
    out_.append(kFrameHeaderSize, '\0');
  }

  void close_frame() {
    const std::size_t len = payload_size();
    if (len < kMinFramedPayload) {
      out_.erase(frame_start_, kFrameHeaderSize);
      return;
    }
    out_[frame_start_] = static_cast<char>(kFrame);
    for (std::size_t i = 0; i < 8; ++i) {
      out_[frame_start_ + 1 + i] = static_cast<char>(static_cast<std::uint64_t>(len) >> (8 * i));
    }
  }

  void hand_over() {
    if (sink_ == nullptr) return;
    if (ok_ && !out_.empty()) ok_ = (*sink_)(out_);
    out_.clear();
  }

  const Sink* sink_;
  bool ok_ = true;
  std::string out_;
  std::size_t frame_start_ = 0;
};

// Builds the decoded map: first place of each key, latest value. The index refers to the key
// bytes in the input, which outlive the decoding.
class MapBuilder {
 public:
  explicit MapBuilder(std::size_t expected) {
    entries_.reserve(expected);
    index_.reserve(expected);
  }
  void put(std::string_view key, double value) {
    auto [it, inserted] = index_.try_emplace(key, entries_.size());
    if (inserted) {
      entries_.emplace_back(std::string(key), value);
    } else {
      entries_[it->second].second = value;
    }
  }
  Entries take() { return std::move(entries_); }

 private:
  Entries entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace

namespace {

// The stream of `entries`: returned whole without a sink; with one, handed to it piece by piece
// (nothing is returned then), and `ok` tells whether it took every piece.
std::string write_entries(std::span<const EntryRef> entries, const Sink* sink, bool* ok) {
  std::vector<const EntryRef*> items;
  items.reserve(entries.size());
  std::size_t key_bytes = 0;
  for (const auto& e : entries) {
    if (encodable_key(e.key)) {
      items.push_back(&e);
      key_bytes += e.key.size();
    }
  }
  const std::size_t n = items.size();
  // Header, items, batch markers and frame headers; a close estimate saves reallocations.
  const std::size_t entry_bytes = key_bytes + n * 12;
  const std::size_t expected = 2 + 3 + entry_bytes + 2 * (n / kBatchSize + 2) +
                               kFrameHeaderSize * (entry_bytes / kFrameTarget + 2) + 1;
  FrameWriter w(expected, sink);
  w.byte(kEmptyDict);
  w.byte(kMemoize);
  if (n == 1) {
    w.key(items[0]->key);
    w.test();
    w.value(items[0]->time);
    w.test();
    w.byte(kSetItem);
  } else if (n >= 2) {
    // A full batch is always followed by another, so a multiple of the batch size ends with an
    // empty batch.
    std::size_t i = 0;
    while (true) {
      const std::size_t end = std::min(n, i + kBatchSize);
      const bool full = end - i == kBatchSize;
      w.byte(kMark);
      for (; i < end; ++i) {
        w.key(items[i]->key);
        w.test();
        w.value(items[i]->time);
        w.test();
      }
      w.byte(kSetItems);
      if (!full) break;
    }
  }
  w.test();
  w.byte(kStop);
  std::string rest = w.finish();
  if (ok != nullptr) *ok = w.ok();
  return rest;
}

}  // namespace

std::string encode_refs(std::span<const EntryRef> entries) {
  return write_entries(entries, nullptr, nullptr);
}

bool encode_refs_to(std::span<const EntryRef> entries, const Sink& write) {
  bool ok = false;
  write_entries(entries, &write, &ok);
  return ok;
}

std::string encode(const Entries& entries) {
  std::vector<EntryRef> refs;
  refs.reserve(entries.size());
  for (const auto& [key, time] : entries) refs.push_back({key, time});
  return encode_refs(refs);
}

bool header_ok(std::string_view head) {
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  const std::size_t n = head.size();
  if (n < 3 || p[0] != kProto || p[1] != kProtoVersion) return false;
  std::size_t first = 2;
  if (p[first] == kFrame) first += kFrameHeaderSize;
  static_assert(2 + kFrameHeaderSize + 1 == kHeaderProbeSize);
  return first < n && p[first] == kEmptyDict;
}

std::optional<Entries> decode(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n < 2 || p[0] != kProto || p[1] != kProtoVersion) return std::nullopt;

  // What the next item must be. The grammar is regular, so a state is all the reader needs.
  enum class State { kStart, kTop, kPairValue, kPairEnd, kBatchKey, kBatchValue };
  State state = State::kStart;
  std::size_t pos = 2;
  std::string_view pending_key;
  // Each written entry takes 44 bytes; a larger guess than that would only waste memory.
  MapBuilder map(n / 44);

  while (true) {
    // One frame header may stand before any item; its length is not needed.
    if (pos < n && p[pos] == kFrame) {
      if (n - pos < kFrameHeaderSize) return std::nullopt;
      pos += kFrameHeaderSize;
    }
    if (pos >= n) return std::nullopt;
    const unsigned char op = p[pos++];

    if (op == kMemoize && state != State::kStart) continue;

    switch (state) {
      case State::kStart:
        if (op != kEmptyDict) return std::nullopt;
        state = State::kTop;
        break;

      case State::kTop:
        if (op == kStop) return map.take();
        if (op == kMark) {
          state = State::kBatchKey;
          break;
        }
        [[fallthrough]];  // anything else must be the key of a single pair
      case State::kBatchKey: {
        if (op == kSetItems && state == State::kBatchKey) {
          state = State::kTop;
          break;
        }
        if (op != kShortText || pos >= n) return std::nullopt;
        const std::size_t len = p[pos++];
        if (n - pos < len ||
            !text::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p + pos), len)))
          return std::nullopt;
        pending_key = bytes.substr(pos, len);
        pos += len;
        state = state == State::kTop ? State::kPairValue : State::kBatchValue;
        break;
      }

      case State::kPairValue:
      case State::kBatchValue: {
        if (op != kDouble || n - pos < 8) return std::nullopt;
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[pos + i];
        pos += 8;
        // A batch's pairs all go in at its end and a single pair at its 0x73; since any fault
        // rejects the whole stream, putting each pair in as it is read gives the same map.
        map.put(pending_key, std::bit_cast<double>(bits));
        state = state == State::kPairValue ? State::kPairEnd : State::kBatchKey;
        break;
      }

      case State::kPairEnd:
        if (op != kSetItem) return std::nullopt;
        state = State::kTop;
        break;
    }
  }
}

}  // namespace ardyx::cache_format
