// Screenshots of every page, for looking at them against their descriptions. Run under an X
// server with ImageMagick's `import`:
//
//   xvfb-run -a -s "-screen 0 1280x900x24" page_shots OUTDIR [WIDTHxHEIGHT]
//
// On Windows (under wine) the pictures are taken from outside: for each one the program leaves
// OUTDIR/page-NAME.want and waits until the caller has saved page-NAME.png and removed that file
// (scripts/screenshot-windows-pages.sh does).
//
// It works in a scratch directory with its own temporary directory and writes, at the given
// window size (default the window's own: 1100x780 at 100 %, scaled with the display's resolution),
// page-quick-idle.png, page-quick-focus.png (the start disc with the keyboard focus),
// page-quick-scan.png (mid-scan, held at a gate), page-quick-done.png (threats found),
// page-quick-findings.png (their table), page-quick-stopped.png, page-custom-idle.png,
// page-custom-focus.png (its start button with the keyboard focus), page-custom-threats.png,
// page-full-idle.png, page-full-scan.png, page-quarantine.png (with entries), page-logs.png,
// page-about.png and the settings page's four sections, page-settings-sources.png,
// page-settings-trust.png, page-settings-realtime.png and page-settings-schedule.png; then
// page-custom-containers.png (a threat inside a container and files not fully scanned) and
// page-quick-not-fully-scanned.png.
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/main_window.h"
#include "engine/detector.h"
#include "platform/native_window.h"
#include "support/temp_dir.h"
#include "support/tk_harness.h"
#include "tk/interp.h"
#include "ui/theme.h"

namespace {

using namespace ardyx;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char kPhpThreat[] = "<?php eval(base64_decode($x)); shell_exec($c); ?>";

void write_at(const std::string& path, const std::string& content) {
  std::ofstream(testing::fs_path(path), std::ios::binary | std::ios::trunc) << content;
}

// Files named "*partial*" cannot be judged in full, files named "*bundle*" hold a threat at
// "payload/setup.exe": what a container step reports, told here by the name.
class ContainerLikeStep final : public DetectionStep {
 public:
  std::string_view name() const override { return "container-like"; }
  Kind kind() const override { return Kind::kContent; }
  bool reads_itself(std::string_view name, std::uint64_t) const override {
    return name.find("partial") != std::string_view::npos ||
           name.find("bundle") != std::string_view::npos;
  }
  std::optional<Detection> examine(const FileView& file) const noexcept override {
    return assess(file).found;
  }
  Outcome assess(const FileView& file) const noexcept override {
    if (file.path.find("bundle") != std::string_view::npos) {
      return {Detection{"恶意软件.external", 10, "md5", "payload/setup.exe"}, true};
    }
    return {std::nullopt, false, "压缩包已损坏"};
  }
};

struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, open = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: page_shots OUTDIR [WIDTHxHEIGHT]\n";
    return 2;
  }
  const std::string out = fs::absolute(argv[1]).string();
  fs::create_directories(out);
  testing::TempDir dir;
  fs::create_directories(dir / "tmp");
  testing::ScopedTempDirEnv tmp(dir / "tmp");
  testing::ScopedEnv data_home(testing::kDataHomeVariable, (dir / "data").c_str());
  testing::ScopedCwd cwd(dir.path());
#if !defined(_WIN32)
  // The standard folders of the settings page's watcher section are shown in a demo home.
  testing::ScopedEnv home_env("HOME", "/home/demo");
  testing::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
