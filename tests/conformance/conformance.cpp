// vantrio-conformance: how much of what Excel computed the engine computes alike.
//
// Walks a folder (and its subfolders) for .xlsx, .xlsm and .xlsb workbooks; reads, merges,
// compiles and recalculates each once, and compares every formula cell with the value Excel
// stored, by the engine's comparison rule. Cells whose value cannot be reproduced (random
// draws, the clock, Excel's environment) and every cell downstream of one are left out.
//
// Each workbook is examined in a child process with a time budget, so that a workbook that
// crashes or hangs the engine is counted and named instead of ending the run.
//
//   vantrio-conformance [--budget SECONDS] [--jobs N] [--at-least FILE] [--show-differences N] [FOLDER]
//
// FOLDER defaults to $VANTRIO_CORPUS; without either the program exits with 77 (skipped).
// With --at-least, the run fails when fewer cells agree than the count written in FILE.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "examine.h"

namespace fs = std::filesystem;
using conformance::Outcome;

namespace {

constexpr int kSkipped = 77;

struct Options {
  double budget_seconds = 120;
  unsigned jobs = 0;
  std::optional<fs::path> at_least;
  std::size_t show_differences = 0;
  fs::path folder;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "%s\nusage: vantrio-conformance [--budget SECONDS] [--jobs N] [--at-least FILE] "
               "[--show-differences N] [FOLDER]\n",
               why);
  std::exit(2);
}

std::optional<double> number_of(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double x = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(x > 0)) return std::nullopt;
  return x;
}

Options options_of(int argc, char** argv) {
  Options o;
  std::optional<fs::path> folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(fmt::format("{} needs a value", arg).c_str());
      return argv[++i];
    };
    if (arg == "--budget") {
      const auto x = number_of(value());
      if (!x) usage("--budget takes a positive number of seconds");
      o.budget_seconds = *x;
    } else if (arg == "--jobs") {
      const auto x = number_of(value());
      if (!x || *x != static_cast<unsigned>(*x)) usage("--jobs takes a positive whole number");
      o.jobs = static_cast<unsigned>(*x);
    } else if (arg == "--at-least") {
      o.at_least = value();
    } else if (arg == "--show-differences") {
      const auto x = number_of(value());
      if (!x || *x != static_cast<std::size_t>(*x)) usage("--show-differences takes a positive whole number");
      o.show_differences = static_cast<std::size_t>(*x);
    } else if (arg == "-h" || arg == "--help") {
      usage("Compares the engine's recalculation of Excel workbooks with the values Excel stored.");
    } else if (!arg.empty() && arg.front() == '-') {
      usage(fmt::format("unknown option {}", arg).c_str());
    } else if (folder) {
      usage("give one folder");
    } else {
      folder = arg;
    }
  }
  if (!folder) {
    const char* corpus = std::getenv("VANTRIO_CORPUS");
    if (corpus == nullptr || *corpus == '\0') {
      std::printf("no folder given and VANTRIO_CORPUS is not set; nothing to compare\n");
      std::exit(kSkipped);
    }
    folder = corpus;
  }
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) usage(fmt::format("{} is not a folder", folder->string()).c_str());
  o.folder = *folder;
  if (o.jobs == 0) o.jobs = std::max(1u, std::thread::hardware_concurrency());
  return o;
}

bool is_workbook(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".xlsx" || ext == ".xlsm" || ext == ".xlsb";
}

// Every workbook under the folder, relative to it, in byte order; Excel's lock files
// ("~$Book.xlsx") are not workbooks.
std::vector<std::string> workbooks(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || !is_workbook(it->path())) continue;
    if (it->path().filename().string().starts_with("~$")) continue;
    out.push_back(fs::relative(it->path(), folder).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One child at work on one workbook.
struct Child {
  std::size_t index = 0;
  pid_t pid = -1;
  int fd = -1;
  std::string output;
  std::chrono::steady_clock::time_point deadline;
  bool timed_out = false;
};

Child start(std::size_t index, const fs::path& path, double budget) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) {
    close(fds[0]);
    // The engine's own notices on standard error are not the report.
    if (std::FILE* null = std::freopen("/dev/null", "w", stderr); null == nullptr) std::perror("freopen");
    const std::string text = conformance::encode(conformance::examine(path));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  Child c;
  c.index = index;
  c.pid = pid;
  c.fd = fds[0];
  c.deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(budget));
  return c;
}

// The outcome of a child that has closed its pipe (or been stopped).
Outcome finish(Child& c, double budget) {
  close(c.fd);
  int status = 0;
  while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (c.timed_out) return Outcome::failed(fmt::format("exceeded its time budget of {} s", budget));
  if (WIFSIGNALED(status)) {
    return Outcome::failed(fmt::format("the engine crashed on it ({})", strsignal(WTERMSIG(status))));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Outcome::failed(fmt::format("the examining process ended with status {}", WEXITSTATUS(status)));
  }
  auto outcome = conformance::decode(c.output);
  if (!outcome) return Outcome::failed("the examining process gave no readable report");
  return std::move(*outcome);
}

