// The telemetry post against an HTTPS server on the loopback, reached through a gate that
// counts connections: accepted addresses are posted with their headers, refused ones connect
// nowhere, and every outcome is an answer.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/table.h"
#include "app/main/modules.h"
#include "app/shell/handle.h"
#include "app/telemetry/post.h"
#include "local_net.h"

namespace vantrio {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class TelemetryPost : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / fmt::format("vantrio-telemetry-{}-{}", ::getpid(), counter_++);
    fs::create_directories(folder_);
    tls_ = testing::make_tls(folder_);
    server_ = std::make_unique<httplib::SSLServer>(tls_.cert.c_str(), tls_.key.c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Post("/api/telemetry/batch", [this](const httplib::Request& q, httplib::Response& r) { answer(q, r); });
    serving_ = std::make_unique<testing::Serving<httplib::SSLServer>>(*server_);
    ASSERT_GT(serving_->port(), 0);
    gate_ = std::make_unique<testing::Gate>(serving_->port());
    sites_.production = fmt::format("localhost:{}", gate_->port());
    sites_.development = fmt::format("127.0.0.1:{}", gate_->port());
    sites_.content_host = "content.vantrio.example";
    sites_.ca_file = tls_.cert.string();
  }
  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
    gate_.reset();
    serving_.reset();
    fs::remove_all(folder_);
  }

  std::string prefix(const std::string& host) const { return "https://" + host + std::string(telemetry::kBatchPath); }

  json post(const std::string& url, const std::string& body = "[]", std::uint64_t timeout = 10000) {
    return json::parse(telemetry::post(sites_, url, body, timeout));
  }

  // What the server answers: the query's "answer" picks it.
  void answer(const httplib::Request& q, httplib::Response& r) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(q);
    }
    const std::string how = q.get_param_value("answer");
    if (how == "500") {
      r.status = 500;
      r.set_content("the site failed", "text/plain");
    } else if (how == "204") {
      r.status = 204;
    } else if (how == "slow") {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
      r.set_content("late", "text/plain");
    } else if (how == "huge") {
      r.set_content(std::string(telemetry::kMaxAnswer + 1, 'x'), "text/plain");
    } else if (how == "huge-chunked") {
      r.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        const std::string piece(64 * 1024, 'y');
        if (offset > 2 * telemetry::kMaxAnswer) {
          sink.done();
          return true;
        }
        return sink.write(piece.data(), piece.size());
      });
    } else if (how == "latin1") {
      r.set_content("caf\xE9", "text/plain");
    } else {
      r.set_content(R"({"accepted":1})", "application/json");
    }
  }

  std::vector<httplib::Request> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  static inline int counter_ = 0;
  fs::path folder_;
  testing::TlsFiles tls_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<testing::Serving<httplib::SSLServer>> serving_;
  std::unique_ptr<testing::Gate> gate_;
  telemetry::Sites sites_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  std::vector<httplib::Request> seen_;
};

