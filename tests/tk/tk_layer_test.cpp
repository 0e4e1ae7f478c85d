// Tests of the Tk layer against a real Tk on an X display (the test command provides Xvfb).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "tk/interp.h"
#include "tk/text.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;
using tk::Args;
using tk::Word;

// Handles events until `done` holds; false when that takes longer than `limit`.
template <typename Pred>
bool pump_until(tk::Interp& tk, Pred done, std::chrono::milliseconds limit = 20s) {
  // The steady clock is used so that a change of the system time cannot shorten or stretch the
  // limit. `done` is asked before the clock is looked at, so a condition that already holds gives
  // true without handling a single event.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    tk.update();
    // The pause keeps the loop from taking a whole core while other threads or short timers are
    // what the test waits for.
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Gives unwanted work a chance to show itself: a test calls this after the expected events and
// then checks that nothing more happened. A span of zero handles no events at all.
void pump_for(tk::Interp& tk, std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    tk.update();
    std::this_thread::sleep_for(1ms);
  }
}

// Seven bytes for two code points. The first lies outside the BMP and takes four bytes, the second
// takes three.
const std::string kEmoji = "\xF0\x9F\x9B\xA1\xEF\xB8\x8F";  // U+1F6E1 U+FE0F, the shield icon

// A well-formed sequence must come back unchanged, while each byte that belongs to none becomes
// the four characters \xHH with upper-case digits. The bytes E4 B8 followed by a whole character
// therefore give two escapes and then that character.
TEST(DisplayText, KeepsWellFormedTextAndSpellsOutBrokenBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;
  };
  // A hex escape in a C++ literal swallows all the hex digits after it, so a new row with a bad
  // byte before a digit or a letter from a to f needs its literal split there. The row with a NUL
  // passes its length of 3, since a plain literal would end at the NUL and leave only "a".
  const std::vector<Case> cases = {
      {"ascii", "C:\\temp\\a.bat", "C:\\temp\\a.bat"},
      {"chinese", "病毒扫描", "病毒扫描"},
      {"emoji", "a" + kEmoji, "a" + kEmoji},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"stray bytes", "bad\xFF\xFEname.bat", "bad\\xFF\\xFEname.bat"},
      {"lone continuation", "\x80x", "\\x80x"},
      {"cut-off sequence", "\xE4\xB8", "\\xE4\\xB8"},
      {"cut-off then valid", "\xE4\xB8中", "\\xE4\\xB8中"},
      {"overlong nul", "\xC0\x80", "\\xC0\\x80"},
      {"overlong three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"overlong four bytes", "\xF0\x80\x80\xAF", "\\xF0\\x80\\x80\\xAF"},
      {"encoded surrogate", "\xED\xA0\xBD", "\\xED\\xA0\\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"latin-1 name", "caf\xE9.txt", "caf\\xE9.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tk::display_text(c.bytes), c.shown) << c.name;
    EXPECT_TRUE(tk::is_valid_utf8(tk::display_text(c.bytes))) << c.name;
    // Text is valid exactly when it is shown unchanged, so the expected column also serves as the
    // expected answer of is_valid_utf8. A row that breaks this equivalence fails here even if its
    // shown text is right.
    EXPECT_EQ(tk::is_valid_utf8(c.bytes), c.bytes == c.shown) << c.name;
  }
}

// Each test gets its own interpreter, so names such as .l, .t and ::v can be used again from test
// to test. The member outlives the locals of a test body, so handles made there are released while
// the interpreter still exists.
class TkLayer : public ::testing::Test {
 protected:
  tk::Interp tk;
};

