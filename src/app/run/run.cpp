#include "app/run/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/busy/busy.h"
#include "app/cli/done.h"
#include "app/cli/hub.h"
#include "app/cli/runfiles.h"
#include "app/cli/sample.h"
#include "app/dialogs/hub_log.h"
#include "app/excel/calls.h"
#include "app/fast/fast.h"
#include "app/files/files.h"
#include "app/paths/paths.h"
#include "app/prefs/prefs.h"
#include "app/run/lock.h"
#include "app/tools/tools.h"
#include "app/wire/wire.h"
#include "calc/eval/worker.h"
#include "sim/precision.h"

extern char** environ;

namespace vantrio::run {
namespace {

namespace fs = std::filesystem;
using tl::make_unexpected;

std::mutex& options_lock() {
  static std::mutex m;
  return m;
}
Options& options_slot() {
  static Options o;
  return o;
}
Options options() {
  const std::lock_guard l(options_lock());
  return options_slot();
}

std::string hub_state(std::string_view state) { return nlohmann::json{{"state", state}}.dump(); }
std::string hub_progress(std::string_view detail) {
  return nlohmann::json{{"state", "progress"}, {"detail", detail}}.dump(-1, ' ', false,
                                                                      nlohmann::json::error_handler_t::replace);
}

void log(std::string_view text) { dialogs::hub_log(text); }

// ---- The watcher -------------------------------------------------------------------------

// Relays "progress.dat" to the windows every 250 ms while the run folder is set, and for runs
// in Excel under a precision rule judges "partial.bin" and writes "precise" once it is met.
// Finishing wakes it from its wait: the run's finishing would otherwise wait out the rest of it,
// an eighth of a second on average, doing nothing.
class Watcher {
 public:
  Watcher(shell::Handle& shell, std::optional<sim::precision::Rule> rule, std::uint64_t forecasts,
          std::uint64_t trials, fs::path folder)
      : thread_([this, &shell, rule, forecasts, trials, folder = std::move(folder)] {
          try {
            watch(shell, rule, forecasts, trials, folder);
          } catch (...) {
            // The watcher never fails the run: a cycle that cannot be read is skipped, and
            // anything worse only ends the relaying.
          }
        }) {}
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Ends with the run folder cleared: a run that leaves early (a failure, an exception) still
  // ends its watcher.
  ~Watcher() { finish(); }
  void finish() {
    if (!thread_.joinable()) return;
    FOLDER.set(std::nullopt);
    {
      std::lock_guard lock(wake_lock_);
      ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void watch(shell::Handle& shell, const std::optional<sim::precision::Rule>& rule, std::uint64_t forecasts,
             std::uint64_t trials, const fs::path& folder) {
    std::string last;
    bool precise = false;
    std::uint64_t judged = 0;
    for (bool first = true;; first = false) {
      if (!first) {
        std::unique_lock lock(wake_lock_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return ending_; })) return;
      }
      if (!FOLDER.get()) return;
      const auto text = files::read(folder / "progress.dat");
      if (!text || *text == last) continue;
      last = *text;
      // The user counts trials: the sweep rows of the tornado after them are not shown as more.
      shell.emit("hub", hub_progress(cli::trials_progress(*text, trials)));
      if (!rule || precise) continue;
      const auto done = cli::progress_count(*text);
      if (!done || !sim::precision::due(*done, judged)) continue;
      // A count that would make the length pass 64 bits is never judged.
      const auto bytes = partial_length(*done, forecasts);
      if (!bytes) continue;
      const auto partial = files::read(folder / "partial.bin");
      if (!partial || partial->size() != *bytes) continue;
      const std::vector<double> flat = wire::doubles(*partial);
      std::vector<std::vector<double>> columns(forecasts);
      for (auto& c : columns) c.reserve(*done);
      for (std::uint64_t i = 0; i < *done; ++i)
        for (std::uint64_t j = 0; j < forecasts; ++j) columns[j].push_back(flat[i * forecasts + j]);
      const auto verdict = sim::precision::judge(*rule, columns);
      if (verdict && verdict->met) {
        if (files::replace(folder / "precise", "precise")) precise = true;
        log(fmt::format("run: precision reached at {} trials (worst {:.2f}%)", *done, verdict->width));
      }
      judged = *done;
    }
  }

