#include "tk/interp.h"

#include <tcl.h>
#include <tk.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "base/thread_annotations.h"
#include "tk/text.h"

namespace ardyx::tk {
namespace detail {

// What the interpreter shares with its handles (commands, variables, posters), which may outlive
// it. `interp` and `next_name` belong to the UI thread; `accepting` is read by posting threads.
struct Core {
  Tcl_Interp* interp = nullptr;  // null once the interpreter is gone
  Tcl_ThreadId thread = nullptr;
  std::uint64_t next_name = 1;
  SharedMutex post_mutex;
  bool accepting GUARDED_BY(post_mutex) = false;

  // Posted closures wait here, in order, and one Tcl event at a time runs them: a post costs a
  // lock and a push, and wakes the UI thread only when no run is already on its way.
  Mutex queue_mutex;
  std::deque<std::function<void()>> queue GUARDED_BY(queue_mutex);
  bool scheduled GUARDED_BY(queue_mutex) = false;  // a run is queued or pending
  void* idle_pending = nullptr;  // the client data of a pending re-queue; UI thread
};

// One registered callback. Shared by its Command handle and by the Tcl command's client data, so
// that a callback that deletes its own command while running still finishes on a live closure.
// UI thread only.
struct CommandRecord {
  std::function<std::string(const Args&)> fn;
  std::string name;
  Tcl_Interp* interp = nullptr;
  Tcl_Command token = nullptr;  // null once Tcl has deleted the command
};

// A pending after() closure, owned by the interpreter's timer map. UI thread only.
struct TimerRecord {
  Interp* owner = nullptr;
  TimerId id = 0;
  std::function<void()> fn;
  Tcl_TimerToken token = nullptr;
};

}  // namespace detail

namespace {

using detail::Core;

constexpr const char* kWrongThread = "Tk used from a thread other than the UI thread";

// Tcl's own converter between standard UTF-8 and its internal form (NUL as C0 80, characters
// outside the BMP as surrogate pairs); process-wide and thread-safe once fetched.
Tcl_Encoding utf8_encoding() {
  static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
  return encoding;
}

// A new Tcl string object for well-formed UTF-8 text. Text without NUL and without 4-byte
// sequences is already in Tcl's internal form, which is the common case and skips the converter.
Tcl_Obj* text_obj(std::string_view utf8) {
  bool plain = true;
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0 || b >= 0xF0) {
      plain = false;
      break;
    }
  }
  if (plain) return Tcl_NewStringObj(utf8.data(), static_cast<int>(utf8.size()));
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), static_cast<int>(utf8.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return obj;
}