// Text that would do something if it were ever pasted into a script, and text that Tcl stores
// differently inside (NUL, characters outside the BMP), must reach every kind of widget, and a
// message box, as itself.
TEST_F(TkLayer, HostileTextShowsAsItselfEverywhereAndRunsNothing) {
  // The folder is new and empty, so a file at `marker` can only come from the `exec touch` text
  // having been run as a command.
  testing::TempDir dir;
  const std::string marker = dir / "X";
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // `shown` differs from `text` in the invalid UTF-8 row alone: its three bad bytes come back as
  // three escapes. In the other rows a difference would mean that Tcl substituted, split or cut
  // the text.
  const std::vector<Case> cases = {
      {"command substitution", "[exec touch " + marker + "]", "[exec touch " + marker + "]"},
      {"path with a command", "/home/u/[set ::pwned 1].bat", "/home/u/[set ::pwned 1].bat"},
      {"variable", "$env(HOME)", "$env(HOME)"},
      {"variable in a name", "$HOME.ps1", "$HOME.ps1"},
      {"open brace", "{", "{"},
      {"close brace", "}", "}"},
      {"unbalanced mix", "a} {b \"c", "a} {b \"c"},
      {"quote", "\"", "\""},
      {"backslash", "\\", "\\"},
      {"backslash escape", "C:\\new\\x41", "C:\\new\\x41"},
      {"line break", "line 1\nline 2", "line 1\nline 2"},
      {"percent", "%W %x 100%", "%W %x 100%"},
      {"looks like an option", "-text", "-text"},
      {"chinese", "发现威胁：木马", "发现威胁：木马"},
      {"emoji", kEmoji + " 安全", kEmoji + " 安全"},
      {"invalid utf-8", "evil\xFF\xC0\x80.exe", "evil\\xFF\\xC0\\x80.exe"},
      {"empty", "", ""},
  };

  // The literal pieces join into one line, so the semicolons are what separates the commands. Each
  // call adds its whole argument list as one element of ::recorded, which makes the list's length
  // the number of boxes. Reading -message with `dict get` works because the options come in name
  // and value pairs.
  tk.eval_literal(
      "proc tk_messageBox args {"
      "  lappend ::recorded $args;"
      "  set ::last_message [dict get $args -message];"
      "  return ok"
      "}");
  tk.call({"label", ".l"});
  tk.call({"text", ".t"});
  tk.call({"listbox", ".lb"});
  tk.call({"ttk::treeview", ".tv", "-columns", Word::list({"path", "type"})});
  for (const char* w : {".l", ".t", ".lb", ".tv"}) tk.call({"pack", w});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tk.call({".l", "configure", "-text", c.text});
    EXPECT_EQ(tk.call({".l", "cget", "-text"}), c.shown);

    // The text widget is emptied for each case because the check below reads its whole content. A
    // text widget keeps a line break of its own at the end, and "end-1c" leaves that one out of
    // the comparison.
    tk.call({".t", "delete", "1.0", "end"});
    tk.call({".t", "insert", "end", c.text});
    EXPECT_EQ(tk.call({".t", "get", "1.0", "end-1c"}), c.shown);

    tk.call({".lb", "delete", 0, "end"});
    tk.call({".lb", "insert", "end", c.text});
    EXPECT_EQ(tk.call({".lb", "get", 0}), c.shown);

    // Rows pile up in the tree from case to case, so the checks go by the item id that `insert`
    // returns and not by position. The inner list keeps the text as one column value even when it
    // holds spaces or unbalanced braces.
    const std::string row = tk.call(
        {".tv", "insert", "", "end", "-text", c.text, "-values", Word::list({c.text, "x"})});
    EXPECT_EQ(tk.call({".tv", "item", row, "-text"}), c.shown);
    // The values are split again as a Tcl list, which must give back two elements: for the text
    // `a} {b "c` a quoting mistake would change their number or fail to parse.
    EXPECT_EQ(tk.call_list({".tv", "item", row, "-values"}),
              (std::vector<std::string>{c.shown, "x"}));
    EXPECT_EQ(tk.call({".tv", "set", row, "path"}), c.shown);

    EXPECT_EQ(tk.call({"tk_messageBox", "-title", "提示", "-message", c.text}), "ok");
    EXPECT_EQ(tk.call({"set", "::last_message"}), c.shown);
  }
  // Tk puts off drawing until it is idle, so the widgets are drawn here, before the checks that no
  // text was run.
  tk.update();

  EXPECT_EQ(tk.call_int({"llength", tk.call({"set", "::recorded"})}),
            static_cast<long long>(cases.size()));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(tk.call_bool({"info", "exists", "::pwned"}));
}

