// The open panel's stand-in: which paths may be chosen, the folder listing, and the modal's
// question and answers (one question at a time, refusals keep it open, a cancel ends it).
#include "platform/shell/picker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "live.h"

namespace vantrio::platform::shell {
namespace {

namespace fs = std::filesystem;

// The extension is given without its dot and matches in any letter case, as LOUD.XLSX shows below.
PanelSettings xlsx_only() {
  PanelSettings s;
  s.extensions = {"xlsx"};
  return s;
}

// A folder of a few files and folders, removed afterwards.
class PickerFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test programs that run side by side out of each other's
    // folder.
    root_ = fs::temp_directory_path() / ("vantrio-picker-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same name may have left.
    fs::remove_all(root_);
    fs::create_directories(root_ / "Books.xlsx");  // a folder with a workbook's name
    fs::create_directories(root_ / "alpha");
    fs::create_directories(root_ / ".hidden");
    // Each name tries one rule: another letter case, a wrong extension, a right extension that is
    // not the last, and a hidden file with an allowed extension.
    for (const char* name : {"Report.xlsx", "LOUD.XLSX", "notes.txt", "b.xlsx.txt", ".secret.xlsx"}) {
      std::ofstream(root_ / name) << "x";
    }
    // The link has a regular file behind it. The pipe made next has the right extension but is no
    // regular file, so the name alone cannot make it choosable.
    fs::create_symlink(root_ / "Report.xlsx", root_ / "link.xlsx");
    ::mkfifo((root_ / "pipe.xlsx").c_str(), 0600);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string at(const char* name) const { return (root_ / name).string(); }
  fs::path root_;
};

TEST_F(PickerFolder, OnlyAnExistingRegularXlsxFileCanBeChosen) {
  const struct {
    std::string path;
    bool taken;
  } cases[] = {
      {at("Report.xlsx"), true},
      {at("LOUD.XLSX"), true},
      {at("link.xlsx"), true},  // a link to a workbook: its target is a regular file
      {at("alpha/../Report.xlsx"), true},
      {at("notes.txt"), false},
      {at("b.xlsx.txt"), false},
      {at("Books.xlsx"), false},  // a folder, whatever its name
      {at("alpha"), false},
      {at("pipe.xlsx"), false},
      {at("missing.xlsx"), false},
      {"Report.xlsx", false},  // not a full path
      {"", false},
  };
  for (const auto& c : cases) {
    const auto chosen = choosable(c.path, xlsx_only());
    EXPECT_EQ(chosen.has_value(), c.taken) << c.path << ": " << (chosen ? chosen->string() : chosen.error());
  }
  // The chosen path comes back normalized, without the detour through alpha.
  EXPECT_EQ(*choosable(at("alpha/../Report.xlsx"), xlsx_only()), root_ / "Report.xlsx");
  EXPECT_EQ(choosable(at("notes.txt"), xlsx_only()).error(), "only .xlsx files can be chosen: notes.txt");
  EXPECT_EQ(choosable(at("alpha"), xlsx_only()).error(), "a folder cannot be chosen: " + at("alpha"));
}

TEST_F(PickerFolder, TheListingShowsFoldersThenAllowedFilesAndNothingHidden) {
  const auto listed = listing(root_.string(), xlsx_only());
  ASSERT_TRUE(listed) << listed.error();
  const auto json = nlohmann::json::parse(*listed);
  EXPECT_EQ(json["path"], root_.string());
  EXPECT_EQ(json["parent"], root_.parent_path().string());
  EXPECT_EQ(json["cut"], false);
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& e : json["entries"]) entries.emplace_back(e["name"], e["folder"]);
  // Folders come first, then files, each group sorted without regard to letter case: link.xlsx
  // precedes LOUD.XLSX, although a capital L sorts before a small l by byte value. Other
  // extensions, the pipe and names with a leading dot are left out.
  const std::vector<std::pair<std::string, bool>> expected{
      {"alpha", true}, {"Books.xlsx", true}, {"link.xlsx", false}, {"LOUD.XLSX", false}, {"Report.xlsx", false}};
  EXPECT_EQ(entries, expected);
  // The root has no folder above it, which the listing expresses as null.
  EXPECT_EQ(nlohmann::json::parse(*listing("/", xlsx_only()))["parent"], nullptr);
  EXPECT_EQ(listing(at("notes.txt"), xlsx_only()).error(), "not a folder: " + at("notes.txt"));
  EXPECT_FALSE(listing("relative/folder", xlsx_only()));
}

// The question as the desktop sees it, through the stream's picker entries.
std::string question_of(Stream& stream) {
  // A wait of zero seconds makes this a look at what is there now, so callers can poll with it.
  const auto read = stream.read(0, 0, stream.epoch(), std::chrono::seconds(0));
  // Going backwards finds the newest picker entry, which is the current state of the question.
  for (auto it = read.lines.rbegin(); it != read.lines.rend(); ++it) {
    const auto entry = nlohmann::json::parse(*it);
    if (entry["kind"] == "picker") return entry["picker"].dump();
  }
  return "";
}

// The path is a json value so that a test can pass nullptr, which is how a cancel is sent.
std::string body(std::uint64_t id, const char* op, const nlohmann::json& path) {
  return nlohmann::json{{"op", op}, {"id", id}, {"path", path}}.dump();
}

TEST_F(PickerFolder, AQuestionStaysOpenThroughRefusalsAndEndsWithItsAnswer) {
  Stream stream;
  Desktop desktop(stream, "main", {});
  FilePicker picker(desktop);
  // ask blocks until the question is answered, so it needs its own thread, and the loop below
  // waits until the question is posted. The future is declared after the picker: its destructor
  // waits for that thread, so the picker outlives the call.
  auto answer = std::async(std::launch::async, [&] { return picker.ask("Choose the report.", xlsx_only()); });
  while (question_of(stream).empty()) std::this_thread::yield();
  EXPECT_EQ(question_of(stream), R"({"id":1,"message":"Choose the report."})");
  EXPECT_EQ(desktop.snapshot().picker, R"({"id":1,"message":"Choose the report."})");

  // The statuses tell the cases apart: 200 carries a listing, 409 means that the id is not the
  // open question, 400 refuses the choice or the form of the request, and 204 accepts the answer.
  EXPECT_EQ(picker.request(body(1, "list", root_.string())).first, 200);
  EXPECT_EQ(picker.request(body(2, "answer", at("Report.xlsx"))).first, 409);  // not the open question
  EXPECT_EQ(picker.request(body(1, "answer", at("alpha"))).first, 400);
  EXPECT_EQ(picker.request(body(1, "answer", at("notes.txt"))),
            (std::pair<int, std::string>{400, "only .xlsx files can be chosen: notes.txt"}));
  // Leaving the path out is an error and not a cancel; a cancel needs an explicit null. The next
  // line shows that a repeated key is refused too.
  EXPECT_EQ(picker.request(R"({"op":"answer","id":1})").first, 400);
  EXPECT_EQ(picker.request(R"({"op":"answer","id":1,"path":"a","path":"b"})").first, 400);
  // A wait of zero only asks for the state: after five refusals ask has still not returned.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(picker.request(body(1, "answer", at("LOUD.XLSX"))).first, 204);
  EXPECT_EQ(answer.get(), at("LOUD.XLSX"));
  // The snapshot holds JSON text, so "null" means that no question is open.
  EXPECT_EQ(desktop.snapshot().picker, "null");
  // Answered once: a second answer of the same question finds nothing open.
  EXPECT_EQ(picker.request(body(1, "answer", at("Report.xlsx"))).first, 409);
}

TEST(ShellPicker, CancelAnswersNoneAndTheNextQuestionWaitsForTheFirst) {
  Stream stream;
  Desktop desktop(stream, "main", {});
  FilePicker picker(desktop);
  // The loop after this makes sure that the first question is open before the second is asked;
  // otherwise either could get id 1.
  auto first = std::async(std::launch::async, [&] { return picker.ask("first", xlsx_only()); });
  while (desktop.snapshot().picker == "null") std::this_thread::yield();
  auto second = std::async(std::launch::async, [&] { return picker.ask("second", xlsx_only()); });
  // The second call is still blocked after 50 ms, and the snapshot goes on showing the first
  // question.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(desktop.snapshot().picker, R"({"id":1,"message":"first"})");
  // A null path closes the question like an answer, with status 204, but ask then returns no
  // value.
  EXPECT_EQ(picker.request(body(1, "answer", nullptr)).first, 204);
  EXPECT_EQ(first.get(), std::nullopt);
  while (desktop.snapshot().picker != R"({"id":2,"message":"second"})") std::this_thread::yield();
  // The shell quitting cancels the open question and every later one.
  picker.cancel(true);
  EXPECT_EQ(second.get(), std::nullopt);
  // Called on the test's own thread, so it would hang here if the cancel covered only the open
  // question.
  EXPECT_EQ(picker.ask("third", xlsx_only()), std::nullopt);
}

// Runs against a live server, where the request must pass the header checks before the picker sees
// it. Without the session header it ends at 403. With the header it reaches the picker, which has
// no question open and answers 409.
TEST(ShellPicker, TheModalsRequestsPassTheServersChecks) {
  testing::LiveShell s;
  const std::string secret = s.attach();
  const std::string request = body(1, "answer", nullptr);
  const auto headers = "Host: " + s.host() + "\r\nOrigin: " + s.origin() + "\r\n";
  EXPECT_EQ(s.send("POST", "/__shell/picker", request, headers).status, 403);
  EXPECT_EQ(s.send("POST", "/__shell/picker", request, headers + "X-Vantrio-Session: " + secret + "\r\n").status, 409);
}

}  // namespace
}  // namespace vantrio::platform::shell