TEST_F(TelemetryPost, ExactPrefixIsPostedWithTypeOriginAndBodyUnchanged) {
  const std::string body = R"([{"event":"run","n":3}])";
  EXPECT_EQ(post(prefix(sites_.production), body),
            json::parse(R"({"ok":true,"status":200,"text":"{\"accepted\":1}"})"));
  // The development site, with more after the prefix.
  EXPECT_EQ(post(prefix(sites_.development) + "&extra=1", body)["status"], 200);
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& q : requests) {
    EXPECT_EQ(q.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(q.get_header_value("Origin"), "https://content.vantrio.example");
    EXPECT_EQ(q.body, body);
    EXPECT_EQ(q.get_param_value("app"), "vantrio");
  }
}

TEST_F(TelemetryPost, RefusedAddressesConnectNowhere) {
  const std::string host = sites_.production;
  const std::string upper = fmt::format("LOCALHOST:{}", gate_->port());
  for (const std::string& url : {
           fmt::format("http://{}{}", host, telemetry::kBatchPath),         // plain http
           fmt::format("https://{}{}", upper, telemetry::kBatchPath),       // the host in capitals
           fmt::format("HTTPS://{}{}", host, telemetry::kBatchPath),        // the scheme in capitals
           fmt::format("https://{}/api/telemetry/batch?app=other", host),   // another query
           fmt::format("https://{}/api/telemetry/other", host),             // another path
           prefix(host).substr(0, prefix(host).size() - 1),                 // one byte short
           fmt::format("https://{}.evil{}", host, telemetry::kBatchPath),   // another site
           fmt::format("https://evil.example/{}", prefix(host)),            // the prefix later on
           std::string(),
       }) {
    SCOPED_TRACE(url);
    EXPECT_EQ(post(url), json::parse(R"({"failed":"not a Vantrio request"})"));
  }
  // A time-out of 0 ms has passed before anything is sent (libcurl would read it as none).
  EXPECT_EQ(post(prefix(host), "[]", 0), json::parse(R"({"failed":"request timed out"})"));
  EXPECT_EQ(gate_->connections(), 0);
  EXPECT_TRUE(seen().empty());
}

TEST_F(TelemetryPost, EveryAnswerOfTheSiteIsReported) {
  const std::string base = prefix(sites_.production);
  EXPECT_EQ(post(base + "&answer=500"), json::parse(R"({"ok":false,"status":500,"text":"the site failed"})"));
  EXPECT_EQ(post(base + "&answer=204"), json::parse(R"({"ok":true,"status":204,"text":""})"));
  // Bytes that are not UTF-8 become the replacement character.
  EXPECT_EQ(post(base + "&answer=latin1")["text"], "caf\xEF\xBF\xBD");
  // A time-out beyond what libcurl can hold is cut, not wrapped around to "no time at all".
  EXPECT_EQ(post(base, "[]", UINT64_MAX)["status"], 200);
  EXPECT_EQ(post(base, "[]", 1ULL << 32)["status"], 200);
}

TEST_F(TelemetryPost, SlowSiteTimesOutAndLongAnswersStopAtTheCap) {
  const std::string base = prefix(sites_.production);
  EXPECT_EQ(post(base + "&answer=slow", "[]", 300), json::parse(R"({"failed":"request timed out"})"));
  const std::string too_long = fmt::format("the answer is larger than {} bytes", telemetry::kMaxAnswer);
  EXPECT_EQ(post(base + "&answer=huge"), json({{"failed", too_long}}));
  EXPECT_EQ(post(base + "&answer=huge-chunked"), json({{"failed", too_long}}));
}

TEST_F(TelemetryPost, UntrustedCertificateIsTheClientsFailure) {
  // The client trusts another certificate than the server's.
  fs::create_directories(folder_ / "other");
  sites_.ca_file = testing::make_tls(folder_ / "other").cert.string();
  const json answer = post(prefix(sites_.production));
  ASSERT_TRUE(answer.contains("failed"));
  EXPECT_THAT(answer["failed"].get<std::string>(), ::testing::Not(::testing::IsEmpty()));
  EXPECT_NE(answer["failed"], "request timed out");
  EXPECT_TRUE(seen().empty());
}

// The command's row: its three arguments, on the build's sites, which a loopback test server
// is not (and the build's own telemetry hosts are loopback placeholders).
TEST(TelemetryCommand, RowReadsItsArgumentsAndNeverRejects) {
  commands::Table table;
  main::add_module_rows(table);
  shell::Recorder app;
  const auto call = [&](std::string args) {
    std::promise<shell::Answer> answer;
    auto got = answer.get_future();
    table.invoke(app, {"main", "corvane_post", std::move(args), [&](shell::Answer a) { answer.set_value(std::move(a)); }});
    app.settle();
    return got.get();
  };
  EXPECT_EQ(call(R"({"url":"https://evil.example/api/telemetry/batch?app=vantrio","body":"[]","timeoutMs":10})"),
            shell::Answer(R"({"failed":"not a Vantrio request"})"));
  const auto mistyped = call(R"({"url":"x","body":"[]","timeoutMs":-1})");
  ASSERT_FALSE(mistyped);
  EXPECT_THAT(mistyped.error(), ::testing::StartsWith("invalid args `timeoutMs` for command `corvane_post`"));
  const telemetry::Sites build = telemetry::build_sites();
  EXPECT_FALSE(telemetry::accepted(build, "http://" + build.production + std::string(telemetry::kBatchPath)));
  EXPECT_TRUE(telemetry::accepted(build, "https://" + build.development + std::string(telemetry::kBatchPath)));
}

}  // namespace
}  // namespace vantrio
