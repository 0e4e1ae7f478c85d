// A thin C++ layer over the Tcl/Tk 8.6 C API.
//
// Every call into Tcl is a list of words handed to Tcl_EvalObjv; no script is ever assembled
// from text, so a file name such as "[exec rm x].bat" or "$HOME.ps1" is one word and shows as
// itself. Widgets are referred to by their path names, C++ callbacks are Tcl commands with
// generated names whose lifetime is a handle object, and other threads reach the UI thread only
// through `post`.
//
// Typical use, on the thread that owns the interpreter:
//
//   tk::Interp tk;
//   tk::Command on_click = tk.command([&] { ... });
//   tk.call({"ttk::button", ".b", "-text", "扫描", "-command", on_click.name()});
//   tk.call({"pack", ".b", "-side", "left", "-padx", 10});
//   tk.call({"ttk::treeview", ".t", "-columns", tk::Word::list({"path", "type"})});
//   tk.call({".t", "insert", "", "end", "-values", tk::Word::list({path, type})});
//   tk::Command on_menu = tk.command([&](const tk::Args& xy) { ... });
//   tk.call({"bind", ".t", "<Button-3>", tk::Word::list({on_menu.name(), "%X", "%Y"})});
//   tk::Poster poster = tk.poster();  // hand to worker threads
//   tk.run();
//
// Tk rewrites every % in a binding's script before it runs it, so a binding's words are a
// command name and % fields only; the values it acts on travel in the callback's closure.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

namespace ardyx::tk {

namespace detail {
struct Core;
struct CommandRecord;
struct TimerRecord;
}  // namespace detail

// A failed Tcl call; what() is the interpreter's result text (in UTF-8). A plain value.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One word of a Tcl command: text, a whole number, a real number or a list of words. A plain
// value: any thread may build, copy and destroy one, since no Tcl object exists until a call on
// the UI thread uses it. Text is passed through display_text() on the way in, so any byte string
// is accepted and arrives as readable, well-formed text.
class Word {
 public:
  Word(const char* text) : value_(std::string(text == nullptr ? "" : text)) { fix_text(); }
  Word(std::string_view text) : value_(std::string(text)) { fix_text(); }
  Word(const std::string& text) : value_(text) { fix_text(); }
  Word(std::string&& text) : value_(std::move(text)) { fix_text(); }
  Word(bool b) : value_(static_cast<long long>(b ? 1 : 0)) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Word(T n) : value_(from_integer(n)) {}
  Word(double x) : value_(x) {}

  // A list word, e.g. the -values of a tree view row or a -command with arguments. Tcl builds
  // the list's text itself, so elements need no quoting whatever they contain.
  static Word list(std::vector<Word> items);

 private:
  friend class Interp;
  friend class Var;
  struct List {
    std::vector<Word> items;
  };
  using Value = std::variant<std::string, long long, double, List>;

  explicit Word(List items) : value_(std::move(items)) {}
  void fix_text();
  template <typename T>
  static Value from_integer(T n) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(long long)) {
      if (n > static_cast<T>(std::numeric_limits<long long>::max())) return std::to_string(n);
    }
    return static_cast<long long>(n);
  }
  // Makes a new Tcl object (reference count 0) for this word. UI thread only.
  Tcl_Obj* to_obj() const;

  Value value_;
};

using Words = std::vector<Word>;

// The arguments a Tcl command passed to a C++ callback, without the command's own name.
using Args = std::vector<std::string>;

// A C++ callback registered as a Tcl command under a generated name. Destroying (or reset()ing)
// the handle deletes the command; after that, or once the interpreter is gone, the name is
// unknown to Tcl and nothing is called. Movable, not copyable; UI thread only.
class Command {
 public:
  Command() = default;
  Command(Command&&) noexcept = default;
  Command& operator=(Command&& other) noexcept;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // The command's name, to be used as a word (-command, bind, after). Empty for an empty handle.
  const std::string& name() const;
  // True while the command exists in the interpreter.
  bool alive() const;
  void reset();

 private:
  friend class Interp;
  explicit Command(std::shared_ptr<detail::CommandRecord> record) : record_(std::move(record)) {}
  std::shared_ptr<detail::CommandRecord> record_;
};

// A global Tcl variable with a generated name, for -variable and -textvariable options (check
// buttons, progress bars). Unset when the handle dies. Reads give the neutral value (empty, no
// value, false) when the variable is unset, holds something else or the interpreter is gone.
// Movable, not copyable; UI thread only.
class Var {
 public:
  Var() = default;
  Var(Var&&) noexcept = default;
  Var& operator=(Var&& other) noexcept;
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  ~Var();

  const std::string& name() const { return name_; }
  // Sets the value; false when that failed (e.g. the interpreter is gone).
  bool set(const Word& value);
  std::string get() const;
  std::optional<long long> get_int() const;
  std::optional<double> get_double() const;
  bool get_bool() const;

 private:
  friend class Interp;
  Var(std::shared_ptr<detail::Core> core, std::string name)
      : core_(std::move(core)), name_(std::move(name)) {}
  Tcl_Obj* value_obj() const;
  std::shared_ptr<detail::Core> core_;
  std::string name_;
};