std::string percent(std::size_t part, std::size_t whole) {
  if (whole == 0) return "0%";
  return fmt::format("{:.2f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

std::string line_of(const std::string& file, const Outcome& o, std::size_t show_differences) {
  if (o.failure) return fmt::format("{}: FAILED: {}", file, *o.failure);
  std::string line = fmt::format("{}: {} compared, {} agree, {} refused, {} differ", file, o.compared, o.agreed,
                                 o.refused, o.differing);
  if (o.left_out != 0) line += fmt::format(", {} left out", o.left_out);
  if (!o.reasons.empty()) {
    line += "; refusals:";
    for (std::size_t i = 0; i < o.reasons.size() && i < 3; ++i) {
      line += fmt::format("{} {} x{}", i == 0 ? "" : ";", o.reasons[i].first, o.reasons[i].second);
    }
  }
  for (std::size_t i = 0; i < o.differences.size() && i < show_differences; ++i) {
    line += "\n    " + o.differences[i];
  }
  return line;
}

std::optional<std::size_t> committed_count(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(line.c_str(), &end, 10);
    if (end == line.c_str()) return std::nullopt;
    return static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const Options options = options_of(argc, argv);
  std::optional<std::size_t> floor;
  if (options.at_least) {
    floor = committed_count(*options.at_least);
    if (!floor) usage(fmt::format("{} holds no count of agreeing cells", options.at_least->string()).c_str());
  }

  const auto files = workbooks(options.folder);
  std::vector<std::optional<Outcome>> outcomes(files.size());
  std::vector<Child> running;
  std::size_t next = 0;
  std::size_t printed = 0;

  while (printed < files.size()) {
    while (next < files.size() && running.size() < options.jobs) {
      running.push_back(start(next, options.folder / files[next], options.budget_seconds));
      ++next;
    }
    // Wait for output, an end of output, or the nearest deadline.
    const auto now = std::chrono::steady_clock::now();
    auto nearest = running.front().deadline;
    for (const auto& c : running) nearest = std::min(nearest, c.deadline);
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - now).count();
    std::vector<pollfd> fds;
    for (const auto& c : running) fds.push_back({c.fd, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait_ms + 1, 0, 1000)));
    if (ready < 0 && errno != EINTR) {
      std::perror("poll");
      return 2;
    }
    for (std::size_t i = 0; i < running.size();) {
      Child& c = running[i];
      bool ended = false;
      if (ready > 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[65536];
        const ssize_t n = read(c.fd, buffer, sizeof buffer);
        if (n > 0) {
          c.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ended = true;
        }
      }
      if (!ended && std::chrono::steady_clock::now() >= c.deadline) {
        kill(c.pid, SIGKILL);
        c.timed_out = true;
        ended = true;
      }
      if (ended) {
        outcomes[c.index] = finish(c, options.budget_seconds);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    // Lines in file order, as soon as each is known.
    while (printed < files.size() && outcomes[printed]) {
      std::printf("%s\n", line_of(files[printed], *outcomes[printed], options.show_differences).c_str());
      std::fflush(stdout);
      ++printed;
    }
  }

  std::size_t compared = 0, agreed = 0, refused = 0, differing = 0, failed = 0;
  std::map<std::string, std::size_t> reasons;
  for (const auto& o : outcomes) {
    if (o->failure) {
      ++failed;
      continue;
    }
    compared += o->compared;
    agreed += o->agreed;
    refused += o->refused;
    differing += o->differing;
    for (const auto& [reason, count] : o->reasons) reasons[reason] += count;
  }
  if (!reasons.empty()) {
    std::vector<std::pair<std::string, std::size_t>> sorted(reasons.begin(), reasons.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::printf("most frequent refusals:\n");
    for (std::size_t i = 0; i < sorted.size() && i < 15; ++i) {
      std::printf("  %8zu  %s\n", sorted[i].second, sorted[i].first.c_str());
    }
  }
  std::printf("%zu of %zu files failed (not read, not compiled, crashed or out of time); %zu cells refused, %zu differ\n",
              failed, files.size(), refused, differing);
  std::printf("agreement: %zu of %zu formula cells (%s) in %zu files\n", agreed, compared,
              percent(agreed, compared).c_str(), files.size());

  if (floor) {
    if (agreed < *floor) {
      std::printf("FAILED: %zu cells agree, fewer than the %zu committed in %s\n", agreed, *floor,
                  options.at_least->string().c_str());
      return 1;
    }
    if (agreed > *floor) {
      std::printf("more cells agree than the %zu committed in %s: raise it to %zu\n", *floor,
                  options.at_least->string().c_str(), agreed);
    }
  }
  return 0;
}