  // Declared before the thread, which uses them from its first moment.
  std::mutex wake_lock_;
  std::condition_variable wake_;
  bool ending_ = false;
  std::thread thread_;
};

// ---- Keeping the machine awake -------------------------------------------------------------

// "caffeinate -i -s -w <this process>" for the length of a very large run.
class Awake {
 public:
  static std::optional<Awake> start() {
    const tools::Command command = tools::command(tools::Tool::caffeinate);
    std::vector<std::string> args;
    args.push_back(command.program);
    for (const auto& a : command.leading) args.push_back(a);
    for (const char* a : {"-i", "-s", "-w"}) args.emplace_back(a);
    args.push_back(std::to_string(::getpid()));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The child starts with no signal blocked and default handlers: the window shell blocks
    // SIGTERM in every thread, and a child that inherited that would never end on stop(),
    // which waits for it, so the run would never finish.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int e = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) {
      log(fmt::format("run: caffeinate not started: {}", std::strerror(e)));
      return std::nullopt;
    }
    return Awake(pid);
  }
  Awake(Awake&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
  Awake& operator=(Awake&&) = delete;
  ~Awake() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  explicit Awake(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// ---- The steps -----------------------------------------------------------------------------

excel::RunFiles for_excel(const cli::RunFiles& f) {
  return {f.prep, f.prep_formulas, f.cells, f.outputs, f.samples, f.rows, f.trials};
}

// The cells need.dat lists, "Sheet!A1" joined by ", ".
std::string needed(const std::string& path) {
  const auto text = files::read(path);
  if (!text) return path;
  std::string out;
  for (const auto& r : wire::records(*text)) {
    if (r.size() < 3) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{}!{}", r[1], r[2]);
  }
  return out;
}

std::string joined(const std::vector<wasmapi::out::MessageOut>& messages, bool details) {
  std::string out;
  for (const auto& m : messages) {
    if (!out.empty()) out += "; ";
    out += m.title;
    if (details) out += ": " + m.detail;
  }
  return out;
}

// The trials as the run thread hands them to the finishing.
struct Trials {
  excel::Outcome outcome;
  std::vector<wasmapi::out::MessageOut> notes;
  std::vector<wasmapi::out::MessageOut> refusals;
  std::optional<std::string> mode;
  std::vector<std::string> failures;  // what each forecast gave, when no trial gave a number
  std::vector<std::string> kinds;     // the failure kinds the results name by a hash
  std::optional<cli::Held> held;      // the results and draws, when the run holds them
};

// The thread's body; the run flag is cleared last, by this guard, on every path.
struct Admission {
  Admission() = default;
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;
  ~Admission() { ACTIVE.store(false, std::memory_order_release); }
};

void body(const std::shared_ptr<shell::Handle>& shell) {
  const Admission admission;
  std::optional<busy::Busy> slot(busy::hold(busy::kRun));
  RunMarker marker;
  std::optional<std::string> failure;
  try {
    shell->emit("hub", hub_state("starting"));
    const Lock lock = run::lock();
    if (auto ran = run(*shell, marker); !ran) failure = ran.error();
  } catch (const std::exception& e) {
    failure = fmt::format("the run failed unexpectedly: {}", e.what());
  } catch (...) {
    failure = "the run failed unexpectedly";
  }
  FOLDER.set(std::nullopt);
  if (failure) {
    try {
      log(fmt::format("run: {}", *failure));
      if (marker.folder && marker.sampled) cli::show("run-stopped", *failure);
      else shell->emit("hub", hub_state("idle"));
      shell->message(kTitle, *failure);
    } catch (...) {
      // The failure was logged; the run still releases everything.
    }
  }
  slot.reset();  // the busy slot, then (the guard) the run flag
}

// The run thread of the last run, joined by the next start (it has ended by then, or is
// leaving its body) and by wait_idle.
std::mutex& thread_lock() {
  static std::mutex m;
  return m;
}
std::optional<calc::worker::Thread>& last_thread() {
  static std::optional<calc::worker::Thread> t;
  return t;
}

}  // namespace

std::optional<std::uint64_t> partial_length(std::uint64_t done, std::uint64_t forecasts) {
  std::uint64_t values = 0, bytes = 0;
  if (__builtin_mul_overflow(done, forecasts, &values) || __builtin_mul_overflow(values, std::uint64_t{8}, &bytes))
    return std::nullopt;
  return bytes;
}

void set_options(Options o) {
  const std::lock_guard l(options_lock());
  options_slot() = o;
}

void start(std::shared_ptr<shell::Handle> shell) {
  bool idle = false;
  if (!ACTIVE.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
    shell->message(kTitle, "A run is already going.");
    return;
  }
  const std::lock_guard l(thread_lock());
  if (auto& old = last_thread()) {
    (void)old->join();
    old.reset();
  }
  // The run thread compiles and evaluates formulas (the base run, a streamed run's sweep): it
  // gets the engine's deep stack, with room to compile on it.
  auto started = calc::worker::Thread::start([shell] { body(shell); }, calc::worker::kHostStackBytes);
  if (!started) {
    ACTIVE.store(false, std::memory_order_release);
    log(fmt::format("run: {}", started.error()));
    shell->message(kTitle, fmt::format("Vantrio could not start the run: {}", started.error()));
    return;
  }
  last_thread() = std::move(*started);
}

void wait_idle() {
  while (ACTIVE.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::lock_guard l(thread_lock());
  if (auto& old = last_thread()) {
    (void)old->join();
    old.reset();
  }
}

tl::expected<void, std::string> run(shell::Handle& shell, RunMarker& marker) {
  // 1. The settings.
  const wasmapi::settings::RunSettings settings = prefs::load();
  const bool in_excel = settings.excel_mode;

  // 2. The dump, into the folder the add-in names: an existing absolute folder, or the run
  // would delete and write relative to whatever the working folder is.
  const auto dumped = excel::dump(!in_excel);
  if (!dumped) return make_unexpected(dumped.error());
  const fs::path folder = *dumped;
  std::error_code ec;
  if (dumped->empty() || !folder.is_absolute() || !fs::is_directory(folder, ec))
    return make_unexpected(
        fmt::format("the add-in named no folder for the model ({})", excel::quoted("ok=" + *dumped)));
  marker.folder = folder;

  // 3. A new run never sees the last one's signals. The checkpoint stays, for a streamed run to
  // resume.
  cli::clear_controls(folder);

  // 4.
  FOLDER.set(folder);

  // The run writes its own files beside the published run's, which stay whole (Extract Data
  // and the report read them) until this run publishes; a run that does not publish leaves
  // nothing behind.
  const auto opened = cli::open_staging(folder);
  if (!opened) return make_unexpected(opened.error());
  const fs::path staged = *opened;
  struct Staging {
    fs::path path;
    ~Staging() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } staging{staged};

  // 5. The sample; a need for recorded values is answered once.
  auto drawn = cli::sample(folder, staged);
  if (!drawn) return make_unexpected(drawn.error());
  if (const auto* need = std::get_if<cli::Need>(&*drawn)) {
    const std::string path = need->path;
    if (auto recorded = excel::record(path); !recorded) return make_unexpected(recorded.error());
    drawn = cli::sample(folder, staged);
    if (!drawn) return make_unexpected(drawn.error());
    if (const auto* again = std::get_if<cli::Need>(&*drawn))
      return make_unexpected(fmt::format("the sampler asked twice for {}", needed(again->path)));
  }
  cli::RunFiles files = std::get<cli::RunFiles>(std::move(*drawn));
  marker.sampled = true;

  // 6. Excel's loop learns of the precision rule through a file.
  std::optional<sim::precision::Rule> rule;
  if (in_excel && settings.precision) {
    if (auto wrote = files::replace(folder / "precision", "on"); !wrote)
      return make_unexpected(fmt::format("Vantrio could not ask the loop for its trials: {}", wrote.error()));
    rule = settings.precision;
  }

  // 7.
  Watcher watcher(shell, rule, files.forecasts, files.trials, folder);

  // 8. Very large runs keep the machine awake.
  const bool large = files.stream && files.stream->streamed;
  std::optional<Awake> awake = large ? Awake::start() : std::nullopt;

  // 9, 10. The trials.
  const fs::path results = staged / "results.bin";
  std::variant<std::string, Trials, fast::Streamed> ended;
  std::string refused_by;  // the engine's refusals, when Excel ran in its place
  const auto in_excel_loop = [&]() -> std::variant<std::string, Trials, fast::Streamed> {
    auto outcome = excel::run_from(for_excel(files), results);
    if (!outcome) return outcome.error();
    return Trials{*outcome, {}, {}, std::nullopt, {}, {}, std::nullopt};
  };
  if (in_excel) {
    ended = in_excel_loop();
  } else {
    fast::Options o;
    o.workers = options().workers;
    auto engine = fast::run_from(folder, files, results, settings, o);
    // The sample drawn up front is the finishing's now (held with the results), or Excel's
    // loop reads it from samples.bin.
    files.drawn.reset();
    if (!engine) {
      ended = engine.error();
    } else if (auto* done = std::get_if<fast::Done>(&*engine)) {
      ended = Trials{done->outcome, std::move(done->notes), {}, std::nullopt, std::move(done->failures),
                     std::move(done->kinds), std::move(done->held)};
    } else if (auto* streamed = std::get_if<fast::Streamed>(&*engine)) {
      ended = std::move(*streamed);
    } else {
      auto& refused = std::get<fast::Refused>(*engine);
      if (large) {
        ended = fmt::format(
            "Vantrio's engine cannot evaluate this model ({}), and a run of more than 1,000,000 trials cannot be "
            "Excel's. Lower the trials to run it in Excel.",
            joined(refused.messages, false));
      } else {
        log(fmt::format("run: {} {}", refused.note.title, joined(refused.messages, true)));
        if (auto full = cli::write_full_samples(folder, files); !full) {
          ended = full.error();
        } else {
          ended = in_excel_loop();
          refused_by = joined(refused.messages, true);
          if (auto* t = std::get_if<Trials>(&ended)) {
            t->notes = {refused.note};
            t->refusals = fast::computed_by_excel(std::move(refused.messages));
            t->mode = "excel";
          }
        }
      }
    }
  }

  // 11. The trials have ended, whatever their answer.
  watcher.finish();
  if (awake) awake->stop();

  // 12. A streamed run finishes from its folded state.
  if (auto* streamed = std::get_if<fast::Streamed>(&ended)) {
    if (auto failed = cli::done_streamed(staged, std::move(streamed->run), std::move(streamed->sweep),
                                         streamed->reached, std::move(streamed->notes), folder, streamed->origins))
      return make_unexpected(*failed);
    return {};
  }
  // 13.
  if (const auto* failed = std::get_if<std::string>(&ended)) return make_unexpected(*failed);
  Trials& t = std::get<Trials>(ended);

  // 14. A trial that failed ended the run early: the trials before it are the results.
  std::vector<wasmapi::out::MessageOut> extra = std::move(t.refusals);
  if (t.outcome.why) {
    const std::uint64_t ran = t.outcome.cut ? *t.outcome.cut : std::min(t.outcome.trials, files.trials);
    log(fmt::format("run: ended after {} trials: {}", ran, *t.outcome.why));
    extra.push_back(wasmapi::out::MessageOut::note("run_ended_early", fmt::format("The run ended after {} trials", ran),
                                                   fmt::format("Trial {} failed: {}. The trials before it are the results.",
                                                               ran + 1, *t.outcome.why)));
  }

  // 15.
  if (auto failed = cli::done(staged, t.outcome, std::move(extra), std::move(t.notes), t.mode, refused_by, t.failures,
                              folder, std::move(t.kinds), std::move(t.held)))
    return make_unexpected(*failed);
  return {};
}

tl::expected<void, std::string> stop() {
  const auto folder = FOLDER.get();
  if (!folder) return make_unexpected(std::string("no run is going"));
  if (auto wrote = files::replace(*folder / "stop", "stop"); !wrote) return make_unexpected(wrote.error());
  return {};
}

std::optional<Resumable> run_resumable() {
  const auto home = paths::home();
  if (!home) return std::nullopt;
  const fs::path folder = *home / "Library/Containers/com.microsoft.Excel/Data" / "Vantrio";
  const auto text = files::read(folder / "checkpoint.json");
  if (!text) return std::nullopt;
  const auto counts = fast::checkpoint_counts(*text);
  if (!counts) return std::nullopt;
  return Resumable{counts->first, counts->second};
}

}  // namespace vantrio::run
