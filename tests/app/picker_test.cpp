// The file picker: the question goes to the main thread, the caller waits for the answer; one
// panel serves every pick; a task that never answers, or a loop that no longer takes tasks,
// answers none instead of leaving the caller waiting.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs/picker.h"

namespace vantrio {
namespace {

using Path = std::optional<std::string>;

// Asks on a thread of its own, as the import's blocking work does, and plays the main thread
// until the answer comes.
Path pick_on_pool(shell::Recorder& app, const std::string& message) {
  auto answer = std::async(std::launch::async, [&] { return dialogs::pick_xlsx(app, message); });
  while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app.run_posted();
  return answer.get();
}

TEST(Picker, AnswersThePanelsChoiceOrNone) {
  const struct {
    const char* name;
    std::deque<Path> script;
    Path expected;
  } cases[] = {
      {"chosen", {"/home/ann/Report.xlsx"}, "/home/ann/Report.xlsx"},
      {"cancelled", {std::nullopt}, std::nullopt},
      {"nothing answered", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::Recorder app;
    app.panels->picks = c.script;
    EXPECT_EQ(pick_on_pool(app, "Choose the report."), c.expected);
    EXPECT_EQ(app.panels->messages, std::vector<std::string>{"Choose the report."});
  }
}

TEST(Picker, OnePanelForEveryPickMadeForOneXlsxFile) {
  shell::Recorder app;
  dialogs::warm_picker(app);
  app.run_posted();
  ASSERT_EQ(app.panels->made.size(), 1u);
  app.panels->picks = {"/a.xlsx", std::nullopt};
  EXPECT_EQ(pick_on_pool(app, "first"), "/a.xlsx");
  EXPECT_EQ(pick_on_pool(app, "second"), std::nullopt);
  ASSERT_EQ(app.panels->made.size(), 1u);
  const auto& settings = app.panels->made.front();
  EXPECT_TRUE(settings.files);
  EXPECT_FALSE(settings.folders);
  EXPECT_FALSE(settings.multiple);
  EXPECT_EQ(settings.extensions, std::vector<std::string>{"xlsx"});
  EXPECT_EQ(app.panels->messages, (std::vector<std::string>{"first", "second"}));
}

TEST(Picker, ALoopThatEndsOrDropsTheTaskAnswersNone) {
  {
    shell::Recorder app;
    app.end_loop();
    app.panels->picks = {"/never.xlsx"};
    EXPECT_EQ(std::async(std::launch::async, [&] { return dialogs::pick_xlsx(app, "m"); }).get(), std::nullopt);
  }
  {
    // Taken, then dropped unrun (the loop ended before it came to it).
    class Dropping : public shell::Recorder {
     public:
      bool post(std::function<void()> task) override {
        std::lock_guard lock(mutex);
        held.push_back(std::move(task));
        return true;
      }
      std::mutex mutex;
      std::vector<std::function<void()>> held;
    };
    Dropping app;
    app.panels->picks = {"/never.xlsx"};
    auto answer = std::async(std::launch::async, [&] { return dialogs::pick_xlsx(app, "m"); });
    for (;;) {
      std::lock_guard lock(app.mutex);
      if (!app.held.empty()) {
        app.held.clear();
        break;
      }
    }
    EXPECT_EQ(answer.get(), std::nullopt);
  }
}

// The import's chooser of the running application is the picker, warmed ahead of the question.
TEST(Picker, TheShellsChooserWarmsAndPicks) {
  shell::Recorder app;
  const auto chooser = dialogs::shell_chooser();
  chooser.warm(app);
  app.run_posted();
  EXPECT_EQ(app.panels->made.size(), 1u);
  app.panels->picks = {"/r/Report.xlsx"};
  auto answer = std::async(std::launch::async, [&] { return chooser.pick(app, "m"); });
  while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app.run_posted();
  EXPECT_EQ(answer.get(), std::filesystem::path("/r/Report.xlsx"));
  EXPECT_EQ(app.panels->made.size(), 1u);
}

// Asked on the main thread, which would have to answer itself: none at once, and no panel.
TEST(Picker, OnTheMainThreadItAnswersNoneInsteadOfWaitingForItself) {
  shell::Recorder app;
  app.panels->picks = {"/a.xlsx"};
  EXPECT_EQ(dialogs::pick_xlsx(app, "m"), std::nullopt);
  EXPECT_EQ(app.run_posted(), 0u);
  EXPECT_TRUE(app.panels->made.empty());
}

// A shell without a panel facility, and a panel that throws: none, never a hang.
TEST(Picker, NoPanelOrAThrowingPanelAnswersNone) {
  class Bare : public shell::Recorder {
   public:
    std::shared_ptr<shell::OpenPanel> open_panel(const shell::OpenPanel::Settings&) override { return nullptr; }
  };
  Bare bare;
  EXPECT_EQ(pick_on_pool(bare, "m"), std::nullopt);

  class Throwing : public shell::Recorder {
   public:
    std::shared_ptr<shell::OpenPanel> open_panel(const shell::OpenPanel::Settings&) override {
      throw std::runtime_error("no panel today");
    }
  };
  Throwing throwing;
  EXPECT_EQ(pick_on_pool(throwing, "m"), std::nullopt);
}

}  // namespace
}  // namespace vantrio
