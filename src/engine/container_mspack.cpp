// Cabinets, compiled help files and the SZDD and KWAJ compressed files, read through libmspack.
//
// libmspack reads and writes through an mspack_system of ours: its input is the container's
// ByteSource (no file names, no fopen, so a Windows path never reaches the library's narrow
// file calls), its output a bounded pipe. libmspack pushes a member's bytes out while the sink
// pulls them through a MemberStream, so each member is decompressed on a thread of its own that
// runs only while the sink reads: memory stays at the pipe's size whatever the member's, and a
// sink that stops reading ends the decompression at its next write or read.
#include <mspack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/thread_annotations.h"
#include "engine/container.h"

namespace ardyx {
namespace {

// Bytes in flight between the decompressing thread and the sink.
constexpr std::size_t kPipeBytes = std::size_t{256} << 10;
// No single allocation of libmspack's is larger in a sound file (its largest are the LZX
// window, 2 MiB, and a CHM directory chunk); a larger request comes from a damaged header.
constexpr std::size_t kMaxAllocation = std::size_t{64} << 20;
// How often a sink waiting for bytes asks whether it must stop.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// The names our mspack_system knows: the container, and the member being written.
constexpr const char* kInputName = "container";
constexpr const char* kOutputName = "member";

// A bounded single-producer, single-consumer byte queue. The writer is the decompressing
// thread, the reader the sink's thread; either may end it.
class Pipe {
 public:
  Pipe() : ring_(kPipeBytes) {}

  // Writer: false once the reader has gone.
  bool write(const unsigned char* data, std::size_t n) EXCLUDES(mutex_) {
    UniqueLock lock(mutex_);
    while (n > 0) {
      lock.wait(changed_, [&]() REQUIRES(mutex_) { return closed_ || count_ < ring_.size(); });
      if (closed_) return false;
      const std::size_t tail = (head_ + count_) % ring_.size();
      const std::size_t piece = std::min({n, ring_.size() - count_, ring_.size() - tail});
      std::memcpy(ring_.data() + tail, data, piece);
      count_ += piece;
      data += piece;
      n -= piece;
      changed_.notify_all();
    }
    return true;
  }

  // Writer: no more bytes; `ok` whether the member was decompressed to its end.
  void finish(bool ok) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    finished_ = true;
    ok_ = ok;
    changed_.notify_all();
  }

  // Reader: up to `n` bytes, 0 at a sound end, -1 at a failed one or when `stop` said so while
  // it waited.
  std::ptrdiff_t read(unsigned char* out, std::size_t n, const std::function<bool()>& stop)
      EXCLUDES(mutex_) {
    if (n == 0) return 0;
    UniqueLock lock(mutex_);
    for (;;) {
      if (count_ > 0) {
        const std::size_t piece = std::min({n, count_, ring_.size() - head_});
        std::memcpy(out, ring_.data() + head_, piece);
        head_ = (head_ + piece) % ring_.size();
        count_ -= piece;
        changed_.notify_all();
        return static_cast<std::ptrdiff_t>(piece);
      }
      if (finished_) return ok_ ? 0 : -1;
      if (closed_) return -1;
      const bool ready =
          lock.wait_until(changed_, std::chrono::steady_clock::now() + kStopPoll,
                          [&]() REQUIRES(mutex_) { return count_ > 0 || finished_; });
      if (!ready) {
        lock.unlock();
        const bool must_stop = stop();
        lock.lock();
        if (must_stop) {
          close_locked();
          return -1;
        }
      }
    }
  }

  // Reader: gives up; the writer's next write fails.
  void close() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    close_locked();
  }

  // Whether the reader has gone: the decompressing thread's reads of the container fail then
  // too, so that work which writes nothing for a while also ends.
  bool closed() const { return abandoned_.load(std::memory_order_relaxed); }

 private:
  void close_locked() REQUIRES(mutex_) {
    closed_ = true;
    abandoned_.store(true, std::memory_order_relaxed);
    changed_.notify_all();
  }

  Mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<unsigned char> ring_ GUARDED_BY(mutex_);
  std::size_t head_ GUARDED_BY(mutex_) = 0;
  std::size_t count_ GUARDED_BY(mutex_) = 0;
  bool finished_ GUARDED_BY(mutex_) = false;
  bool ok_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> abandoned_{false};
};

// libmspack's view of the container and of the member being written. Used by one thread at a
// time: the reader's while it lists members, a member's decompressing thread while that runs.
struct System {
  mspack_system base;  // first, so that libmspack's pointer to it is a pointer to the whole
  ByteSource* source = nullptr;
  Pipe* output = nullptr;  // the current member's pipe, set while its thread runs
};

struct Handle {
  System* system;
  bool output;
  std::uint64_t position = 0;
};

