#include "platform/excel/lifecycle.h"

#include <fstream>

#include <fmt/format.h>

#include "xlsx/package.h"

namespace vantrio::platform::excel {
namespace {

constexpr std::string_view kMarker = "<!-- Vantrio kernel ";
constexpr std::string_view kNoExcel = "execution error: Can’t get application id \"com.microsoft.Excel\". (-1728)";

// The add-in Excel finds at start-up, under the home folder the session lives in.
fs::path startup_addin(const Session& session) {
  // The session folder is HOME/Library/Containers/com.microsoft.Excel/Data.
  const fs::path home = session.folder().parent_path().parent_path().parent_path().parent_path();
  return home / "Library" / "Group Containers" / "UBF8T346G9.Office" / "User Content.localized" / "Startup.localized" /
         "Excel" / "Vantrio.xlam";
}

// "kernel N" from the add-in package's ribbon part; empty when it has none.
std::string kernel_tag(const fs::path& addin) {
  auto package = xlsx::Package::open(addin, {}, ".xlam");
  if (!package) return {};
  const auto part = package->read("customUI/customUI.xml");
  if (!part || !*part) return {};
  const std::string& text = **part;
  const auto at = text.find(kMarker);
  if (at == std::string::npos) return {};
  const auto start = at + kMarker.size();
  const auto end = text.find(' ', start);
  return "kernel " + text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Reply ok(std::string_view out = "") { return Reply{0, out.empty() ? "" : std::string(out) + "\n", ""}; }

}  // namespace

bool start_excel(json& state, const Session& session) {
  const std::string presence = state.value("presence", "missing");
  if (presence == "missing") return false;
  if (presence == "running") return true;
  state["presence"] = "running";
  const fs::path addin = startup_addin(session);
  std::error_code ec;
  const bool loaded = fs::is_regular_file(addin, ec);
  state["addin"] = loaded;
  state["kernel"] = loaded ? kernel_tag(addin) : "";
  return true;
}

Reply activate(json& state, const Session& session) {
  if (!start_excel(state, session)) return Reply{1, "", std::string(kNoExcel) + "\n"};
  state["frontmost"] = state["active"];
  session.save_state(state);
  return ok();
}

Reply quit(json& state, const Session& session) {
  // The script activates Excel first, which starts a closed one, then asks it to quit.
  if (!start_excel(state, session)) return Reply{1, "", std::string(kNoExcel) + "\n"};
  state["presence"] = "closed";
  state["books"] = json::array();
  state["active"] = nullptr;
  state["frontmost"] = nullptr;
  session.save_state(state);
  return ok();
}

Reply open_excel(const Session& session) {
  json state = session.state();
  if (!start_excel(state, session)) return Reply{1, "", "Unable to find application with identifier com.microsoft.Excel\n"};
  session.save_state(state);
  return ok();
}

Reply osacompile(std::span<const std::string> args, const Session& session) {
  {
    Session::Lock lock(session);
    session.log("calls.log", json{{"role", "osacompile"}, {"argv", std::vector<std::string>(args.begin(), args.end())}});
  }
  if (args.size() != 3 || args[0] != "-o") return Reply{2, "", "usage: osacompile -o OUTPUT SOURCE\n"};
  const std::string source = slurp(args[2]);
  // What the helper must hold to be a script the add-in can call.
  if (source.find("on run") == std::string::npos)
    return Reply{1, "", fmt::format("{}: syntax error: A “run” handler is missing. (-2741)\n", args[2])};
  std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
  out << "compiled AppleScript\n" << source;
  if (!out) return Reply{1, "", fmt::format("osacompile: couldn't write to file {}\n", args[1])};
  return ok();
}

}  // namespace vantrio::platform::excel