// .icon and .same share font and size and differ only in the emoji, so the greater requested width
// must come from it. .plain has the default font and takes no part in that comparison.
TEST_F(TkLayer, EmojiRoundTripsThroughALabelAndTakesRoom) {
  tk.call({"label", ".plain", "-text", "ab"});
  tk.call({"label", ".icon", "-text", "a" + kEmoji + "b", "-font",
           Word::list({"Noto Color Emoji", 24})});
  tk.call({"label", ".same", "-text", "ab", "-font", Word::list({"Noto Color Emoji", 24})});
  tk.call({"pack", ".plain", ".icon", ".same"});
  tk.update();
  EXPECT_EQ(tk.call({".icon", "cget", "-text"}), "a" + kEmoji + "b");
  EXPECT_GT(tk.call_int({"winfo", "reqwidth", ".icon"}),
            tk.call_int({"winfo", "reqwidth", ".same"}));
  EXPECT_GT(tk.call_int({"font", "measure", "TkDefaultFont", kEmoji}), 0);
  // The same text read back through a second widget and Tcl's own string commands.
  tk.call({"text", ".t"});
  tk.call({".t", "insert", "end", tk.call({".icon", "cget", "-text"})});
  EXPECT_EQ(tk.call({".t", "get", "1.0", "end-1c"}), "a" + kEmoji + "b");
  // Here Tcl does the comparing, on two texts that reached it by different ways: one read back
  // from a widget, one passed directly from C++. They must agree inside Tcl too, not only after
  // conversion back to UTF-8.
  EXPECT_TRUE(tk.call_bool(
      {"string", "equal", tk.call({".t", "get", "1.0", "end-1c"}), "a" + kEmoji + "b"}));
}

TEST_F(TkLayer, WordsKeepTheirKindAndListsNeedNoQuoting) {
  const Word hostile_list = Word::list({"a b", "{", "[exit]", "", Word::list({"x", "$y"})});
  // The five elements include the empty string and the nested list, each counted as one. Were the
  // list built by joining texts, the blank in "a b" or the lone brace would upset the count.
  EXPECT_EQ(tk.call_int({"llength", hostile_list}), 5);
  EXPECT_EQ(tk.call({"lindex", hostile_list, 1}), "{");
  EXPECT_EQ(tk.call({"lindex", hostile_list, 2}), "[exit]");
  // Two indexes step into the nested list: element 4 is the list of x and $y, and its element 1 is
  // $y, still unsubstituted.
  EXPECT_EQ(tk.call({"lindex", hostile_list, 4, 1}), "$y");
  // Tcl counts characters, so the two characters give 2 although they take six bytes in UTF-8.
  EXPECT_EQ(tk.call_int({"string", "length", "中文"}), 2);
  EXPECT_EQ(tk.call_int({"set", "::n", 42}), 42);
  EXPECT_EQ(tk.call_int({"set", "::n", -7LL}), -7);
  EXPECT_EQ(tk.call({"set", "::n", std::size_t{123}}), "123");
  // All 64 bits set is 2^64 - 1, beyond the signed range; passed through a signed integer it would
  // come back as -1.
  EXPECT_EQ(tk.call({"set", "::n", ~std::uint64_t{0}}), "18446744073709551615");
  EXPECT_DOUBLE_EQ(tk.call_double({"set", "::n", 2.5}), 2.5);
  EXPECT_TRUE(tk.call_bool({"set", "::n", true}));
  EXPECT_EQ(tk.call({"set", "::n", std::string("moved")}), "moved");
  EXPECT_EQ(tk.call({"set", "::n", std::string_view("view")}), "view");
  EXPECT_EQ(tk.call_list({"list", "a", 1, 2.5}), (std::vector<std::string>{"a", "1", "2.5"}));
  // A NUL travels through Tcl's internal form and back.
  EXPECT_EQ(tk.call({"set", "::n", std::string("a\0b", 3)}), std::string("a\0b", 3));
  // The NUL counts as a character of its own; text cut at the NUL would have length 1.
  EXPECT_EQ(tk.call_int({"string", "length", std::string("a\0b", 3)}), 3);
}