// The text of a Tcl object in standard UTF-8.
std::string text_of(Tcl_Obj* obj) {
  int length = 0;
  const char* s = Tcl_GetStringFromObj(obj, &length);
  bool plain = true;
  for (int i = 0; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0xC0 || b == 0xED) {  // encoded NUL or (possibly) a surrogate
      plain = false;
      break;
    }
  }
  if (plain) return std::string(s, static_cast<std::size_t>(length));
  Tcl_DString ds;
  Tcl_UtfToExternalDString(utf8_encoding(), s, length, &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

bool on_thread(const Core& core) {
  return core.interp != nullptr && Tcl_GetCurrentThread() == core.thread;
}

// An exception escaping a closure that Tcl called from its event loop goes to the interpreter's
// background error handler (`bgerror`), like an error in an `after` script.
void run_guarded(Core& core, const std::function<void()>& fn) {
  std::string message;
  try {
    fn();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown C++ exception";
  }
  if (core.interp == nullptr) return;
  Tcl_SetObjResult(core.interp, text_obj(display_text(message)));
  Tcl_BackgroundException(core.interp, TCL_ERROR);
}

// The Tcl event that runs the posted closures: the header Tcl sees, then the shared state.
struct PostEvent {
  Tcl_Event header;
  std::shared_ptr<Core> core;
};

// How long one run of posted closures may keep the event loop before it lets timers, window
// events and redrawing in; the rest of the queue runs in the next run, in order.
constexpr auto kPostRunBudget = std::chrono::milliseconds(8);

int run_post_event(Tcl_Event* event, int flags);

void queue_post_event(const std::shared_ptr<Core>& core, bool from_ui_thread) {
  void* memory = Tcl_Alloc(sizeof(PostEvent));
  auto* event = new (memory) PostEvent{Tcl_Event{}, core};
  event->header.proc = run_post_event;
  event->header.nextPtr = nullptr;
  if (from_ui_thread) {
    Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
  } else {
    Tcl_ThreadQueueEvent(core->thread, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(core->thread);
  }
}

// After a run used up its budget: once the pending redraws and other idle work are done, the
// next run is queued behind whatever events arrived meanwhile.
void requeue_when_idle(ClientData data) {
  auto* core = static_cast<std::shared_ptr<Core>*>(data);
  (*core)->idle_pending = nullptr;
  if ((*core)->interp != nullptr) queue_post_event(*core, /*from_ui_thread=*/true);
  delete core;
}

// Tcl frees the event memory itself after this returns 1; only the member behind the header is
// destroyed here.
int run_post_event(Tcl_Event* event, int flags) {
  // Posted closures are `after 0` work: left queued (in order) while a caller such as
  // `update idletasks` asks for other kinds of events only.
  if ((flags & TCL_TIMER_EVENTS) == 0) return 0;
  auto* post = reinterpret_cast<PostEvent*>(event);
  std::shared_ptr<Core> core = std::move(post->core);
  std::destroy_at(&post->core);
  const auto deadline = std::chrono::steady_clock::now() + kPostRunBudget;
  for (;;) {
    std::function<void()> fn;
    {
      MutexLock lock(core->queue_mutex);
      if (core->queue.empty()) {
        core->scheduled = false;
        return 1;
      }
      fn = std::move(core->queue.front());
      core->queue.pop_front();
    }
    run_guarded(*core, fn);
    if (core->interp == nullptr) return 1;  // a closure ended the interpreter
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  auto* data = new std::shared_ptr<Core>(core);
  core->idle_pending = data;
  Tcl_DoWhenIdle(requeue_when_idle, data);
  return 1;
}

int drop_post_event(Tcl_Event* event, ClientData core) {
  if (event->proc != run_post_event) return 0;
  auto* post = reinterpret_cast<PostEvent*>(event);
  if (post->core.get() != core) return 0;
  std::destroy_at(&post->core);
  return 1;
}

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // A copy of the shared record keeps the closure alive should it delete its own command.
  std::shared_ptr<detail::CommandRecord> record =
      *static_cast<std::shared_ptr<detail::CommandRecord>*>(data);
  std::string message;
  try {
    Args args;
    args.reserve(objc > 1 ? static_cast<std::size_t>(objc - 1) : 0);
    for (int i = 1; i < objc; ++i) args.push_back(text_of(objv[i]));
    std::string result = record->fn(args);
    if (!result.empty()) Tcl_SetObjResult(interp, text_obj(display_text(result)));
    return TCL_OK;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown C++ exception";
  }
  Tcl_SetObjResult(interp, text_obj(display_text(message)));
  return TCL_ERROR;
}

void delete_command(ClientData data) {
  auto* record = static_cast<std::shared_ptr<detail::CommandRecord>*>(data);
  (*record)->token = nullptr;
  (*record)->interp = nullptr;
  delete record;
}

std::string error_text(Tcl_Interp* interp) { return text_of(Tcl_GetObjResult(interp)); }

}  // namespace

// ---- Word ----

void Word::fix_text() {
  auto& text = std::get<std::string>(value_);
  if (!is_valid_utf8(text)) text = display_text(text);
}

Word Word::list(std::vector<Word> items) { return Word(List{std::move(items)}); }

Tcl_Obj* Word::to_obj() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return text_obj(*text);
  if (const auto* n = std::get_if<long long>(&value_)) return Tcl_NewWideIntObj(*n);
  if (const auto* x = std::get_if<double>(&value_)) return Tcl_NewDoubleObj(*x);
  const auto& items = std::get<List>(value_).items;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const Word& item : items) Tcl_ListObjAppendElement(nullptr, list, item.to_obj());
  return list;
}

