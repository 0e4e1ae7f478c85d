// Threads that judge files and walk folders keep buffers of their own, and those are destroyed
// when the thread ends. Many short-lived threads in a row, as a scan's pools and the watcher
// start and end them, must each end cleanly (the Windows build once crashed at a thread's end,
// in the destructor of such a buffer).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/scan_engine.h"
#include "engine/virus_db.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

TEST(ThreadEnd, ThreadsThatJudgedAndWalkedEndCleanlyManyTimesOver) {
  testing::TempDir dir;
  dir.write("virus_db.txt", "");
  dir.write("tree/a.ps1", "Write-Output 'hello'\n");
  dir.write("tree/b.exe", std::string(70000, 'x'));
  dir.write("tree/sub/c.bat", "echo hi\n");
  VirusDB db(dir / "virus_db.txt");
  ScanEngine engine(db, std::string(dir / "safe_cache.pkl"));
  std::size_t walked = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::thread> threads;
    std::vector<std::size_t> seen(4, 0);
    for (std::size_t t = 0; t < seen.size(); ++t) {
      threads.emplace_back([&, t] {
        engine.scan_file(dir / "tree/a.ps1");
        engine.scan_file(dir / "tree/b.exe");
        seen[t] = engine._get_files_to_scan(dir / "tree").size();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t n : seen) walked += n;
  }
  EXPECT_EQ(walked, 40u * 4u * 3u);
}

}  // namespace
}  // namespace ardyx