TEST_F(TkLayer, FailedCallsThrowTheTclMessageOrGiveNoValue) {
  try {
    tk.call({"no_such_command", "x"});
    // Reached only when the call returned, so a missing exception fails the test instead of
    // passing unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const tk::Error& e) {
    EXPECT_STREQ(e.what(), "invalid command name \"no_such_command\"");
  }
  EXPECT_EQ(tk.try_call({"no_such_command"}), std::nullopt);
  EXPECT_EQ(tk.try_call({"set", "::v", "中文"}), "中文");
  EXPECT_THROW(tk.call({}), tk::Error);
  EXPECT_THROW(tk.call({"label", ".l", "-no-such-option", 1}), tk::Error);
  // The `set` itself succeeds in this and the next three checks. What throws is the conversion of
  // its result, so a typed call can fail after the command has already taken effect.
  EXPECT_THROW(tk.call_int({"set", "::v", "abc"}), tk::Error);
  EXPECT_THROW(tk.call_double({"set", "::v", "abc"}), tk::Error);
  EXPECT_THROW(tk.call_bool({"set", "::v", "maybe"}), tk::Error);
  EXPECT_THROW(tk.call_list({"set", "::v", "{"}), tk::Error);
  EXPECT_THROW(tk.eval_literal("error {from a literal}"), tk::Error);
}

TEST_F(TkLayer, CallsFromAnotherThreadAreRefused) {
  // The starting values are the opposite of what is expected, so the checks cannot pass unless the
  // thread really wrote them. They are read only after the join, which is why plain variables are
  // enough.
  std::optional<std::string> result = "untouched";
  bool threw = false;
  bool on_ui = true;
  std::thread other([&] {
    result = tk.try_call({"set", "::v", 1});
    on_ui = tk.on_ui_thread();
    // The exception has to be caught inside the thread, because one that leaves a thread's
    // function ends the whole program.
    try {
      tk.call({"set", "::v", 1});
    } catch (const tk::Error&) {
      threw = true;
    }
  });
  other.join();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_TRUE(threw);
  EXPECT_FALSE(on_ui);
  EXPECT_TRUE(tk.on_ui_thread());
}

TEST_F(TkLayer, CallbacksReceiveTheirArgumentsAsTextAndReturnResults) {
  Args seen;
  tk::Command echo = tk.command([&](const Args& args) {
    seen = args;
    return "got " + std::to_string(args.size());
  });
  const std::string hostile = "[exec touch X] $env(HOME) {" + kEmoji + "\n中文";
  // The count is 3 because the command's own name is not among the arguments. The number arrives
  // as the text "7" and the byte FF as its escape, the same spelling a widget would show.
  EXPECT_EQ(tk.call({echo.name(), hostile, 7, "bad\xFF"}), "got 3");
  EXPECT_EQ(seen, (Args{hostile, "7", "bad\\xFF"}));

  int clicks = 0;
  tk::Command click = tk.command([&] { ++clicks; });
  tk.call({"button", ".b", "-text", "扫描", "-command", click.name()});
  // `invoke` runs the button's command before it returns, so the clicks can be counted without
  // pumping events.
  tk.call({".b", "invoke"});
  tk.call({".b", "invoke"});
  EXPECT_EQ(clicks, 2);

  // A binding's % fields are substituted by Tk as whole words, whatever the event carries.
  tk::Command on_event = tk.command([&](const Args& args) { seen = args; });
  tk.call({"frame", ".f", "-width", 20, "-height", 20});
  tk.call({"pack", ".f"});
  tk.update();
  tk.call({"bind", ".f", "<<Hostile>>", Word::list({on_event.name(), "%d", "fixed"})});
  // The event is handled during `event generate` itself, so `seen` is filled when the call
  // returns. The blanks, braces and line break in the data must not split it: the callback gets
  // two words, not more.
  tk.call({"event", "generate", ".f", "<<Hostile>>", "-data", hostile});
  EXPECT_EQ(seen, (Args{hostile, "fixed"}));

  // An `after` script naming the command, the way the window schedules its own work.
  clicks = 0;
  tk.call({"after", 1, click.name()});
  EXPECT_TRUE(pump_until(tk, [&] { return clicks == 1; }));
}