#endif
  for (int i = 0; i < 400; ++i) dir.write("tmp/t/f" + std::to_string(i) + ".js", "var a = 1;");
  for (const char* name :
       {"dropper.php", "loader.php", "stage2.php", "invoice.php", "run.php", "backup.php"}) {
    dir.write(std::string("tmp/t/") + name, kPhpThreat);
  }
  // A name that is not UTF-8, where names are bytes.
  if (testing::kNamesAreBytes) {
    dir.write(
        "tmp/t/\xff\xfe"
        "broken.php",
        kPhpThreat);
  }
  for (const char* name : {"invoice_2024.php", "sub/[exec rm x] $HOME.php", "sub/更新程序.php"}) {
    dir.write(std::string("scan/") + name, kPhpThreat);
  }
  dir.write("scan/readme.js", "console.log('hi');");

  // As the program's start does: on Windows the pictures then show the monitor's real DPI.
  platform::declare_dpi_aware();
  tk::Interp tk;
  testing::MessageBoxes boxes(tk);
  MainWindow window(tk);
  const std::string size =
      argc == 3 ? argv[2] : std::to_string(px(1100)) + "x" + std::to_string(px(780));
  tk.call({"wm", "geometry", ".", size + "+0+0"});
  testing::pump_for(tk, 300ms);
  // The pointer rests on the sidebar's empty lower part, so that no button shows its hover look.
  tk.call({"event", "generate", ".", "<Motion>", "-warp", 1, "-x", px(120), "-y", px(620)});

  const auto shot = [&](const std::string& name) {
    testing::pump_for(tk, 300ms);
    // The picture holds the window's title bar, where a window manager draws one (wine does),
    // and the whole of the window below it.
    const std::string frame_size = std::to_string(tk.call_int({"winfo", "rootx", "."}) +
                                                  tk.call_int({"winfo", "width", "."})) +
                                   "x" +
                                   std::to_string(tk.call_int({"winfo", "rooty", "."}) +
                                                  tk.call_int({"winfo", "height", "."}));
#if defined(_WIN32)
    const fs::path want = fs::path(out) / ("page-" + name + ".want");
    std::ofstream(want) << frame_size << "\n";
    const bool taken = testing::pump_until(
        tk, [&] { return !fs::exists(want); }, 60s);
    if (!taken) std::cerr << "no picture taken of " << name << "\n";
#else
    const std::string cmd = "import -window root -crop " + frame_size + "+0+0 +repage '" + out +
                            "/page-" + name + ".png'";
    if (std::system(cmd.c_str()) != 0) std::cerr << "import failed for " << name << "\n";
#endif
  };
  auto gate = std::make_shared<Gate>();
  const auto hold = [&] {
    gate = std::make_shared<Gate>();
    window._progress_observer = [g = gate](std::size_t current, std::size_t) {
      if (current != 100) return;
      std::unique_lock lock(g->m);
      g->reached = true;
      g->cv.wait(lock, [&] { return g->open; });
    };
  };
  const auto wait_gate = [&] {
    testing::pump_until(tk, [&] {
      std::lock_guard lock(gate->m);
      return gate->reached;
    });
  };
  const auto release = [&] {
    {
      std::lock_guard lock(gate->m);
      gate->open = true;
    }
    gate->cv.notify_all();
    testing::pump_until(tk, [&] { return !window.scanning; });
    window._progress_observer = nullptr;
  };

  shot("quick-idle");
  // The keyboard's focus on the start disc, then on the custom page's start button: the focus
  // rings against the green controls and the page.
  tk.call({"focus", "-force", window.quick->canvas});
  shot("quick-focus");
  tk.call({"focus", "-force", "."});
  hold();
  window.quick->scan.gpu_var.set(true);
  window._start_quick_scan();
  wait_gate();
  shot("quick-scan");
  release();
  shot("quick-done");
  // Every threat in the table below the card, opened from the card's button.
  tk.call({window.quick->findings_btn, "invoke"});
  testing::pump_for(tk, 300ms);
  shot("quick-findings");
  hold();
  window._start_quick_scan();
  wait_gate();
  window._stop_scan();
  release();
  shot("quick-stopped");

  window._select_nav(&MainWindow::_show_custom);
  shot("custom-idle");
  tk.call({"focus", "-force", window.custom->start_btn});
  shot("custom-focus");
  tk.call({"focus", "-force", "."});
  window.custom->path.set(dir / "scan");
  window._start_custom_scan();
  testing::pump_until(tk, [&] { return !window.scanning; });
  // Two rows selected: the bar counts them, the line below the table shows the first one's path.
  {
    const std::vector<std::string> items =
        tk.call_list({window.custom->table.tree, "children", ""});
    if (items.size() >= 2) {
      tk.call(
          {window.custom->table.tree, "selection", "set", tk::Word::list({items[0], items[1]})});
    }
    testing::pump_for(tk, 100ms);
  }
  shot("custom-threats");

  window._select_nav(&MainWindow::_show_full);
  shot("full-idle");
  window._start_full_scan();
  shot("full-scan");
  window.engine->stop();
  testing::pump_until(tk, [&] { return !window.scanning; });

  // Sidecars written by hand, so that the picture shows home-directory paths rather than the
  // scratch directory.
  struct Entry {
    const char* stored;
    const char* path;
    const char* type;
    const char* time;
  };
  const std::string qdir = window.quarantine_store->dir();
