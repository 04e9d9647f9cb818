#pragma once
// Store: the one handle on the database. It owns the single connection and the
// lock that serialises every statement and transaction, and the clock from which
// every stored time is taken. Each area adds its operations as Store methods in
// its own file (store/projects.cpp, store/reports.cpp, ...), written with
// withConn() for single statements or begin() for a transaction; helpers that
// must run either way take a store::Conn&.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "store/db.h"

namespace tvn {

struct Project;
struct ProjectChange;
struct Actor;
struct Report;
struct User;
struct APIToken;
struct CreatedAPIToken;

namespace store {

// Brings the schema up to the number of scripts given (script i is migration
// i + 1), each pending one in its own transaction. Left alone at or above it.
[[nodiscard]] Result<void> migrate(Conn& conn, std::span<const std::string_view> migrations);

// The embedded migration scripts in order.
std::vector<std::string_view> migrationScripts();

// Registers the SQL function ulower(x) on the connection.
[[nodiscard]] Result<void> registerUlower(Conn& conn);

}  // namespace store

class Store {
 public:
  using Conn = store::Conn;
  using Tx = store::Tx;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Opens (creating when missing) the database file and applies pending migrations.
  [[nodiscard]] static Result<std::unique_ptr<Store>> Open(const std::string& path);
  // The same with a chosen list of migrations, for tests that need an older schema.
  [[nodiscard]] static Result<std::unique_ptr<Store>> Open(
      const std::string& path, std::span<const std::string_view> migrations);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Closes the connection under the lock; every later call fails with an error.
  // Closing again is a no-op.
  [[nodiscard]] Result<void> Close();

  // Replaced once, before serving starts; read without the lock afterwards.
  void setClock(Clock clock) { clock_ = std::move(clock); }
  // Whole Unix seconds of the clock, the fraction dropped.
  std::int64_t now() const;
  // The clock's date in the host's local time zone, "YYYY-MM-DD".
  std::string today() const;

  // The stored value of key, "" when there is none.
  [[nodiscard]] Result<std::string> Setting(std::string_view key);
  [[nodiscard]] Result<void> SetSetting(std::string_view key, std::string_view value);

  // Reports (store/reports.cpp).
  // Inserts a new report; fills in its id when empty, status, creation time and
  // tester status, so the caller holds the record as it reads back.
  [[nodiscard]] Result<void> CreateReport(Report& report);
  // One whole report with its context; errNotFound() when there is none.
  [[nodiscard]] Result<Report> GetReport(std::string_view id);
  [[nodiscard]] Result<std::vector<std::string>> ReportIDs(std::int64_t projectID);
  [[nodiscard]] Result<std::unordered_set<std::string>> AllReportIDs();

  // Deletions and the deletion log (store/deletions.cpp). Files are the caller's.
  // Deletes the listed reports that exist, in one transaction with one log
  // entry per project (projects in the order of their first id); the ids
  // deleted, in the order given, each once.
  [[nodiscard]] Result<std::vector<std::string>> deleteReports(std::span<const std::string> ids,
                                                               std::string_view reason,
                                                               std::string_view deletedBy);
  // The entry of a deleted project's reports (reason "project"); none for 0.
  [[nodiscard]] Result<void> LogProjectDeletion(std::int64_t projectID,
                                                std::string_view projectName,
                                                std::int64_t reportCount,
                                                std::string_view deletedBy);
  // Deletes the reports older than their project's retention period (reason
  // "retention"); the ids deleted.
  [[nodiscard]] Result<std::vector<std::string>> PurgeExpiredReports();
  // Removes mail-log entries no longer pending and older than maxAgeSeconds
  // (store/mail_purge.cpp).
  [[nodiscard]] Result<void> PurgeMailLog(std::int64_t maxAgeSeconds);
  // Accounts, sessions and API tokens (store/accounts.cpp; records in
  // store/accounts.h). None opens a transaction.
  [[nodiscard]] Result<std::int64_t> UserCount();
  [[nodiscard]] Result<std::vector<User>> ListUsers();
  [[nodiscard]] Result<User> CreateUser(std::string_view name, std::string_view password);
  [[nodiscard]] Result<void> DeleteUser(std::int64_t id);
  [[nodiscard]] Result<User> CheckPassword(std::string_view name, std::string_view password);
  [[nodiscard]] Result<void> SetPassword(std::int64_t id, std::string_view password);
  [[nodiscard]] Result<std::string> CreateSession(std::int64_t userID);
  [[nodiscard]] Result<User> SessionUser(std::string_view token);
  [[nodiscard]] Result<void> DeleteSession(std::string_view token);
  [[nodiscard]] Result<void> DeleteUserSessions(std::int64_t userID);
  [[nodiscard]] Result<void> DeleteOtherSessions(std::int64_t userID, std::string_view keepToken);
  [[nodiscard]] Result<void> PurgeSessions();
  [[nodiscard]] Result<CreatedAPIToken> CreateAPIToken(std::string_view name, bool canWrite,
                                                       std::int64_t createdBy);
  [[nodiscard]] Result<APIToken> LookupAPIToken(std::string_view text);
  [[nodiscard]] Result<std::vector<APIToken>> ListAPITokens();
  [[nodiscard]] Result<void> DeleteAPIToken(std::int64_t id);

  // Every distinct origin of every project, projects in name order (ASCII
  // letters without regard to case), each project's origins in stored order.
  [[nodiscard]] Result<std::vector<std::string>> AllProjectOrigins();

  // Locks the connection and begins a transaction; the Tx holds the lock until
  // it commits or is destroyed. Never call withConn or begin while holding one.
  [[nodiscard]] Result<Tx> begin();

  // Runs f(Conn&) under the lock, outside any transaction. f returns a Result;
  // rows read through the Conn must be consumed inside f.
  template <typename F>
  auto withConn(F&& f) -> std::invoke_result_t<F, Conn&> {
    std::lock_guard lock(mu_);
    if (!conn_) return Fail(errClosed());
    return std::forward<F>(f)(*conn_);
  }

  // Projects (store/projects.cpp; records in store/project.h). Not found is
  // errNotFound(); CreateProject and UpdateProject clean the record first and
  // write the stored values back into it.
  [[nodiscard]] Result<std::vector<Project>> ListProjects();
  [[nodiscard]] Result<Project> GetProject(std::int64_t id);
  [[nodiscard]] Result<Project> ProjectByKey(std::string_view key);
  [[nodiscard]] Result<void> CreateProject(Project& p);
  // Never touches the key, the identify secret or the creation time.
  [[nodiscard]] Result<void> UpdateProject(Project& p);
  [[nodiscard]] Result<std::string> RotateProjectKey(std::int64_t id);
  // stored: the encrypted form of the secret, or "" to switch signing off.
  [[nodiscard]] Result<void> SetIdentifySecret(std::int64_t id, std::string_view stored);
  // The rows that refer to the project go with it; files are the caller's.
  [[nodiscard]] Result<void> DeleteProject(std::int64_t id);
  // Appends the entries (field, from, to) in one transaction with one time.
  [[nodiscard]] Result<void> AddProjectHistory(std::int64_t projectID, const Actor& by,
                                               std::span<const ProjectChange> changes);
  // The newest entries first.
  [[nodiscard]] Result<std::vector<ProjectChange>> ListProjectHistory(std::int64_t projectID,
                                                                      std::int64_t limit);

 private:
  explicit Store(std::unique_ptr<Conn> conn);
  static apierr::Error errClosed();

  std::mutex mu_;
  std::unique_ptr<Conn> conn_;  // null once closed
  Clock clock_;
};

}  // namespace tvn