TEST_F(TkLayer, CommandLivesExactlyAsLongAsItsHandle) {
  int calls = 0;
  std::string name;
  {
    tk::Command cmd = tk.command([&] { ++calls; });
    name = cmd.name();
    EXPECT_TRUE(cmd.alive());
    tk.call({name});
    // Ownership goes over to `moved` under the same name. When the block ends both handles are
    // destroyed, and the command must stay callable until then and be gone after.
    tk::Command moved = std::move(cmd);
    EXPECT_EQ(moved.name(), name);
    tk.call({name});
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(tk.call({"info", "commands", name}), "");
  EXPECT_THROW(tk.call({name}), tk::Error);

  // Two handles never share a name, and assigning over a handle deletes its old command.
  tk::Command a = tk.command([] {});
  tk::Command b = tk.command([] {});
  EXPECT_NE(a.name(), b.name());
  const std::string old_name = a.name();
  // `a` drops its first command and takes over that of `b`, so the old name must disappear while
  // the new one stays registered.
  a = std::move(b);
  EXPECT_EQ(tk.call({"info", "commands", old_name}), "");
  EXPECT_EQ(tk.call({"info", "commands", a.name()}), a.name());

  // Deleted from the Tcl side: the handle notices and its reset does nothing more.
  tk.call({"rename", a.name(), ""});
  EXPECT_FALSE(a.alive());
  a.reset();
  EXPECT_EQ(a.name(), "");
}

TEST_F(TkLayer, CallbackThatDeletesItsOwnCommandFinishesSafely) {
  tk::Command self;
  const std::string captured(200, 'z');  // heap storage inside the closure
  // `self` is created empty first because the closure refers to it; the text is copied into the
  // closure. Calling the command then deletes it from within, and the result must still reach the
  // caller.
  self = tk.command([&self, captured] {
    self.reset();
    return captured;  // the closure is still alive while it runs
  });
  const std::string name = self.name();
  EXPECT_EQ(tk.call({name}), captured);
  EXPECT_EQ(tk.call({"info", "commands", name}), "");
}

TEST_F(TkLayer, ExceptionInACallbackBecomesATclError) {
  tk::Command boom = tk.command([]() -> std::string { throw std::runtime_error("扫描失败: [x]"); });
  // An int is not a std::exception and carries no message, so this covers the fallback text that
  // is expected further down.
  tk::Command odd = tk.command([] { throw 42; });
  try {
    tk.call({boom.name()});
    ADD_FAILURE() << "no error";
  } catch (const tk::Error& e) {
    EXPECT_STREQ(e.what(), "扫描失败: [x]");
  }
  // `catch` runs the list as a script, returns 1 for an error and leaves the message in ::msg.
  // This shows that a Tcl script can handle the failure too, not just a C++ caller.
  EXPECT_EQ(tk.call({"catch", Word::list({boom.name()}), "::msg"}), "1");
  EXPECT_EQ(tk.call({"set", "::msg"}), "扫描失败: [x]");
  EXPECT_EQ(tk.call({"catch", Word::list({odd.name()}), "::msg"}), "1");
  EXPECT_EQ(tk.call({"set", "::msg"}), "unknown C++ exception");
  // The interpreter goes on working.
  EXPECT_EQ(tk.call({"set", "::v", "ok"}), "ok");
}

TEST_F(TkLayer, VariablesDriveCheckButtonsAndProgressBars) {
  // A check button stores 1 when on and 0 when off unless told otherwise, so one `invoke` turns
  // the starting 0 into 1 and the next turns it back.
  tk::Var accel = tk.variable(0);
  tk.call({"checkbutton", ".c", "-text", "加速", "-variable", accel.name()});
  tk.call({".c", "invoke"});
  EXPECT_TRUE(accel.get_bool());
  EXPECT_EQ(accel.get_int(), 1);
  tk.call({".c", "invoke"});
  EXPECT_FALSE(accel.get_bool());

  tk::Var ttk_accel = tk.variable(false);
  tk.call({"ttk::checkbutton", ".tc", "-variable", ttk_accel.name()});
  // This goes the other way round: the program writes the variable and the widget has to follow,
  // without a click or an event loop pass in between.
  EXPECT_TRUE(ttk_accel.set(true));
  EXPECT_TRUE(tk.call_bool({".tc", "instate", "selected"}));

  tk::Var progress = tk.variable(0.0);
  tk.call({"ttk::progressbar", ".p", "-maximum", 100, "-variable", progress.name()});
  progress.set(42.5);
  EXPECT_DOUBLE_EQ(tk.call_double({".p", "cget", "-value"}), 42.5);
  EXPECT_EQ(progress.get_double(), 42.5);

  tk::Var status = tk.variable("[exec touch X]");
  tk.call({"label", ".s", "-textvariable", status.name()});
  EXPECT_EQ(tk.call({".s", "cget", "-text"}), "[exec touch X]");
  EXPECT_EQ(status.get(), "[exec touch X]");
  // Text that is no number gives no value from get_int and get_double, while get_bool answers
  // false. A caller of get_bool therefore cannot tell unreadable text from a real false.
  EXPECT_EQ(status.get_int(), std::nullopt);
  EXPECT_EQ(status.get_double(), std::nullopt);
  EXPECT_FALSE(status.get_bool());

  std::string name;
  {
    tk::Var scratch = tk.variable("x");
    name = scratch.name();
    EXPECT_NE(name, status.name());
    EXPECT_TRUE(tk.call_bool({"info", "exists", name}));
  }
  EXPECT_FALSE(tk.call_bool({"info", "exists", name}));
}

TEST_F(TkLayer, PostsFromManyThreadsAllArriveInPerThreadOrderOnTheUiThread) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  // The outer vector has its full size before a thread starts, so the closures only append to the
  // inner lists and never move them. Since those closures run on one thread, no lock is needed.
  std::vector<std::vector<int>> seen(kThreads);  // touched on the UI thread only
  int total = 0;
  bool all_on_ui = true;
  tk::Poster poster = tk.poster();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string text = "file " + std::to_string(i);  // a copy travels with the closure
        // `t`, `i` and the text are captured by value because the loop has moved on by the time
        // the closure runs. The rest is captured by reference and stays valid, as the counts are
        // waited for below.
        EXPECT_TRUE(poster.post([&, t, i, text] {
          all_on_ui = all_on_ui && tk.on_ui_thread() && text == "file " + std::to_string(i);
          seen[t].push_back(i);
          ++total;
        }));
      }
    });
  }
  // Waits for 8 * 5000 = 40000 closures, handling them while the threads are still posting. The
  // joins come afterwards so that posting and handling overlap.
  EXPECT_TRUE(pump_until(tk, [&] { return total == kThreads * kPerThread; }));
  for (auto& th : threads) th.join();
  // One more pass after all threads have ended would run any closure delivered twice, and the
  // second look at the total would then exceed 40000.
  tk.update();
  EXPECT_EQ(total, kThreads * kPerThread);
  EXPECT_TRUE(all_on_ui);
  for (int t = 0; t < kThreads; ++t) {
    // The size is asserted first because the loop below indexes up to kPerThread - 1 and would
    // read past the end of a shorter list.
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread)) << "thread " << t;
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(TkLayer, PostsAndTimersRunInOrderAndCanUpdateWidgets) {
  std::vector<std::string> order;
  tk.call({"label", ".status"});
  tk.post([&] { order.push_back("post 1"); });
  tk.after(30, [&] { order.push_back("after 30"); });
  tk.after(5, [&] { order.push_back("after 5"); });
  // With 1 ms this timer would be due before the other two, so it would show up early in `order`
  // if cancelling did not work.
  const tk::TimerId cancelled = tk.after(1, [&] { order.push_back("cancelled"); });
  tk.post([&] {
    order.push_back("post 2");
    tk.call({".status", "configure", "-text", "正在扫描..."});
  });
  // No event has been handled yet, so the timer is certainly still pending and the first cancel
  // succeeds. The second finds nothing to cancel and says so.
  EXPECT_TRUE(tk.cancel_after(cancelled));
  EXPECT_FALSE(tk.cancel_after(cancelled));
  EXPECT_TRUE(pump_until(tk, [&] { return order.size() == 4; }));
  // The four expected entries are in by now; the extra time lets the cancelled timer appear if it
  // is still alive.
  pump_for(tk, 20ms);
  EXPECT_EQ(order, (std::vector<std::string>{"post 1", "post 2", "after 5", "after 30"}));
  EXPECT_EQ(tk.call({".status", "cget", "-text"}), "正在扫描...");
}