// Queues closures to run on the UI thread, in the order queued (like `after 0`). Copyable and
// usable from any thread. Once the interpreter is gone, posting drops the closure and returns
// false; closures still queued then are dropped too. A closure should carry copies of the values
// it shows, since it runs later on another thread. The UI thread runs queued closures in runs of
// at most a few milliseconds; a closure that enters a nested event loop (a modal dialog) holds
// back the closures queued after it until that loop ends.
class Poster {
 public:
  Poster() = default;
  bool post(std::function<void()> fn) const;

 private:
  friend class Interp;
  explicit Poster(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

// Identifies a pending after() closure, for cancel_after().
using TimerId = std::uint64_t;

// The Tcl interpreter with Tk loaded, and its main window ".". Created, used and destroyed on one
// thread, the UI thread; only poster() handles may be used elsewhere. Calls from another thread
// throw Error (try_call gives no value) instead of touching the interpreter.
class Interp {
 public:
  // Creates the interpreter and initialises Tcl and Tk; `app_name` becomes argv0, from which Tk
  // takes the window's class and first title. Throws Error when Tk cannot start (no display).
  explicit Interp(std::string_view app_name = "ardyx");
  ~Interp();
  Interp(const Interp&) = delete;
  Interp& operator=(const Interp&) = delete;

  // Runs one command given as words and returns its result text. Throws Error with the Tcl
  // result text when the command fails.
  std::string call(const Words& words);
  // The same without throwing: no value when the command fails.
  std::optional<std::string> try_call(const Words& words);
  // The result read as a whole number, a real number, a boolean or a list of texts; Error when
  // the command fails or its result is not of that kind.
  long long call_int(const Words& words);
  double call_double(const Words& words);
  bool call_bool(const Words& words);
  std::vector<std::string> call_list(const Words& words);

  // Runs a script that is a string literal of the program (never text built at run time), e.g.
  // a test's recorder procedure. Throws Error when it fails.
  template <std::size_t N>
  std::string eval_literal(const char (&script)[N]) {
    return eval_fixed(script);
  }

  // Registers `fn` as a Tcl command. `fn` takes the call's arguments as `const Args&`, or
  // nothing; it returns nothing or the command's result as std::string. An exception thrown by
  // `fn` becomes a Tcl error whose message is the exception's what() text.
  template <typename F>
  Command command(F&& fn) {
    return make_command(wrap(std::forward<F>(fn)));
  }

  // Creates a global variable with a generated name and an initial value.
  Var variable(const Word& initial = Word(""));

  Poster poster() const { return Poster(core_); }
  bool post(std::function<void()> fn) const { return poster().post(std::move(fn)); }

  // Runs `fn` once on the UI thread after `ms` milliseconds (like `after ms`). Timers still
  // pending when the interpreter is destroyed are dropped.
  TimerId after(int ms, std::function<void()> fn);
  // Cancels a pending timer; false when it has already run or was cancelled.
  bool cancel_after(TimerId id);

  // Runs the event loop until quit() is called or every Tk main window has been destroyed.
  void run();
  // Makes run() return once the current event has been handled. UI thread only; from another
  // thread, post a closure that calls it.
  void quit() { quit_requested_ = true; }
  // Handles every pending event, idle callbacks included, then returns (Tcl's `update`).
  void update();

  bool on_ui_thread() const;

  // Hands every error raised in an event handler (an exception from a callback, a failing
  // `after` closure or widget binding) to `sink` with its message, instead of Tk's own handler,
  // which opens a dialog with the error's stack trace. A later call replaces the sink.
  void on_background_error(std::function<void(const std::string& message)> sink);

 private:
  using Callback = std::function<std::string(const Args&)>;

  template <typename F>
  static Callback wrap(F&& fn) {
    using Fn = std::decay_t<F>;
    if constexpr (std::is_invocable_v<Fn&, const Args&>) {
      if constexpr (std::is_void_v<std::invoke_result_t<Fn&, const Args&>>) {
        return [f = Fn(std::forward<F>(fn))](const Args& args) mutable {
          f(args);
          return std::string();
        };
      } else {
        return [f = Fn(std::forward<F>(fn))](const Args& args) mutable {
          return std::string(f(args));
        };
      }
    } else {
      static_assert(std::is_invocable_v<Fn&>, "a callback takes (const Args&) or nothing");
      if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
        return [f = Fn(std::forward<F>(fn))](const Args&) mutable {
          f();
          return std::string();
        };
      } else {
        return [f = Fn(std::forward<F>(fn))](const Args&) mutable { return std::string(f()); };
      }
    }
  }

  Command make_command(Callback fn);
  std::string eval_fixed(const char* script);
  // Evaluates the words; on success returns the result object (owned by the interpreter, valid
  // until the next call), on failure nullptr with the error text in `error` when given.
  Tcl_Obj* eval(const Words& words, std::string* error);
  Tcl_Obj* eval_or_throw(const Words& words);
  static void run_timer(void* client_data);

  std::shared_ptr<detail::Core> core_;
  std::map<TimerId, std::unique_ptr<detail::TimerRecord>> timers_;
  TimerId next_timer_ = 1;
  bool quit_requested_ = false;
  Command background_error_handler_;
};

// Frees what Tcl keeps for the calling thread (its memory caches, its thread data). For a thread
// other than the program's own that made an interpreter, once that interpreter is gone.
void finalize_thread();

}  // namespace ardyx::tk
