#include "server/mail/mail_api.h"

namespace tvn {

MailApi::MailApi(Core& core) : core_(core), store_(core.store()) { routes(); }

void MailApi::routes() {
  auto on = [this](auto method) { return bindHandler(this, method); };
  core_.route("GET /api/v1/settings/mail", Access::session, on(&MailApi::getMailSettings));
  core_.route("PUT /api/v1/settings/mail", Access::session, on(&MailApi::putMailSettings));
  core_.route("POST /api/v1/settings/mail/test", Access::session, on(&MailApi::testMail));
  core_.route("POST /api/v1/settings/mail/base", Access::session, on(&MailApi::useCurrentBase));
  core_.route("GET /api/v1/mail/status", Access::read, on(&MailApi::mailStatus));
  core_.route("GET /api/v1/mail/log", Access::read, on(&MailApi::mailLog));
  core_.route("POST /api/v1/mail/log/{id}/retry", Access::write, on(&MailApi::retryMail));
  // Public pages that do their own checks: no caller, CSRF header or CORS.
  for (const char* method : {"GET ", "POST "}) {
    core_.unwrapped(std::string(method) + "/api/v1/public/unsubscribe/{rid}/{sig}",
                    on(&MailApi::unsubscribe));
    core_.unwrapped(std::string(method) + "/api/v1/public/unsubscribe-known/{aid}/{sig}",
                    on(&MailApi::unsubscribeKnown));
    // A link cut short (an empty signature, a missing segment) is a link too:
    // it gets the invalid-link page, not the API's JSON 404.
    core_.unwrapped(std::string(method) + "/api/v1/public/unsubscribe/", on(&MailApi::unsubscribe));
    core_.unwrapped(std::string(method) + "/api/v1/public/unsubscribe-known/",
                    on(&MailApi::unsubscribeKnown));
  }
}

}  // namespace tvn
