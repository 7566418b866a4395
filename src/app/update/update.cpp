#include "app/update/update.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/build/settings.h"
#include "app/busy/busy.h"
#include "app/dialogs/hub_log.h"
#include "app/install/install.h"
#include "app/main/newer.h"
#include "app/net/http.h"
#include "app/run/lock.h"
#include "app/run/run.h"
#include "jsonkit/writer.h"

namespace vantrio::update {

namespace {

constexpr std::chrono::milliseconds kRequestTimeout{30000};
constexpr std::chrono::milliseconds kDownloadTimeout{600000};

// The windows that work on Excel's cells; the correlation and message windows do not count.
constexpr std::string_view kExcelWindows[] = {"define", "forecast", "import", "convert"};

std::string_view state_word(Status::Kind kind) {
  switch (kind) {
    case Status::Kind::idle: return "idle";
    case Status::Kind::development: return "development";
    case Status::Kind::checking: return "checking";
    case Status::Kind::up_to_date: return "up-to-date";
    case Status::Kind::downloading: return "downloading";
    case Status::Kind::ready: return "ready";
    case Status::Kind::installing: return "installing";
    case Status::Kind::failed: return "failed";
  }
  return "idle";
}

Settings settings_of(const State& state) {
  Settings s;
  s.endpoint = state.source.url;
  s.public_key = state.source.key;
  s.loopback_http = state.source.loopback_http;
  s.timeout = kRequestTimeout;
  s.current = std::string(kVersion);
  s.newer = [](std::string_view a, std::string_view b) { return vantrio::newer(a, b); };
  s.bundle = install::bundle();
  return s;
}

std::string busy_sentence(std::optional<std::string_view> what) {
  return fmt::format("Vantrio is busy ({}). Try again when it is done.", what.value_or(busy::kRun));
}

// The run flag, taken by the updater for the length of an installation.
struct RunFlag {
  bool held = false;
  RunFlag() {
    bool idle = false;
    held = run::ACTIVE.compare_exchange_strong(idle, true, std::memory_order_acq_rel);
  }
  RunFlag(const RunFlag&) = delete;
  RunFlag& operator=(const RunFlag&) = delete;
  ~RunFlag() {
    if (held) run::ACTIVE.store(false, std::memory_order_release);
  }
};

std::mutex& relaunch_lock() {
  static std::mutex m;
  return m;
}
std::optional<std::filesystem::path>& relaunch_slot() {
  static std::optional<std::filesystem::path> slot;
  return slot;
}

// Every descriptor above the standard three is closed by the exec.
void close_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  std::error_code ec;
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec == std::errc() && fd > 2) fds.push_back(fd);
  }
  for (const int fd : fds) (void)::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

Status checking() { return Status{Status::Kind::checking, {}, 0, 0, {}}; }
Status up_to_date() { return Status{Status::Kind::up_to_date, {}, 0, 0, {}}; }
Status downloading(std::string version, std::uint64_t received, std::uint64_t total) {
  return Status{Status::Kind::downloading, std::move(version), received, total, {}};
}
Status ready(std::string version) { return Status{Status::Kind::ready, std::move(version), 0, 0, {}}; }
Status installing(std::string version) { return Status{Status::Kind::installing, std::move(version), 0, 0, {}}; }
Status failed(std::string detail) { return Status{Status::Kind::failed, {}, 0, 0, std::move(detail)}; }

std::string json(const Status& s) {
  return jsonkit::to_text([&](jsonkit::Writer& w) {
    w.begin_object();
    w.field("state", state_word(s.kind));
    switch (s.kind) {
      case Status::Kind::downloading:
        w.field("version", s.version);
        w.field("received", s.received);
        w.field("total", s.total);
        break;
      case Status::Kind::ready:
      case Status::Kind::installing: w.field("version", s.version); break;
      case Status::Kind::failed: w.field("detail", s.detail); break;
      default: break;
    }
    w.end_object();
  });
}

