// Fuzz target for the mail reader: any bytes are read to their end with every member's stream
// read out in pieces of a size the input picks, and attached messages read as mail again, as the
// container step does. Checked: nothing reaches the sink after it was told the mail is
// unreadable, names are well-formed UTF-8 without control characters, and no member decodes to
// more than its source could hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "engine/container.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

class ReadingSink final : public ardyx::MemberSink {
 public:
  ReadingSink(std::size_t chunk, std::uint64_t input_size, int depth)
      : chunk_(chunk), input_size_(input_size), depth_(depth) {}

  ardyx::Visit member(const ardyx::MemberInfo& info, ardyx::MemberStream& stream) override {
    check(!told_unreadable_);
    check(ardyx::text::is_valid_utf8(info.name) && !info.name.empty());
    for (char c : info.name) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    std::vector<unsigned char> buffer(chunk_);
    std::string data;
    for (;;) {
      const std::ptrdiff_t n = stream.read(buffer.data(), buffer.size());
      if (n <= 0) break;
      check(static_cast<std::size_t>(n) <= buffer.size());
      data.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
      // BinHex's run-length coding is the largest expansion: a run continued by "0x90 255"
      // again and again gives 254 bytes per 2.7 characters.
      check(data.size() <= 128 * input_size_ + 1024);
    }
    const std::string_view name = info.name;
    if (depth_ < 4 && name.size() >= 11 && name.substr(name.size() - 11) == "message.eml") {
      ardyx::MemoryByteSource inner(data);
      ReadingSink sink(chunk_, data.size(), depth_ + 1);
      ardyx::read_mail(inner, sink);
    }
    return ardyx::Visit::kContinue;
  }
  void unreadable(std::string_view why) override {
    check(!told_unreadable_ && !why.empty());
    told_unreadable_ = true;
  }
  bool should_stop() const override { return false; }

 private:
  std::size_t chunk_;
  std::uint64_t input_size_;
  int depth_;
  bool told_unreadable_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 97;
  const std::string_view mail(reinterpret_cast<const char*>(data) + 1, size - 1);
  ardyx::MemoryByteSource source(mail);
  ReadingSink sink(chunk, mail.size(), 0);
  ardyx::read_mail(source, sink);
  return 0;
}