// ---- Command ----

Command& Command::operator=(Command&& other) noexcept {
  if (this != &other) {
    reset();
    record_ = std::move(other.record_);
  }
  return *this;
}

Command::~Command() { reset(); }

const std::string& Command::name() const {
  static const std::string kEmpty;
  return record_ ? record_->name : kEmpty;
}

bool Command::alive() const { return record_ && record_->token != nullptr; }

void Command::reset() {
  if (record_ && record_->token != nullptr) {
    // Tcl calls delete_command, which clears the token.
    Tcl_DeleteCommandFromToken(record_->interp, record_->token);
  }
  record_.reset();
}

// ---- Var ----

Var& Var::operator=(Var&& other) noexcept {
  if (this != &other) {
    Var old(std::move(*this));
    core_ = std::move(other.core_);
    name_ = std::move(other.name_);
  }
  return *this;
}

Var::~Var() {
  if (core_ && on_thread(*core_)) {
    Tcl_UnsetVar2(core_->interp, name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
  }
}

bool Var::set(const Word& value) {
  if (!core_ || !on_thread(*core_)) return false;
  Tcl_Obj* obj = value.to_obj();
  Tcl_IncrRefCount(obj);
  const bool ok =
      Tcl_SetVar2Ex(core_->interp, name_.c_str(), nullptr, obj, TCL_GLOBAL_ONLY) != nullptr;
  Tcl_DecrRefCount(obj);
  return ok;
}

Tcl_Obj* Var::value_obj() const {
  if (!core_ || !on_thread(*core_)) return nullptr;
  return Tcl_GetVar2Ex(core_->interp, name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

std::string Var::get() const {
  Tcl_Obj* obj = value_obj();
  return obj == nullptr ? std::string() : text_of(obj);
}

std::optional<long long> Var::get_int() const {
  Tcl_Obj* obj = value_obj();
  Tcl_WideInt n = 0;
  if (obj == nullptr || Tcl_GetWideIntFromObj(nullptr, obj, &n) != TCL_OK) return std::nullopt;
  return static_cast<long long>(n);
}

std::optional<double> Var::get_double() const {
  Tcl_Obj* obj = value_obj();
  double x = 0;
  if (obj == nullptr || Tcl_GetDoubleFromObj(nullptr, obj, &x) != TCL_OK) return std::nullopt;
  return x;
}

bool Var::get_bool() const {
  Tcl_Obj* obj = value_obj();
  int b = 0;
  return obj != nullptr && Tcl_GetBooleanFromObj(nullptr, obj, &b) == TCL_OK && b != 0;
}

// ---- Poster ----

bool Poster::post(std::function<void()> fn) const {
  if (!core_ || !fn) return false;
  // Shared among posting threads; the interpreter's destructor takes it exclusively, so after it
  // has stopped accepting, every event that got in is already in the queue it then clears.
  ReaderLock lock(core_->post_mutex);
  if (!core_->accepting) return false;
  bool wake = false;
  {
    MutexLock queue_lock(core_->queue_mutex);
    core_->queue.push_back(std::move(fn));
    wake = !core_->scheduled;
    core_->scheduled = true;
  }
  if (wake) queue_post_event(core_, on_thread(*core_));
  return true;
}

// ---- Interp ----

Interp::Interp(std::string_view app_name) : core_(std::make_shared<Core>()) {
  static std::once_flag found;
  std::call_once(found, [] { Tcl_FindExecutable(nullptr); });
  Tcl_Interp* interp = Tcl_CreateInterp();
  Tcl_SetVar2Ex(interp, "argv0", nullptr, text_obj(display_text(app_name)), TCL_GLOBAL_ONLY);
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    std::string message = error_text(interp);
    Tcl_DeleteInterp(interp);
    throw Error("Tk cannot start: " + message);
  }
  core_->interp = interp;
  core_->thread = Tcl_GetCurrentThread();
  WriterLock lock(core_->post_mutex);
  core_->accepting = true;
}

Interp::~Interp() {
  {
    WriterLock lock(core_->post_mutex);
    core_->accepting = false;
  }
  Tcl_Interp* interp = core_->interp;
  // Destroying "." first runs the widgets' own <Destroy> handling while every command exists.
  try_call({"destroy", "."});
  Tcl_DeleteEvents(drop_post_event, core_.get());
  if (core_->idle_pending != nullptr) {
    Tcl_CancelIdleCall(requeue_when_idle, core_->idle_pending);
    delete static_cast<std::shared_ptr<Core>*>(core_->idle_pending);
    core_->idle_pending = nullptr;
  }
  {
    // Closures still waiting are dropped unrun, outside the lock (their destructors may post).
    std::deque<std::function<void()>> dropped;
    MutexLock lock(core_->queue_mutex);
    dropped.swap(core_->queue);
    core_->scheduled = false;
  }
  for (auto& [id, timer] : timers_) Tcl_DeleteTimerHandler(timer->token);
  timers_.clear();
  Tcl_DeleteInterp(interp);  // deletes the commands; their handles see the cleared token
  core_->interp = nullptr;
}

bool Interp::on_ui_thread() const { return on_thread(*core_); }

Tcl_Obj* Interp::eval(const Words& words, std::string* error) {
  if (!on_ui_thread()) {
    if (error != nullptr) *error = kWrongThread;
    return nullptr;
  }
  if (words.empty()) {
    if (error != nullptr) *error = "empty command";
    return nullptr;
  }
  Tcl_Interp* interp = core_->interp;
  constexpr std::size_t kInline = 16;
  Tcl_Obj* inline_objv[kInline];
  std::vector<Tcl_Obj*> heap_objv;
  Tcl_Obj** objv = inline_objv;
  if (words.size() > kInline) {
    heap_objv.resize(words.size());
    objv = heap_objv.data();
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    objv[i] = words[i].to_obj();
    Tcl_IncrRefCount(objv[i]);
  }
  const int code = Tcl_EvalObjv(interp, static_cast<int>(words.size()), objv, TCL_EVAL_GLOBAL);
  for (std::size_t i = 0; i < words.size(); ++i) Tcl_DecrRefCount(objv[i]);
  if (code != TCL_OK) {
    if (error != nullptr) *error = error_text(interp);
    return nullptr;
  }
  return Tcl_GetObjResult(interp);
}

Tcl_Obj* Interp::eval_or_throw(const Words& words) {
  std::string error;
  Tcl_Obj* result = eval(words, &error);
  if (result == nullptr) throw Error(error);
  return result;
}

std::string Interp::call(const Words& words) { return text_of(eval_or_throw(words)); }

std::optional<std::string> Interp::try_call(const Words& words) {
  Tcl_Obj* result = eval(words, nullptr);
  if (result == nullptr) return std::nullopt;
  return text_of(result);
}

long long Interp::call_int(const Words& words) {
  Tcl_Obj* result = eval_or_throw(words);
  Tcl_WideInt n = 0;
  if (Tcl_GetWideIntFromObj(core_->interp, result, &n) != TCL_OK) {
    throw Error(error_text(core_->interp));
  }
  return static_cast<long long>(n);
}

double Interp::call_double(const Words& words) {
  Tcl_Obj* result = eval_or_throw(words);
  double x = 0;
  if (Tcl_GetDoubleFromObj(core_->interp, result, &x) != TCL_OK) {
    throw Error(error_text(core_->interp));
  }
  return x;
}

bool Interp::call_bool(const Words& words) {
  Tcl_Obj* result = eval_or_throw(words);
  int b = 0;
  if (Tcl_GetBooleanFromObj(core_->interp, result, &b) != TCL_OK) {
    throw Error(error_text(core_->interp));
  }
  return b != 0;
}

std::vector<std::string> Interp::call_list(const Words& words) {
  Tcl_Obj* result = eval_or_throw(words);
  Tcl_IncrRefCount(result);  // reading it as a list may replace the interpreter's result
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(core_->interp, result, &count, &items) != TCL_OK) {
    Tcl_DecrRefCount(result);
    throw Error(error_text(core_->interp));
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(text_of(items[i]));
  Tcl_DecrRefCount(result);
  return out;
}

std::string Interp::eval_fixed(const char* script) {
  if (!on_ui_thread()) throw Error(kWrongThread);
  if (Tcl_EvalEx(core_->interp, script, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    throw Error(error_text(core_->interp));
  }
  return error_text(core_->interp);
}

Command Interp::make_command(Callback fn) {
  if (!on_ui_thread()) throw Error(kWrongThread);
  auto record = std::make_shared<detail::CommandRecord>();
  record->fn = std::move(fn);
  Tcl_CmdInfo info;
  do {
    record->name = "ardyx_cb" + std::to_string(core_->next_name++);
  } while (Tcl_GetCommandInfo(core_->interp, record->name.c_str(), &info) != 0);
  record->interp = core_->interp;
  auto* client_data = new std::shared_ptr<detail::CommandRecord>(record);
  record->token = Tcl_CreateObjCommand(core_->interp, record->name.c_str(), run_command,
                                       client_data, delete_command);
  return Command(std::move(record));
}

Var Interp::variable(const Word& initial) {
  if (!on_ui_thread()) throw Error(kWrongThread);
  std::string name;
  do {
    name = "::ardyx_var" + std::to_string(core_->next_name++);
  } while (Tcl_GetVar2Ex(core_->interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY) != nullptr);
  Var var(core_, std::move(name));
  var.set(initial);
  return var;
}

void Interp::on_background_error(std::function<void(const std::string& message)> sink) {
  // Tcl calls the handler with the message and the error's options dictionary.
  Command handler = command([sink = std::move(sink)](const Args& args) {
    sink(args.empty() ? std::string() : args.front());
  });
  call({"interp", "bgerror", "", handler.name()});
  background_error_handler_ = std::move(handler);
}

TimerId Interp::after(int ms, std::function<void()> fn) {
  if (!on_ui_thread()) throw Error(kWrongThread);
  auto timer = std::make_unique<detail::TimerRecord>();
  timer->owner = this;
  timer->id = next_timer_++;
  timer->fn = std::move(fn);
  timer->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, run_timer, timer.get());
  const TimerId id = timer->id;
  timers_.emplace(id, std::move(timer));
  return id;
}

bool Interp::cancel_after(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  Tcl_DeleteTimerHandler(it->second->token);
  timers_.erase(it);
  return true;
}

void Interp::run_timer(void* client_data) {
  auto* timer = static_cast<detail::TimerRecord*>(client_data);
  Interp* self = timer->owner;
  std::function<void()> fn = std::move(timer->fn);
  self->timers_.erase(timer->id);            // frees `timer`; the closure now lives in `fn`
  std::shared_ptr<Core> core = self->core_;  // the closure may destroy the interpreter
  if (fn) run_guarded(*core, fn);
}

void Interp::run() {
  while (!quit_requested_ && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  quit_requested_ = false;
}

void Interp::update() {
  if (!on_ui_thread()) return;
  // Tk's `update` also waits for the X server to answer, so what was drawn has been handled.
  // Once "." is destroyed Tk refuses it, and the plain loop below still runs posted closures.
  if (try_call({"update"})) return;
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
  }
}

void finalize_thread() { Tcl_FinalizeThread(); }

}  // namespace ardyx::tk