TEST_F(TkLayer, ExceptionInAPostedClosureGoesToTheBackgroundErrorHandler) {
  tk.eval_literal("proc bgerror {msg} { lappend ::bgerrors $msg }");
  tk.post([] { throw std::runtime_error("posted [boom]"); });
  tk.after(0, [] { throw std::runtime_error("timer {boom}"); });
  // Posted after the closure that throws, this one shows that an exception does not stop the
  // queue.
  bool later_ran = false;
  tk.post([&] { later_ran = true; });
  EXPECT_TRUE(pump_until(tk, [&] {
    // Tcl reports background errors later, from the event loop, so the test waits for both.
    // ::bgerrors does not exist before the first report; try_call then gives no value, and the
    // empty text in its place counts as a list of length 0.
    return later_ran &&
           tk.call_int({"llength", tk.try_call({"set", "::bgerrors"}).value_or("")}) == 2;
  }));
  EXPECT_EQ(tk.call_list({"set", "::bgerrors"}),
            (std::vector<std::string>{"posted [boom]", "timer {boom}"}));
}

TEST_F(TkLayer, BackgroundErrorsReachTheProgramsSinkInsteadOfADialog) {
  std::vector<std::string> seen;
  tk.on_background_error([&](const std::string& message) { seen.push_back(message); });
  tk.post([] { throw std::runtime_error("扫描 [失败]"); });
  tk.after(0, [] { throw std::runtime_error("timer {boom}"); });
  EXPECT_TRUE(pump_until(tk, [&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"扫描 [失败]", "timer {boom}"}));
  // No dialog of Tk's own was opened for them.
  EXPECT_EQ(tk.call({"winfo", "exists", ".bgerrorDialog"}), "0");
}

