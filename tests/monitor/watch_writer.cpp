// The other process of the Windows watcher tests: it writes files the way programs do, so that
// the watcher sees another process's writes and closes.
//
//   watch_writer files DIR PREFIX COUNT CONTENT   COUNT files DIR\PREFIX<i>.exe holding CONTENT
//   watch_writer slow FILE CONTENT                 half of CONTENT, 800 ms later the rest, close
//   watch_writer tree DIR CONTENT                  DIR\inner made, DIR\inner\x.exe written at once
//   watch_writer move FROM TO                      a rename (a folder moved in)
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::filesystem::path path_of(const char* utf8) {
  return std::filesystem::path(reinterpret_cast<const char8_t*>(utf8));
}

bool write(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "files" && argc == 6) {
    const int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      if (!write(path_of(argv[2]) / (std::string(argv[3]) + std::to_string(i) + ".exe"), argv[5]))
        return 1;
    }
    return 0;
  }
  if (mode == "slow" && argc == 4) {
    const std::string content = argv[3];
    std::ofstream out(path_of(argv[2]), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size() / 2));
    out.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    out.write(content.data() + content.size() / 2,
              static_cast<std::streamsize>(content.size() - content.size() / 2));
    return out ? 0 : 1;
  }
  if (mode == "tree" && argc == 4) {
    std::filesystem::create_directories(path_of(argv[2]) / "inner");
    return write(path_of(argv[2]) / "inner" / "x.exe", argv[3]) ? 0 : 1;
  }
  if (mode == "move" && argc == 4) {
    std::error_code ec;
    std::filesystem::rename(path_of(argv[2]), path_of(argv[3]), ec);
    return ec ? 1 : 0;
  }
  return 2;
}
