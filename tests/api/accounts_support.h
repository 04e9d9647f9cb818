#pragma once
// Shared pieces of the account API tests: the probe-route hook, cookies, JSON.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "json/write.h"
#include "server/all/server.h"
#include "store/accounts/accounts.h"
#include "support/live_app.h"

namespace tvn {

// Reaches into the Server for what only tests need.
struct ServerTestHook {
  // A route at the given level for every method, answered by the version handler.
  static void probe(Server& s, std::string_view path, Access level) {
    Core& core = s.core_;
    core.mux_.handle(path, core.wrap(level, bindHandler(&core, &Core::version)));
  }
  // Uploads holding their slots right now.
  static int uploadsInProgress(Server& s) { return s.intake_.uploads_.total.held("all"); }
  // The memory budget that source-map uploads parse under.
  static Admission& mapParsing(Server& s) { return s.errors_.mapParsing_; }
  static void failLogin(Server& s, std::string_view key, int times) {
    for (int i = 0; i < times; ++i) s.accounts_.loginLimiter_.fail(key);
  }
};

namespace test {

// The body of a sign-in or set-up request.
inline std::string credentials(const std::string& name, const std::string& password) {
  return json::write(boost::json::object{{"username", name}, {"password", password}});
}

inline boost::json::value parse(const RawResponse& res) {
  boost::system::error_code ec;
  auto v = boost::json::parse(res.body, ec);
  EXPECT_FALSE(ec) << res.body;
  return v;
}

inline std::string codeOf(const RawResponse& res) {
  auto v = parse(res);
  if (!v.is_object() || !v.as_object().contains("code")) return "";
  return std::string(v.at("code").as_string());
}

// "Cookie: tvn_session=..." from an answer that set the session cookie.
inline std::string sessionCookieHeader(const RawResponse& res) {
  std::string set = res.header("Set-Cookie");
  auto end = set.find(';');
  return "Cookie: " + set.substr(0, end);
}

inline const std::vector<std::string> kJSON = {"Content-Type: application/json"};

inline std::vector<std::string> with(std::vector<std::string> base,
                                     const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// A signed-in session made directly in the store: the Cookie header line.
inline std::string sessionFor(Store& s, std::int64_t userID) {
  auto token = s.CreateSession(userID);
  EXPECT_TRUE(token.has_value());
  return "Cookie: tvn_session=" + token.value_or("");
}

// A new API token made directly in the store: the Authorization header line.
inline std::string bearerFor(Store& s, std::string_view name, bool canWrite,
                             std::int64_t createdBy = 0) {
  auto token = s.CreateAPIToken(name, canWrite, createdBy);
  EXPECT_TRUE(token.has_value());
  return token ? "Authorization: Bearer " + token->secret : std::string();
}

}  // namespace test
}  // namespace tvn
