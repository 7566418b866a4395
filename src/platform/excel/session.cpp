#include "platform/excel/session.h"

#include "platform/excel/book.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrio::platform::excel {

tl::expected<Session, std::string> Session::find() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return tl::make_unexpected(std::string("HOME is not set"));
  return Session(fs::path(home) / "Library" / "Containers" / "com.microsoft.Excel" / "Data");
}

bool Session::initialised() const {
  std::error_code ec;
  return fs::exists(file("session.json"), ec);
}

Session::Lock::Lock(const Session& session) {
  std::error_code ec;
  fs::create_directories(session.folder(), ec);
  fd_ = ::open(session.file(".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot open the session's lock");
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) throw std::runtime_error("cannot lock the session");
  }
}

Session::Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

json Session::load(std::string_view name, json fallback) const {
  const std::string text = slurp(file(name));
  if (text.empty()) return fallback;
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) throw std::runtime_error(std::string(name) + " is not JSON");
  return value;
}

void Session::save(std::string_view name, const json& value) const {
  write(name, value.dump(2, ' ', false, json::error_handler_t::replace) + '\n');
}

void Session::write(std::string_view name, const std::string& text) const {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  const fs::path target = file(name);
  const fs::path temporary = file(std::string(name) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + std::string(name));
  }
  fs::rename(temporary, target);
}

json fresh_state() {
  return json{{"presence", "running"},
              {"addin", true},
              {"kernel", "kernel 46"},
              {"version", "16.89"},
              {"decimal", "."},
              {"clock", ""},
              {"books", json::array()},
              {"active", nullptr},
              {"frontmost", nullptr},
              {"loop", false},
              {"faults", {{"busy", 0}, {"busy_after", false}, {"error", nullptr}, {"reply", json::object()},
                          {"delay", json::object()}}}};
}

json Session::state() const {
  json missing = fresh_state();
  missing["presence"] = "missing";
  return load("session.json", missing);
}

void Session::save_state(const json& state) const { save("session.json", state); }

json Session::overlay() const { return load("overlay.json", json::object()); }

void Session::save_overlay(const json& overlay) const { save("overlay.json", overlay); }

namespace {

// Reads the computed values' file as it streams by: an object of workbooks, each an object of
// sheets, each a flat array of (column, row, "kind+text") triples. A triple of other types is
// left out, as is anything of another shape.
class ComputedReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ComputedReader(SavedValues& out) : out_(out) {}

  bool null() override { return element(); }
  bool boolean(bool) override { return element(); }
  bool number_integer(number_integer_t) override { return element(); }
  bool number_unsigned(number_unsigned_t n) override {
    if (in_triples() && slot_ < 2 && n <= 0xFFFFFFFFu) {
      (slot_ == 0 ? col_ : row_) = static_cast<std::uint32_t>(n);
      numbers_ |= slot_ == 0 ? 1 : 2;
    }
    return element();
  }
  bool number_float(number_float_t, const string_t&) override { return element(); }
  bool string(string_t& text) override {
    if (in_triples() && slot_ == 2 && numbers_ == 3 && !text.empty())
      sheet_->cells.push_back({col_, row_, scalar_of(std::string_view(text).substr(0, 1), std::string_view(text).substr(1))});
    return element();
  }
  bool binary(binary_t&) override { return element(); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1 && (objects_ & 1u) != 0) book_ = &out_[name];
    if (depth_ == 2 && (objects_ & 3u) == 3u && book_ != nullptr) {
      book_->push_back(SheetValues{name, {}});
      sheet_ = &book_->back();
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool in_triples() const { return depth_ == 3 && triples_ && sheet_ != nullptr; }
  // One more element of the array at the triples' depth: the next place in its triple.
  bool element() {
    if (depth_ == 3 && triples_) {
      slot_ = (slot_ + 1) % 3;
      if (slot_ == 0) numbers_ = 0;
    }
    return true;
  }
  bool open(bool object) {
    if (depth_ == 3) element();  // a container standing where a triple's value should be
    ++depth_;
    if (depth_ <= 2) objects_ = object ? objects_ | (1u << (depth_ - 1)) : objects_ & ~(1u << (depth_ - 1));
    if (depth_ == 1) book_ = nullptr;
    if (depth_ == 2) sheet_ = nullptr;
    if (depth_ == 3) {
      triples_ = !object;
      slot_ = 0;
      numbers_ = 0;
    }
    return true;
  }
  bool close() {
    if (depth_ == 3) sheet_ = nullptr;
    if (depth_ == 2) book_ = nullptr;
    --depth_;
    return true;
  }

  SavedValues& out_;
  std::vector<SheetValues>* book_ = nullptr;
  SheetValues* sheet_ = nullptr;
  int depth_ = 0;
  unsigned objects_ = 0;  // bit d - 1: the container at depth d is an object
  bool triples_ = false;
  int slot_ = 0;
  unsigned numbers_ = 0;  // bit 0: the column read, bit 1: the row
  std::uint32_t col_ = 0;
  std::uint32_t row_ = 0;
};

}  // namespace

SavedValues Session::computed() const {
  const std::string text = slurp(file("computed.json"));
  SavedValues values;
  if (text.empty()) return values;
  ComputedReader reader(values);
  if (!nlohmann::json::sax_parse(text, &reader)) throw std::runtime_error("computed.json is not JSON");
  return values;
}

void Session::save_computed(const std::string& text) const { write("computed.json", text); }

void Session::log(std::string_view name, const json& line) const {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  std::ofstream out(file(name), std::ios::binary | std::ios::app);
  out << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

}  // namespace vantrio::platform::excel
