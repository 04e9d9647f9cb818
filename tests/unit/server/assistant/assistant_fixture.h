#pragma once
// The assistant's tool sets over a real store in a temporary directory, with
// the store's clock fixed, and calls that go through the protocol server the
// way a request does (schema check included).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "server/assistant/assistant_api.h"
#include "server/projects/projects_api.h"
#include "unit/store_fixture.h"

// Tests name only the input fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvn::testing {

// 2026-11-10T10:00:00Z
inline constexpr std::int64_t kToolClock = 1794304800;

struct ToolAnswer {
  std::string text;
  bool isError = false;
};

class AssistantFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(dir_.file("tvn.db"));
    ASSERT_TRUE(s) << s.error().text();
    store_ = std::move(*s);

    Config cfg;
    cfg.dataDir = dir_.path().string();
    cfg.publicURL = publicURL();
    // The core hands its clock to the store.
    cfg.now = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(kToolClock));
    };
    core_ = std::make_unique<Core>(*store_, std::move(cfg));
    projects_ = std::make_unique<ProjectsApi>(*core_);
    api_ = std::make_unique<AssistantApi>(*core_, *projects_);
  }

  virtual std::string publicURL() const { return "https://fb.example.org/"; }

  static mcp::CallContext token(bool write, std::string name = "ci") {
    mcp::CallContext ctx;
    ctx.token =
        mcp::TokenInfo{"token-7", boost::json::object{{"id", 7}, {"name", name}, {"write", write}}};
    return ctx;
  }

  // Calls the tool on the write set (or the read set) as the given token.
  // tokenWrite false on the write set stands for a token whose write access
  // was withdrawn after the set was chosen.
  ToolAnswer call(std::string_view tool, boost::json::object args, bool write = true,
                  std::optional<bool> tokenWrite = std::nullopt) {
    const mcp::Server& server = write ? api_->writeServer() : api_->readServer();
    auto res = server.call("tools/call", boost::json::object{{"name", tool}, {"arguments", args}},
                           token(tokenWrite.value_or(write)));
    if (!res) {
      ADD_FAILURE() << "protocol error " << res.error().message;
      return {};
    }
    const auto& o = res->as_object();
    ToolAnswer a;
    a.isError = o.contains("isError") && o.at("isError").as_bool();
    a.text = std::string(o.at("content").as_array().at(0).as_object().at("text").as_string());
    return a;
  }

  // The text of a successful call; fails the test on an error result.
  std::string ok(std::string_view tool, boost::json::object args = {}) {
    ToolAnswer a = call(tool, std::move(args));
    EXPECT_FALSE(a.isError) << a.text;
    return a.text;
  }
  // The text of an error result; fails the test on success.
  std::string fails(std::string_view tool, boost::json::object args = {}, bool write = true) {
    ToolAnswer a = call(tool, std::move(args), write);
    EXPECT_TRUE(a.isError) << a.text;
    return a.text;
  }

  Project project(std::string name, ProjectInput extra = {}) {
    extra.name = std::move(name);
    auto p = projects_->saveNewProject(Actor{0, "setup"}, extra);
    EXPECT_TRUE(p) << (p ? "" : p.error().text());
    return p.value_or(Project{});
  }

  // A stored report of project p at creation time `at` (seconds).
  Report report(const Project& p, std::int64_t at, Report r = {}) {
    r.project_id = p.id;
    if (r.kind.empty()) r.kind = "bug";
    auto made = store_->CreateReport(r);
    EXPECT_TRUE(made) << (made ? "" : made.error().text());
    run(*store_,
        "UPDATE reports SET created_at = " + std::to_string(at) + " WHERE id = '" + r.id + "'");
    r.created_at = at;
    return r;
  }

  TempDir dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Core> core_;
  std::unique_ptr<ProjectsApi> projects_;
  std::unique_ptr<AssistantApi> api_;
};

}  // namespace tvn::testing