Handle* handle_of(mspack_file* file) { return reinterpret_cast<Handle*>(file); }

mspack_file* sys_open(mspack_system* self, const char* name, int mode) {
  auto* system = reinterpret_cast<System*>(self);
  Handle* handle = nullptr;
  if (mode == MSPACK_SYS_OPEN_READ && std::strcmp(name, kInputName) == 0) {
    handle = new (std::nothrow) Handle{system, false};
  } else if (mode == MSPACK_SYS_OPEN_WRITE && std::strcmp(name, kOutputName) == 0 &&
             system->output != nullptr) {
    handle = new (std::nothrow) Handle{system, true};
  }
  return reinterpret_cast<mspack_file*>(handle);
}

void sys_close(mspack_file* file) { delete handle_of(file); }

int sys_read(mspack_file* file, void* buffer, int bytes) {
  Handle* handle = handle_of(file);
  if (handle->output || bytes < 0) return -1;
  const Pipe* output = handle->system->output;
  if (output != nullptr && output->closed()) return -1;
  // libmspack takes a short read for the end of the file: fill the request unless it is.
  auto* out = static_cast<unsigned char*>(buffer);
  int total = 0;
  while (total < bytes) {
    const std::ptrdiff_t got = handle->system->source->read_at(
        handle->position, out + total, static_cast<std::size_t>(bytes - total));
    if (got < 0) return -1;
    if (got == 0) break;
    handle->position += static_cast<std::uint64_t>(got);
    total += static_cast<int>(got);
  }
  return total;
}

int sys_write(mspack_file* file, void* buffer, int bytes) {
  Handle* handle = handle_of(file);
  if (!handle->output || bytes < 0 || handle->system->output == nullptr) return -1;
  if (!handle->system->output->write(static_cast<const unsigned char*>(buffer),
                                     static_cast<std::size_t>(bytes))) {
    return -1;
  }
  return bytes;
}

int sys_seek(mspack_file* file, off_t offset, int mode) {
  Handle* handle = handle_of(file);
  if (handle->output) return -1;
  std::int64_t base = 0;
  switch (mode) {
    case MSPACK_SYS_SEEK_START:
      break;
    case MSPACK_SYS_SEEK_CUR:
      base = static_cast<std::int64_t>(handle->position);
      break;
    case MSPACK_SYS_SEEK_END:
      base = static_cast<std::int64_t>(handle->system->source->size());
      break;
    default:
      return -1;
  }
  const std::int64_t target = base + static_cast<std::int64_t>(offset);
  if (target < 0) return -1;
  handle->position = static_cast<std::uint64_t>(target);
  return 0;
}

off_t sys_tell(mspack_file* file) { return static_cast<off_t>(handle_of(file)->position); }

void sys_message(mspack_file*, const char*, ...) {}

// Zeroed: libmspack 0.11 frees the name fields of a KWAJ header it never set when the header is
// cut short, which with uninitialised memory frees a wild pointer.
void* sys_alloc(mspack_system*, std::size_t bytes) {
  return bytes > kMaxAllocation ? nullptr : std::calloc(1, bytes);
}

void sys_free(void* pointer) { std::free(pointer); }

void sys_copy(void* from, void* to, std::size_t bytes) { std::memmove(to, from, bytes); }

System make_system(ByteSource& source) {
  System system;
  system.base.open = sys_open;
  system.base.close = sys_close;
  system.base.read = sys_read;
  system.base.write = sys_write;
  system.base.seek = sys_seek;
  system.base.tell = sys_tell;
  system.base.message = sys_message;
  system.base.alloc = sys_alloc;
  system.base.free = sys_free;
  system.base.copy = sys_copy;
  system.base.null_ptr = nullptr;
  system.source = &source;
  return system;
}

// A member as the sink reads it: the decompression starts with the first read, on a thread of
// its own that writes into the pipe, and ends when the member does or the sink stops reading.
class ExtractedMember final : public MemberStream {
 public:
  ExtractedMember(System& system, std::function<int()> extract, const MemberSink& sink)
      : system_(system), extract_(std::move(extract)), sink_(sink) {}

  ~ExtractedMember() override { end(); }

  // Ends the decompression; whether libmspack's state is still sound for the next member: it
  // is not after an extraction that was cut off or failed part way.
  bool end() {
    pipe_.close();
    if (worker_.joinable()) worker_.join();
    system_.output = nullptr;
    return !started_ || completed_.load();
  }

  std::ptrdiff_t read(unsigned char* buffer, std::size_t n) override {
    if (!started_) {
      started_ = true;
      system_.output = &pipe_;
      try {
        worker_ = std::thread([this] {
          const int error = extract_();
          completed_.store(error == MSPACK_ERR_OK);
          pipe_.finish(error == MSPACK_ERR_OK);
        });
      } catch (const std::exception&) {
        system_.output = nullptr;
        failed_ = true;
      }
    }
    if (failed_) return -1;
    return pipe_.read(buffer, n, [this] { return sink_.should_stop(); });
  }