#if defined(_WIN32)
  const std::string home = "C:\\Users\\demo\\";
  const char* const paths[] = {"Downloads\\invoice_2024.pdf.exe", "Desktop\\自动运行.bat",
                               "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\"
                               "Startup\\update[1].ps1"};
#else
  const std::string home = "/home/demo/";
  const char* const paths[] = {"Downloads/invoice_2024.pdf.exe", "桌面/自动运行.bat",
                               ".config/autostart/update[1].ps1"};
#endif
  for (const Entry& e :
       {Entry{"0123456789abcdef_20240131_235959", paths[0], "恶意软件.md5", "20240131_235959"},
        Entry{"5d41402abc4b2a76_20240201_093015", paths[1], "命令行执行 + PowerShell执行",
              "20240201_093015"},
        Entry{"fedcba9876543210_20240202_120000", paths[2], "可疑PowerShell下载执行",
              "20240202_120000"}}) {
    const std::string stored = testing::join(qdir, std::string(e.stored) + ".quarantined");
    write_at(stored, "x");
    nlohmann::ordered_json info = {{"original_path", home + e.path},
                                   {"md5", "unknown"},
                                   {"threat_type", e.type},
                                   {"severity", 5},
                                   {"quarantine_time", e.time}};
    write_at(stored + ".info", info.dump(2));
  }
  window._select_nav(&MainWindow::_show_quarantine);
  shot("quarantine");
  window._select_nav(&MainWindow::_show_logs);
  shot("logs");
  // The clear question in the window's own dark box, over the log page, answered 否.
  tk.call({"interp", "alias", "", "tk_messageBox", "", "::tk::MessageBox"});
  tk.after(300, [&] {
    shot("logs-clear-question");
    tk.call({".__tk__messagebox.buttons.no", "invoke"});
  });
  window._clear_logs();
  window._select_nav(&MainWindow::_show_about);
  shot("about");

  // The settings page: a report of the sources as the loading of a signatures folder gives it,
  // with a line that could not be read and a rule file that did not compile; two trusted files,
  // two exclusions and a watched folder of the user's own.
  {
#if defined(_WIN32)
    const std::string sigs = home + "AppData\\Local\\Ardyx\\signatures\\";
#else
    const std::string sigs = home + ".local/share/ardyx/signatures/";
#endif
    SourcesReport report;
    report.ready = true;
    const auto file = [](std::string path, SourceFile::Kind kind, std::size_t entries) {
      SourceFile f;
      f.path = std::move(path);
      f.kind = kind;
      f.entries = entries;
      return f;
    };
    report.files.push_back(file("", SourceFile::Kind::kBuiltIn, 51));
    report.files.push_back(file(sigs + "main.hdb", SourceFile::Kind::kHdb, 184213));
    SourceFile hsb = file(sigs + "daily.hsb", SourceFile::Kind::kHsb, 96321);
    hsb.problems.push_back({1207, "摘要长度不对（应为 40 或 64 个十六进制字符）"});
    report.files.push_back(std::move(hsb));
    report.files.push_back(file(sigs + "md5v2.dat", SourceFile::Kind::kMd5v2, 17542));
    report.files.push_back(file(sigs + "local.fp", SourceFile::Kind::kAllowHdb, 12));
    report.files.push_back(file(sigs + "webshells.yar", SourceFile::Kind::kYara, 27));
    SourceFile broken = file(sigs + "broken.yara", SourceFile::Kind::kYara, 0);
    broken.refused = "规则无法编译";
    broken.problems.push_back({14, "syntax error, unexpected identifier"});
    report.files.push_back(std::move(broken));
    window.settings->show_sources(report);
  }
  for (const char* name : {"scan/invoice_2024.php", "scan/sub/更新程序.php"}) {
    const std::string path = dir / name;
    write_at(path, kPhpThreat + std::string(" // ") + name);
    std::string error;
    if (!window.trusted->trust_file(path, &error)) std::cerr << error << "\n";
  }
  window._select_nav(&MainWindow::_show_settings);
  shot("settings-sources");
  window.settings->add_exclusion(home + "VirtualBox VMs");
  window.settings->add_exclusion(home + "Projects" + (home.back() == '/' ? "/" : "\\") + "build");
  window.settings->show_section(SettingsPage::kTrust);
  shot("settings-trust");
  window.settings->add_watched_folder(home + "Projects");
  window.settings->show_section(SettingsPage::kRealtime);
  shot("settings-realtime");
  // A weekly full scan on Sundays, the scheduler's clock held on a Friday noon so that the line
  // below the controls says when it runs next.
  {
    std::tm friday{};
    friday.tm_year = 2027 - 1900;
    friday.tm_mon = 0;
    friday.tm_mday = 8;
    friday.tm_hour = 12;
    friday.tm_isdst = -1;
    const std::time_t noon = std::mktime(&friday);
    window._start_scheduler([noon] { return noon; });
  }
  window.settings->set_schedule({.enabled = true,
                                 .kind = ScanSchedule::Kind::kFull,
                                 .repeat = ScanSchedule::Repeat::kWeekly,
                                 .weekday = 7,
                                 .hour = 3,
                                 .minute = 0,
                                 .skip_on_battery = true});
  window.settings->show_section(SettingsPage::kSchedule);
  shot("settings-schedule");

  // Containers: a threat inside one and a file that could not be judged in full, as a container
  // step reports them (played by a step of this program's own, which tells by the name).
  {
    Detector::Steps steps = Detector::standard_steps(*window.db);
    steps.push_back(std::make_unique<ContainerLikeStep>());
    window.engine->set_detector(std::make_shared<Detector>(*window.db, std::move(steps)));
    fs::remove_all(testing::fs_path(dir / "tmp/t"));
    dir.write("containers/下载/setup_bundle.zip.exe", "holds a member");
    dir.write("containers/backup_partial.7z.exe", "cut short");
    dir.write("tmp/mail_partial.eml.exe", "cut short too");
    window._select_nav(&MainWindow::_show_custom);
    window.custom->path.set(dir / "containers");
    // The result in the window's own box (tk_messageBox is Tk's own since the log page's
    // picture), over the table; answered once it is taken.
    bool box_shown = false;
    std::function<void()> when_box = [&] {
      if (tk.call({"winfo", "exists", ".__tk__messagebox"}) != "1") {
        tk.after(100, when_box);
        return;
      }
      const std::vector<std::string> items =
          tk.call_list({window.custom->table.tree, "children", ""});
      if (!items.empty()) tk.call({window.custom->table.tree, "selection", "set", items[0]});
      shot("custom-containers");
      tk.call({".__tk__messagebox.buttons.ok", "invoke"});
      box_shown = true;
    };
    tk.after(100, when_box);
    window._start_custom_scan();
    testing::pump_until(tk, [&] { return box_shown && !window.scanning; });
    window._select_nav(&MainWindow::_show_quick);
    window._start_quick_scan();
    testing::pump_until(tk, [&] { return !window.scanning; });
    shot("quick-not-fully-scanned");
  }
  std::cout << "saved to " << out << "\n";
  std::fflush(stdout);
  std::_Exit(0);
}