Endpoint endpoint() {
  const char* url = std::getenv("VANTRIO_TEST_UPDATE_URL");
  const char* key = std::getenv("VANTRIO_TEST_UPDATE_KEY");
  if (url != nullptr && key != nullptr && net::is_loopback_http(url)) return Endpoint{url, key, true};
  return Endpoint{std::string(build::kUpdateEndpoint), std::string(build::kUpdatePublicKey), false};
}

State::State() : source(endpoint()), build(&build_service), restart(&relaunch) {}

Status State::status() const {
  const std::lock_guard l(status_lock_);
  return status_;
}
void State::store(Status status) {
  const std::lock_guard l(status_lock_);
  status_ = std::move(status);
}
void State::fill(Download download) {
  std::optional<Download> dropped;
  const std::lock_guard l(slot_lock_);
  dropped = std::exchange(slot_, std::move(download));
}
std::optional<Download> State::take() {
  const std::lock_guard l(slot_lock_);
  return std::exchange(slot_, std::nullopt);
}
State::~State() { stop(); }
bool State::sleep() {
  const std::shared_ptr<Sleep> sleep = sleep_;
  std::unique_lock l(sleep->lock);
  sleep->wake.wait_for(l, period, [&sleep] { return sleep->stopped; });
  return !sleep->stopped;
}
void State::stop() {
  {
    const std::lock_guard l(sleep_->lock);
    sleep_->stopped = true;
  }
  sleep_->wake.notify_all();
}

void set(shell::Handle& app, const Status& status) {
  app.state<State>().store(status);
  app.emit("update", json(status));
}

Status update_status(const State& state) { return state.status(); }

namespace {

void fetch_once(shell::Handle& app, bool& in_download) {
  State& state = app.state<State>();
  set(app, checking());
  const auto service = state.build(settings_of(state));
  if (!service) {
    set(app, failed(service.error()));
    return;
  }
  const auto found = (*service)->check();
  if (!found) {
    dialogs::hub_log(fmt::format("update: check failed: {}", found.error()));
    set(app, failed("could not reach the update server"));
    return;
  }
  if (!*found) {
    set(app, up_to_date());
    return;
  }
  const Release release = **found;
  in_download = true;
  set(app, downloading(release.version, 0, 0));
  // One download's counts: at most one status per whole percent, none without a size.
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> last_percent{0};
  const Progress progress = [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
    const std::uint64_t now = received.fetch_add(chunk) + chunk;
    std::uint64_t percent = 0, shown = 0;
    if (total && *total != 0) {
      __extension__ using Wide = unsigned __int128;
      percent = static_cast<std::uint64_t>(Wide(now) * 100 / *total);
      shown = *total;
    }
    if (last_percent.exchange(percent) != percent) set(app, downloading(release.version, now, shown));
  };
  auto archive = (*service)->download(release, kDownloadTimeout, progress);
  if (!archive) {
    dialogs::hub_log(fmt::format("update: download failed: {}", archive.error()));
    set(app, failed("the download failed"));
    return;
  }
  state.fill(Download{release, std::move(*archive)});
  set(app, ready(release.version));
}

}  // namespace

void fetch(shell::Handle& app) {
  // A check or download that ends abnormally (memory for the archive, say) must not leave
  // "checking" or "downloading" behind: the daily and reopen checks would never run again.
  bool in_download = false;
  try {
    fetch_once(app, in_download);
  } catch (const std::exception& e) {
    dialogs::hub_log(fmt::format("update: {} failed: {}", in_download ? "download" : "check", e.what()));
    set(app, failed(in_download ? "the download failed" : "could not reach the update server"));
  }
}

void on_launch(shell::Handle& app) {
  if (app.states().find<State>() == nullptr) return;
  app.spawn([&app] {
    State& state = app.state<State>();
    fetch(app);
    for (;;) {
      // The wait occupies a thread of the blocking pool; this task awaits it.
      auto slept = std::make_shared<std::promise<bool>>();
      auto woke = slept->get_future();
      app.spawn_blocking([&state, slept] { slept->set_value(state.sleep()); });
      try {
        if (!woke.get()) return;
      } catch (const std::future_error&) {
        return;  // the pool has stopped: the application is ending
      }
      const Status::Kind now = state.status().kind;
      if (now == Status::Kind::checking || now == Status::Kind::downloading || now == Status::Kind::ready ||
          now == Status::Kind::installing)
        continue;
      fetch(app);
    }
  });
}