TEST_F(TkLayer, RunReturnsOnQuitFromAnotherThreadOrWhenTheWindowCloses) {
  tk::Poster poster = tk.poster();
  // The worker only posts, and `quit` itself runs on the UI thread. The post may come before `run`
  // has started; it then waits in the queue until the loop takes it.
  std::thread worker([&] { poster.post([&] { tk.quit(); }); });
  tk.run();
  worker.join();

  // Destroying the main window from within the loop must end `run` without a call of `quit`.
  tk.after(5, [&] { tk.call({"destroy", "."}); });
  tk.run();
  // Tk now refuses widget commands; the interpreter's destructor copes with the gone window.
  EXPECT_EQ(tk.try_call({"winfo", "exists", "."}), std::nullopt);
  // Posted closures depend on the interpreter and not on the window, so they still run after the
  // window is gone.
  bool ran = false;
  tk.post([&] { ran = true; });
  tk.update();
  EXPECT_TRUE(ran);
}

// Handles that outlive the interpreter: posting is refused and drops the closure, queued closures
// and pending timers are dropped without running, and commands and variables go inert.
TEST(TkLifetime, HandlesOutlivingTheInterpreterAreInert) {
  auto owner = std::make_shared<int>(0);  // counts the closures that still exist
  int ran = 0;
  // The handles are declared outside the block and start out empty, so that they are still there
  // to be tried after the interpreter inside it has been destroyed.
  tk::Poster poster;
  tk::Command cmd;
  tk::Var var;
  {
    tk::Interp tk;
    poster = tk.poster();
    cmd = tk.command([&] { ++ran; });
    var = tk.variable("x");
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(poster.post([&ran, owner] { ++ran; }));
    tk.after(1, [&ran, owner] { ++ran; });
    // One owner here, 100 in the posted closures and one in the timer make 102. No event is
    // handled in this block, so none of them has run or been released yet.
    EXPECT_EQ(owner.use_count(), 102);
  }
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(owner.use_count(), 1);
  EXPECT_FALSE(poster.post([&ran, owner] { ++ran; }));
  // Back at 1, which means the refused closure was destroyed and not kept somewhere.
  EXPECT_EQ(owner.use_count(), 1);
  EXPECT_FALSE(cmd.alive());
  EXPECT_FALSE(var.set(1));
  EXPECT_EQ(var.get(), "");
  cmd.reset();
  EXPECT_FALSE(tk::Poster().post([] {}));

  // A later interpreter on the same thread never sees the old one's work.
  tk::Interp next;
  // 30 ms is well past the 1 ms of the old timer, so leftover work would have run by now and
  // raised `ran`.
  pump_for(next, 30ms);
  EXPECT_EQ(ran, 0);
}

