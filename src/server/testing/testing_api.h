#pragma once
// Test tasks and the tester's side of the widget: the dashboard's task
// routes, the tester proof, the tester's tasks, results, own reports and
// screenshots, and the known issues with "Affects me too".
#include <cstddef>
#include <optional>
#include <string>

#include "server/core/core.h"
#include "server/core/limiter.h"
#include "server/intake/intake_api.h"
#include "server/projects/projects_api.h"
#include "store/projects/project.h"
#include "store/testing/task.h"

namespace tvn {

// The longest tester name and e-mail address kept (longer ones are cut).
inline constexpr std::size_t kTesterNameMax = 100;
inline constexpr std::size_t kTesterEmailMax = 254;

class TestingApi {
 public:
  TestingApi(Core& core, ProjectsApi& projects, IntakeApi& intake);
  TestingApi(const TestingApi&) = delete;
  TestingApi& operator=(const TestingApi&) = delete;

  // The tester reference of a request whose key and proof hold and whose
  // tester is within the limits; nullopt when the refusal has been written.
  std::optional<std::string> testerCheck(http::Response& w, const http::Request& r,
                                         const Project& p, bool screenshot);
  // testerCheck behind a feature switch (404 public.featureDisabled when off).
  std::optional<std::string> testerVerified(http::Response& w, const http::Request& r,
                                            const Project& p, bool feature);

 private:
  void routes();
  void preflight(http::Response& w, const http::Request& r);

  // Dashboard.
  void listTasks(http::Response& w, const http::Request& r);
  void createTask(http::Response& w, const http::Request& r);
  void orderTasks(http::Response& w, const http::Request& r);
  void getTask(http::Response& w, const http::Request& r);
  void updateTask(http::Response& w, const http::Request& r);
  void archiveTask(http::Response& w, const http::Request& r);
  void deleteTask(http::Response& w, const http::Request& r);
  std::optional<Task> taskFromPath(http::Response& w, const http::Request& r);
  void writeTask(http::Response& w, int status, std::int64_t id);

  // Widget.
  void publicTester(http::Response& w, const http::Request& r);
  void publicTasks(http::Response& w, const http::Request& r);
  void publicTaskResult(http::Response& w, const http::Request& r);
  void publicMine(http::Response& w, const http::Request& r);
  void publicMineScreenshot(http::Response& w, const http::Request& r);
  void publicKnown(http::Response& w, const http::Request& r);
  void publicAffected(http::Response& w, const http::Request& r);

  friend struct ServerTestHook;
  Core& core_;
  ProjectsApi& projects_;
  IntakeApi& intake_;
  Store& store_;
  const Config& cfg_;
  const NowFunc& now_;
  ReportLimiter testerIssue_;  // proof requests per address and project
  ReportLimiter testerFail_;   // failed tester checks per address and project
  ReportLimiter tester_;       // verified requests per tester
  ReportLimiter testerShots_;  // verified screenshot requests per tester
};

}  // namespace tvn