 private:
  System& system_;
  std::function<int()> extract_;
  const MemberSink& sink_;
  Pipe pipe_;
  std::thread worker_;
  bool started_ = false;
  bool failed_ = false;
  std::atomic<bool> completed_{false};
};

// The user's words for why the container cannot be read from here on.
std::string_view reason_for(ContainerFormat format, int error) {
  if (error == MSPACK_ERR_NOMEMORY) return "文件结构要求的内存过大";
  if (error == MSPACK_ERR_READ || error == MSPACK_ERR_OPEN || error == MSPACK_ERR_SEEK) {
    return "读取失败";
  }
  switch (format) {
    case ContainerFormat::kCab:
      return "CAB 压缩包已损坏";
    case ContainerFormat::kChm:
      return "CHM 帮助文件已损坏";
    default:
      return "压缩文件已损坏";
  }
}

// A member's name for the user: folders joined by '/', well-formed UTF-8.
std::string member_name(std::string_view raw) {
  std::string name = text::display_text(raw);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// The name of what a compressed file holds, from the file's own name: the conventional last
// character '_' stands for the one the header keeps ("setup.ex_" holds "setup.exe"), or is
// dropped where the header keeps none.
std::string expanded_name(std::string_view container, char missing) {
  std::string name(text::last_path_component(container));
  if (!name.empty() && name.back() == '_') {
    name.pop_back();
    if (missing != '\0') name.push_back(missing);
  }
  return name.empty() ? std::string("member") : member_name(name);
}

// The decompressor and the open file of one of libmspack's formats, made again from the start
// when an extraction was cut off: libmspack goes on from where the last one stopped when the
// next member is in the same compressed stream, which after a cut-off gives wrong bytes.
template <typename Format>
class Opened {
 public:
  explicit Opened(System& system) : system_(system) {}
  ~Opened() { close(); }

  // False, with libmspack's error, when the file cannot be opened.
  bool open(int& error) {
    close();
    decompressor_ = Format::create(&system_.base);
    if (decompressor_ == nullptr) {
      error = MSPACK_ERR_NOMEMORY;
      return false;
    }
    file_ = decompressor_->open(decompressor_, kInputName);
    if (file_ == nullptr) {
      error = decompressor_->last_error(decompressor_);
      return false;
    }
    return true;
  }
  void close() {
    if (file_ != nullptr) decompressor_->close(decompressor_, file_);
    if (decompressor_ != nullptr) Format::destroy(decompressor_);
    file_ = nullptr;
    decompressor_ = nullptr;
  }

  typename Format::Decompressor* decompressor() const { return decompressor_; }
  typename Format::File* file() const { return file_; }

 private:
  System& system_;
  typename Format::Decompressor* decompressor_ = nullptr;
  typename Format::File* file_ = nullptr;
};

struct CabFormat {
  using Decompressor = mscab_decompressor;
  using File = mscabd_cabinet;
  using Member = mscabd_file;
  static Decompressor* create(mspack_system* s) { return mspack_create_cab_decompressor(s); }
  static void destroy(Decompressor* d) { mspack_destroy_cab_decompressor(d); }
  static Member* first(File* f) { return f->files; }
  static constexpr ContainerFormat kFormat = ContainerFormat::kCab;
};

struct ChmFormat {
  using Decompressor = mschm_decompressor;
  using File = mschmd_header;
  using Member = mschmd_file;
  static Decompressor* create(mspack_system* s) { return mspack_create_chm_decompressor(s); }
  static void destroy(Decompressor* d) { mspack_destroy_chm_decompressor(d); }
  static Member* first(File* f) { return f->files; }
  static constexpr ContainerFormat kFormat = ContainerFormat::kChm;
};

// The members of a cabinet or help file in the order listed. `describe` gives a member's
// MemberInfo, or no value for an entry that is not a member (a folder). False when the sink
// said stop.
template <typename Format, typename Describe>
bool read_listed(System& system, MemberSink& sink, Opened<Format>& opened, Describe describe) {
  int error = MSPACK_ERR_OK;
  if (!opened.open(error)) {
    sink.unreadable(reason_for(Format::kFormat, error));
    return false;
  }
  std::size_t index = 0;
  for (auto* member = Format::first(opened.file()); member != nullptr; ++index) {
    if (sink.should_stop()) return false;
    std::optional<MemberInfo> info = describe(*member);
    bool sound = true;
    if (info) {
      auto* decompressor = opened.decompressor();
      ExtractedMember data(
          system,
          [decompressor, member] {
            return decompressor->extract(decompressor, member, kOutputName);
          },
          sink);
      if (sink.member(*info, data) == Visit::kStop) return false;
      sound = data.end();
    }
    member = member->next;
    if (!sound && member != nullptr) {
      if (!opened.open(error)) {
        sink.unreadable(reason_for(Format::kFormat, error));
        return false;
      }
      member = Format::first(opened.file());
      for (std::size_t i = 0; i <= index && member != nullptr; ++i) member = member->next;
    }
  }
  return true;
}

void read_cab(System& system, MemberSink& sink) {
  Opened<CabFormat> opened(system);
  const bool listed = read_listed(system, sink, opened, [](const mscabd_file& file) {
    MemberInfo info;
    info.name = member_name(file.filename != nullptr ? file.filename : "");
    info.size = file.length;
    return std::optional<MemberInfo>(std::move(info));
  });
  // Members that continue in another volume of a set cannot be reached from this file alone.
  if (listed && opened.file() != nullptr &&
      (opened.file()->flags & (MSCAB_HDR_PREVCAB | MSCAB_HDR_NEXTCAB)) != 0) {
    sink.unreadable("CAB 分卷压缩包缺少其他分卷");
  }
}

void read_chm(System& system, MemberSink& sink) {
  Opened<ChmFormat> opened(system);
  read_listed(system, sink, opened, [](const mschmd_file& file) -> std::optional<MemberInfo> {
    std::string_view raw = file.filename != nullptr ? file.filename : "";
    // Folders are entries of their own with nothing in them.
    if (raw.empty() || raw.back() == '/') return std::nullopt;
    while (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
    MemberInfo info;
    info.name = member_name(raw);
    if (file.length >= 0) info.size = static_cast<std::uint64_t>(file.length);
    return info;
  });
}

void read_szdd(System& system, std::string_view name, MemberSink& sink) {
  msszdd_decompressor* szddd = mspack_create_szdd_decompressor(&system.base);
  if (szddd == nullptr) {
    sink.unreadable(reason_for(ContainerFormat::kSzdd, MSPACK_ERR_NOMEMORY));
    return;
  }
  msszddd_header* header = szddd->open(szddd, kInputName);
  if (header == nullptr) {
    sink.unreadable(reason_for(ContainerFormat::kSzdd, szddd->last_error(szddd)));
    mspack_destroy_szdd_decompressor(szddd);
    return;
  }
  MemberInfo info;
  info.name = expanded_name(name, header->missing_char);
  if (header->length >= 0) info.size = static_cast<std::uint64_t>(header->length);
  {
    ExtractedMember data(
        system, [szddd, header] { return szddd->extract(szddd, header, kOutputName); }, sink);
    sink.member(info, data);
  }
  szddd->close(szddd, header);
  mspack_destroy_szdd_decompressor(szddd);
}

void read_kwaj(System& system, std::string_view name, MemberSink& sink) {
  mskwaj_decompressor* kwajd = mspack_create_kwaj_decompressor(&system.base);
  if (kwajd == nullptr) {
    sink.unreadable(reason_for(ContainerFormat::kKwaj, MSPACK_ERR_NOMEMORY));
    return;
  }
  mskwajd_header* header = kwajd->open(kwajd, kInputName);
  if (header == nullptr) {
    sink.unreadable(reason_for(ContainerFormat::kKwaj, kwajd->last_error(kwajd)));
    mspack_destroy_kwaj_decompressor(kwajd);
    return;
  }
  MemberInfo info;
  // The header may keep the original name; where it does not, the file's own name stands in.
  if (header->filename != nullptr && header->filename[0] != '\0') {
    info.name = member_name(header->filename);
  } else {
    info.name = expanded_name(name, '\0');
  }
  if ((header->headers & MSKWAJ_HDR_HASLENGTH) != 0 && header->length >= 0) {
    info.size = static_cast<std::uint64_t>(header->length);
  }
  {
    ExtractedMember data(
        system, [kwajd, header] { return kwajd->extract(kwajd, header, kOutputName); }, sink);
    sink.member(info, data);
  }
  kwajd->close(kwajd, header);
  mspack_destroy_kwaj_decompressor(kwajd);
}

}  // namespace

void read_mspack(ContainerFormat format, ByteSource& source, std::string_view name,
                 MemberSink& sink) {
  try {
    System system = make_system(source);
    switch (format) {
      case ContainerFormat::kCab:
        read_cab(system, sink);
        break;
      case ContainerFormat::kChm:
        read_chm(system, sink);
        break;
      case ContainerFormat::kSzdd:
        read_szdd(system, name, sink);
        break;
      case ContainerFormat::kKwaj:
        read_kwaj(system, name, sink);
        break;
      default:
        sink.unreadable("不支持的文件格式");
        break;
    }
  } catch (const std::exception&) {
    sink.unreadable("内存不足");
  }
}

}  // namespace ardyx