void on_reopen(shell::Handle& app) {
  const State* state = app.states().find<State>();
  if (state == nullptr) return;
  const Status::Kind now = state->status().kind;
  if (now == Status::Kind::idle || now == Status::Kind::up_to_date || now == Status::Kind::failed)
    app.spawn([&app] { fetch(app); });
}

tl::expected<void, std::string> apply(shell::Handle& app) {
  State& state = app.state<State>();
  if (const auto what = busy::what()) return tl::make_unexpected(busy_sentence(what));
  // From here to the restart nothing else may start a run or reach Excel: the run flag and the
  // Excel lock are held (never waited for), and the busy slot is asked again under them.
  const RunFlag flag;
  if (!flag.held) return tl::make_unexpected(busy_sentence(busy::what()));
  const auto lock = run::try_lock();
  if (!lock) return tl::make_unexpected(busy_sentence(busy::what()));
  if (const auto what = busy::what()) return tl::make_unexpected(busy_sentence(what));
  for (const std::string_view label : kExcelWindows) {
    if (app.exists(label))
      return tl::make_unexpected(std::string("Vantrio has a window open in Excel. Finish or cancel it, then try again."));
  }
  auto download = state.take();
  if (!download) return tl::make_unexpected(std::string("No update is downloaded."));
  const std::string version = download->release.version;
  set(app, installing(version));
  tl::expected<std::filesystem::path, std::string> installed = tl::make_unexpected(std::string());
  try {
    if (auto service = state.build(settings_of(state)); !service) {
      installed = tl::make_unexpected(service.error());
    } else if (auto verified = (*service)->verify(download->release, download->archive); !verified) {
      installed = tl::make_unexpected(verified.error());
    } else {
      installed = (*service)->install(download->release, download->archive);
    }
  } catch (const std::exception& e) {
    // Not left "installing", which no check would ever leave again.
    installed = tl::make_unexpected(std::string(e.what()));
  }
  download.reset();
  if (!installed) {
    dialogs::hub_log(fmt::format("update: install failed: {}", installed.error()));
    set(app, failed(fmt::format("the update could not be installed; download it from https://{}/ instead",
                                build::kMakerWebDomain)));
    return tl::make_unexpected(std::string("The update could not be installed."));
  }
  dialogs::hub_log(fmt::format("update: installed {}, relaunching", version));
  state.restart(app, *installed);
  return {};
}

tl::expected<void, std::string> apply_blocking(shell::Handle& app) {
  auto done = std::make_shared<std::promise<tl::expected<void, std::string>>>();
  auto answer = done->get_future();
  app.spawn_blocking([&app, done] {
    try {
      done->set_value(apply(app));
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  return answer.get();  // a task that ended abnormally rethrows here, for the command's answer
}

void update_check(shell::Handle& app) { fetch(app); }

tl::expected<void, std::string> update_now(shell::Handle& app) { return apply_blocking(app); }

void relaunch(shell::Handle& app, const std::filesystem::path& executable) {
  {
    const std::lock_guard l(relaunch_lock());
    relaunch_slot() = executable;
  }
  app.exit(0);
  // The process becomes the new program once the event loop has ended; the run flag and the
  // Excel lock this thread holds stay held until then.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::optional<std::filesystem::path> relaunch_target() {
  const std::lock_guard l(relaunch_lock());
  return relaunch_slot();
}

std::string exec(const std::filesystem::path& executable) {
  close_on_exec();
  const std::string program = executable.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execv(program.c_str(), argv);
  return fmt::format("starting {}: {}", program, std::strerror(errno));
}

}  // namespace vantrio::update
