// Screenshots of the scan pages, idle and mid-scan, for looking at them against their
// descriptions. Run under an X server with ImageMagick's `import`:
//
//   xvfb-run -a -s "-screen 0 1280x900x24" page_shots OUTDIR
//
// It works in a scratch directory with its own TMPDIR and writes page-quick-idle.png,
// page-quick-scan.png, page-quick-done.png, page-custom-idle.png, page-custom-scan.png,
// page-custom-threats.png, page-full-idle.png and page-full-scan.png. A mid-scan shot holds the
// scan's first progress report at a gate.
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "support/temp_dir.h"
#include "tk/interp.h"

namespace {

using namespace ardyx;
namespace fs = std::filesystem;

const char kPhpThreat[] = "<?php eval(base64_decode($x)); shell_exec($c); ?>";

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, open = false;
};

void pump(tk::Interp& tk, int ms) {
  for (int i = 0; i < ms; ++i) {
    tk.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: page_shots OUTDIR\n";
    return 2;
  }
  const std::string out = fs::absolute(argv[1]);
  fs::create_directories(out);
  testing::TempDir dir;
  fs::create_directories(dir / "tmp");
  ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  testing::ScopedCwd cwd(dir.path());
  for (int i = 0; i < 400; ++i) dir.write("tmp/t/f" + std::to_string(i) + ".js", "var a = 1;");
  dir.write("tmp/t/dropper.php", kPhpThreat);
  for (const char* name : {"invoice_2024.php", "sub/[exec rm x] $HOME.php", "sub/更新程序.php"}) {
    dir.write(std::string("scan/") + name, kPhpThreat);
  }
  dir.write("scan/readme.js", "console.log('hi');");

  tk::Interp tk;
  tk::Command box = tk.command([] { return std::string("ok"); });
  tk.call({"interp", "alias", "", "tk_messageBox", "", box.name()});
  MainWindow window(tk);
  tk.call({"wm", "geometry", ".", "1100x780+0+0"});
  pump(tk, 300);
  // The pointer rests on the sidebar's empty lower part, so that no button shows its hover look.
  tk.call({"event", "generate", ".", "<Motion>", "-warp", 1, "-x", 120, "-y", 650});

  const auto shot = [&](const std::string& name) {
    pump(tk, 300);
    const std::string cmd =
        "import -window root -crop 1100x780+0+0 +repage '" + out + "/page-" + name + ".png'";
    if (std::system(cmd.c_str()) != 0) std::cerr << "import failed for " << name << "\n";
  };
  auto gate = std::make_shared<Gate>();
  const auto hold = [&] {
    gate = std::make_shared<Gate>();
    window._progress_observer = [g = gate](std::size_t current, std::size_t) {
      if (current != 1) return;
      std::unique_lock lock(g->m);
      g->reached = true;
      g->cv.wait(lock, [&] { return g->open; });
    };
  };
  const auto wait_gate = [&] {
    for (;;) {
      tk.update();
      std::lock_guard lock(gate->m);
      if (gate->reached) return;
    }
  };
  const auto release = [&] {
    {
      std::lock_guard lock(gate->m);
      gate->open = true;
    }
    gate->cv.notify_all();
    while (window.scanning) pump(tk, 10);
    window._progress_observer = nullptr;
  };

  shot("quick-idle");
  hold();
  window.quick->scan.gpu_var.set(true);
  window._start_quick_scan();
  wait_gate();
  shot("quick-scan");
  release();
  shot("quick-done");

  window._select_nav(&MainWindow::_show_custom);
  shot("custom-idle");
  hold();
  window.custom->path.set(dir / "tmp/t");
  window._start_custom_scan();
  wait_gate();
  shot("custom-scan");
  release();
  window.custom->path.set(dir / "scan");
  window._start_custom_scan();
  while (window.scanning) pump(tk, 10);
  shot("custom-threats");

  window._select_nav(&MainWindow::_show_full);
  shot("full-idle");
  window._start_full_scan();
  shot("full-scan");
  window.engine->stop();
  while (window.scanning) pump(tk, 10);
  std::cout << "saved to " << out << "\n";
  std::fflush(stdout);
  std::_Exit(0);
}
