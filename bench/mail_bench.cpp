// Throughput of the mail reader: one large attachment in base64 or quoted-printable, read out by
// a sink as the container step reads members, and a mail of many small parts. The large mails
// are made on demand by the source, not held in memory, so that the process's peak memory while
// reading a 1 GiB mail is the reader's own (measure it with /usr/bin/time -v and
// --benchmark_filter=Base64/1024).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/container.h"

namespace {

// A mail of one attachment whose encoded lines repeat one block, made at any offset.
class MadeMail final : public ardyx::ByteSource {
 public:
  // Builds block_ from whole copies of line, so that repeating it never splits an encoded line.
  // The line must hold 1 to 65536 bytes: an empty one would keep the loop running, a longer one
  // would leave block_ empty for the division below.
  MadeMail(std::string head, std::string line, std::uint64_t body_bytes, std::string tail)
      : head_(std::move(head)), tail_(std::move(tail)) {
    while (block_.size() + line.size() <= 65536) block_ += line;
    // Rounded down to whole blocks: with a 78-byte line the block is 840 lines or 65520 bytes, and
    // 64 MiB gives 1024 blocks, 67092480 bytes.
    body_ = body_bytes / block_.size() * block_.size();
  }
  std::uint64_t size() const override { return head_.size() + body_ + tail_.size(); }
  // Copies piece by piece from head, repeated block and tail until n bytes are filled or the mail
  // ends, so one call may cross several borders. The count is short only at the end, and 0 from
  // there on.
  std::ptrdiff_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t n) override {
    std::size_t done = 0;
    while (done < n && offset < size()) {
      const char* from;
      std::size_t avail;
      if (offset < head_.size()) {
        from = head_.data() + offset;
        avail = head_.size() - offset;
      } else if (offset < head_.size() + body_) {
        // The position within the repeated block: body offset 70000 with a 65520-byte block is
        // 4480.
        const std::uint64_t in = (offset - head_.size()) % block_.size();
        from = block_.data() + in;
        avail = std::min<std::uint64_t>(block_.size() - in, head_.size() + body_ - offset);
      } else {
        const std::uint64_t in = offset - head_.size() - body_;
        from = tail_.data() + in;
        avail = tail_.size() - in;
      }
      const std::size_t take = std::min(avail, n - done);
      std::memcpy(buffer + done, from, take);
      done += take;
      offset += take;
    }
    return static_cast<std::ptrdiff_t>(done);
  }

 private:
  std::string head_;
  std::string block_;
  std::uint64_t body_;
  std::string tail_;
};

class CountingSink final : public ardyx::MemberSink {
 public:
  ardyx::Visit member(const ardyx::MemberInfo&, ardyx::MemberStream& stream) override {
    // Drains the member, keeping only its length. Zero and negative results both end the loop;
    // failures counts unreadable() calls alone.
    std::ptrdiff_t n;
    while ((n = stream.read(buffer_.data(), buffer_.size())) > 0) bytes += n;
    ++members;
    return ardyx::Visit::kContinue;
  }
  void unreadable(std::string_view) override { ++failures; }
  bool should_stop() const override { return false; }
  std::uint64_t bytes = 0;
  std::uint64_t members = 0;
  int failures = 0;

 private:
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(64 * 1024);
};

void run(benchmark::State& state, ardyx::ByteSource& mail) {
  CountingSink sink;
  for (auto _ : state) {
    // Starts the counts afresh, so that after the loop they describe one pass rather than the sum.
    sink = CountingSink();
    ardyx::read_mail(mail, sink);
    benchmark::DoNotOptimize(sink.bytes);
  }
  if (sink.failures != 0 || sink.members == 0) state.SkipWithError("mail not read whole");
  // Throughput counts the encoded mail, headers included; decoded_MiB gives the size after
  // decoding.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mail.size()));
  state.counters["decoded_MiB"] = static_cast<double>(sink.bytes) / (1 << 20);
}

// Left without the blank line that ends a part's headers, so that the callers can append the
// transfer encoding first.
const std::string kHead =
    "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
    "Content-Disposition: attachment; filename=big.bin\r\n";

void BM_Base64(benchmark::State& state) {
  MadeMail mail(kHead + "Content-Transfer-Encoding: base64\r\n\r\n",
                "TVqQAAMAAAAEAAAA//8AALgAAAAAAAAAQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n",
                static_cast<std::uint64_t>(state.range(0)) << 20, "\r\n--b--\r\n");
  run(state, mail);
}
BENCHMARK(BM_Base64)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_QuotedPrintable(benchmark::State& state) {
  // The = before the line end is a soft break, so the decoded lines run together, while =C3=A9 and
  // =3D exercise the escapes.
  MadeMail mail(kHead + "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
                "caf=C3=A9 na=C3=AFve text with =3D signs and a soft line break here, then=\r\n",
                static_cast<std::uint64_t>(state.range(0)) << 20, "\r\n--b--\r\n");
  run(state, mail);
}
BENCHMARK(BM_QuotedPrintable)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_ManyParts(benchmark::State& state) {
  std::string text = "Content-Type: multipart/mixed; boundary=p\r\n\r\n";
  // With such short bodies the work is mostly in boundaries and headers.
  for (int i = 0; i < state.range(0); ++i) {
    text += "--p\r\nContent-Type: text/plain; name=\"note" + std::to_string(i) +
            ".txt\"\r\n\r\na short note\r\n";
  }
  text += "--p--\r\n";
  ardyx::MemoryByteSource mail(text);
  run(state, mail);
  state.counters["parts"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ManyParts)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
