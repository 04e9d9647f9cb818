// API tokens: list, create (the only time the text is shown), delete.
#include "base/utf8.h"
#include "server/accounts/accounts_api.h"
#include "server/accounts/codes.h"
#include "server/core/respond.h"

namespace tvn {
using namespace server;

namespace {

// can_write starts as false, so a token may write only when the body asks for it.
struct TokenBody {
  std::string name;
  bool can_write = false;
};
BOOST_DESCRIBE_STRUCT(TokenBody, (), (name, can_write))

}  // namespace

void AccountsApi::listTokens(http::Response& w, const http::Request&) {
  auto tokens = store_.ListAPITokens();
  if (!tokens) return storeErr(w, tokens.error());
  writeJSON(w, 200, *tokens);
}

void AccountsApi::createToken(http::Response& w, const http::Request& r) {
  TokenBody body;
  if (!decode(w, r, body)) return;
  // A view into body.name, so body has to stay alive and unchanged until the store call is done. A
  // name made only of blanks ends up empty and is refused.
  const std::string_view name = utf8::trimSpace(body.name);
  if (name.empty()) return writeError(w, 400, errs::nameRequired);
  // The new token is recorded under the account that sent the request.
  auto created = store_.CreateAPIToken(name, body.can_write, principalFrom(r)->user->id);
  if (!created) return storeErr(w, created.error());
  writeJSON(w, 201, *created);
}

void AccountsApi::deleteToken(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  // The result lives only inside this if; success carries nothing to send, hence the bare 204.
  if (auto deleted = store_.DeleteAPIToken(*id); !deleted) return storeErr(w, deleted.error());
  w.writeHeader(204);
}

}  // namespace tvn