TEST(TkLifetime, PostingWhileTheInterpreterIsDestroyedIsSafe) {
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::atomic<int> ran{0};
  // Held by pointer so that the test chooses the moment of destruction. The variable may share its
  // name with the namespace because a name before :: is never looked up as a variable.
  auto tk = std::make_unique<tk::Interp>();
  tk::Poster poster = tk->poster();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        if (poster.post([&] { ++ran; })) {
          ++accepted;
        } else {
          ++refused;
        }
        // A steady stream, not a flood that the UI thread could never catch up with (update
        // would then never find the queue empty). Windows sleeps in whole milliseconds or not
        // at all: there a shorter sleep is no pause.
#if defined(_WIN32)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
        std::this_thread::sleep_for(std::chrono::microseconds(1));
#endif
      }
    });
  }
  // Waits until more than 1000 closures have run, so that the interpreter is destroyed in the
  // middle of steady traffic and not before the threads have got going.
  pump_until(*tk, [&] { return ran > 1000; });
  // The four threads are still posting at this point. A post must from now on be refused, and
  // closures already queued are dropped without running.
  tk.reset();
  const int ran_at_end = ran;
  // The threads go on for a while against the destroyed interpreter, which is what makes the count
  // of refused posts rise above zero. Setting `stop` earlier could end them before they tried.
  std::this_thread::sleep_for(20ms);
  stop = true;
  for (auto& th : threads) th.join();
  // Compared only after the joins, when nothing can post any more: an equal count means that no
  // closure ran once the interpreter was gone.
  EXPECT_EQ(ran, ran_at_end);
  EXPECT_GT(ran_at_end, 1000);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace ardyx
