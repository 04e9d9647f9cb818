#pragma once
// Store: every area's operations over the one connection. Call sites name the
// operation (store_.CreateReport) and never the area that declares it.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "store/accounts/account_ops.h"
#include "store/errors/error_ops.h"
#include "store/inbox/inbox_ops.h"
#include "store/inbox/ticket_ops.h"
#include "store/mail/mail_ops.h"
#include "store/projects/project_ops.h"
#include "store/reports/report_ops.h"
#include "store/testing/known_issue_ops.h"
#include "store/testing/task_ops.h"

namespace tvn {

class Store final : public AccountOps,
                    public ProjectOps,
                    public ReportOps,
                    public MailOps,
                    public InboxOps,
                    public TicketOps,
                    public ErrorOps,
                    public TaskOps,
                    public KnownIssueOps {
 public:
  // Opens (creating when missing) the database file and applies pending migrations.
  [[nodiscard]] static Result<std::unique_ptr<Store>> Open(const std::string& path);
  // The same with a chosen list of migrations, for tests that need an older schema.
  [[nodiscard]] static Result<std::unique_ptr<Store>> Open(
      const std::string& path, std::span<const std::string_view> migrations);

 private:
  Store(std::unique_ptr<Conn> conn, std::vector<std::unique_ptr<Conn>> readers)
      : StoreCore(std::move(conn), std::move(readers)) {}
};

}  // namespace tvn
