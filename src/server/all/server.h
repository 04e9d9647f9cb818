#pragma once
// Server: the HTTP service, composed of one object per area. Each area is built
// after the areas it uses and is handed only those, so dependencies between
// areas run one way.
#include <memory>

#include "server/accounts/accounts_api.h"
#include "server/assistant/assistant_api.h"
#include "server/core/core.h"
#include "server/errors/errors_api.h"
#include "server/inbox/inbox_api.h"
#include "server/inbox/tickets_api.h"
#include "server/intake/intake_api.h"
#include "server/mail/mail_api.h"
#include "server/manual/manual_api.h"
#include "server/projects/projects_api.h"
#include "server/testing/testing_api.h"

namespace tvn {

class Server {
 public:
  static std::unique_ptr<Server> New(Store& store, Config config) {
    return std::unique_ptr<Server>(new Server(store, std::move(config)));
  }

  // The handler given to the HTTP server: the front, then the route table.
  void ServeHTTP(http::Response& w, const http::Request& r) { core_.ServeHTTP(w, r); }
  // Requests whose handlers never block may be answered on the I/O thread.
  bool inlineSafe(const http::Request& r) const { return core_.inlineSafe(r); }

  Core& core() { return core_; }
  const Config& config() const { return core_.config(); }
  ProjectsApi& projects() { return projects_; }
  IntakeApi& intake() { return intake_; }
  MailApi& mail() { return mail_; }

 private:
  Server(Store& store, Config config) : core_(store, std::move(config)) {}

  friend struct ServerTestHook;
  Core core_;
  AccountsApi accounts_{core_};
  ProjectsApi projects_{core_};
  IntakeApi intake_{core_, projects_};
  InboxApi inbox_{core_};
  MailApi mail_{core_};
  TicketsApi tickets_{core_, inbox_};
  ErrorsApi errors_{core_, projects_, intake_};
  TestingApi testing_{core_, projects_, intake_};
  AssistantApi assistant_{core_, projects_};
  ManualApi manual_{core_};
};

}  // namespace tvn
