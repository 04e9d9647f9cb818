#include "server/respond.h"

namespace tvn {
using namespace server;
}
#include "server/server.h"

namespace tvn {

// Until accounts exist there is no way to authenticate, so every level above
// public is refused as an anonymous caller would be.
http::Handler Server::handle(Access level, Method handler) {
  return [this, level, handler](http::Response& w, const http::Request& r) {
    if (level != Access::publicAccess) {
      if (level == Access::session)
        return writeCode(w, 401, "auth.sessionRequired", "sign-in required");
      return writeCode(w, 401, "auth.required", "authentication required");
    }
    (this->*handler)(w, r);
  };
}

}  // namespace tvn
