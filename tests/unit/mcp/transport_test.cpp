// The transport over plain values: refusals, notifications, framing and the
// tool and prompt methods of a small server.
#include "mcp/transport.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace tvn::mcp {
namespace {

namespace bj = boost::json;

// Builds the one server these tests talk to. Its tool and prompt can both be made to fail through
// their arguments: the text "fail" or an empty "who" takes the error path. Most assertions quote
// the strings set here, so a change to them must be carried into the expected answers.
Server testServer() {
  Server s({"talvenor", "Talvenor", "1.2.3"}, "be careful");
  // The schema is the source of the validation messages in CallFailures: "text" is required, "n"
  // takes an integer or null, and further properties are refused.
  s.addTool({"echo", "", "echoes its text",
             bj::parse(R"({"type":"object","properties":{"text":{"type":"string"},)"
                       R"("n":{"type":["integer","null"]}},"required":["text"],)"
                       R"("additionalProperties":false})")
                 .as_object(),
             bj::object{{"readOnlyHint", true}},
             [](const CallContext& ctx, const bj::object& args) -> Result<ToolResult> {
               // at() and as_string() throw on a missing or non-string value, so this handler
               // relies on the arguments having been checked against the schema before it runs.
               std::string t(args.at("text").as_string());
               if (t == "fail") return Fail(apierr::Internal("report.gone: it is gone"));
               // The user is added only when the call carries a token, so a plain call gives back
               // its text unchanged and TokenReachesTheHandler can tell the two apart.
               if (ctx.token) t += " by " + ctx.token->userID;
               // The image is given as four raw bytes, 89 50 4E 47, which ListAndCall expects back
               // in base64 as "iVBORw==".
               return ToolResult{{Content::Text(t), Content::Image("\x89PNG", "image/png")}};
             }});
  s.addPrompt({"hello",
               "Say hello",
               "greets",
               {{"who", "whom to greet", true}},
               [](const CallContext&,
                  const std::map<std::string, std::string>& args) -> Result<PromptResult> {
                 // at() throws for an absent key, so this branch handles a "who" that is present
                 // but empty.
                 if (args.at("who").empty()) return Fail(apierr::Internal("who: missing"));
                 return PromptResult{"Hello " + args.at("who"), {{"user", "hi " + args.at("who")}}};
               }});
  return s;
}

// A call that passes every check made before the message is read. Tests spoil it by position, so
// the order of the headers matters: index 0 is the content type and index 1 is Accept.
HttpCall post(std::string body) {
  HttpCall c;
  c.method = "POST";
  c.headers = {{"content-type", "application/json"},
               {"Accept", "application/json, text/event-stream"}};
  c.body = std::move(body);
  c.host = "127.0.0.1:8080";
  return c;
}

// The server is static because the callback hands out a reference to it. It is built on first use,
// and being const it can be shared by the tests without one affecting another.
HttpAnswer serve(const HttpCall& c) {
  static const Server s = testServer();
  return serveHTTP(c, [](const HttpCall&) -> const Server& { return s; });
}

// Sends one request and returns the whole answer object, leaving the caller to look at "result" or
// "error". The status must be 200 in both cases, since protocol errors travel in the body. params
// is spliced in as raw JSON. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value.
bj::object rpcAnswer(const std::string& method, const std::string& params) {
  HttpAnswer a = serve(
      post(R"({"jsonrpc":"2.0","id":7,"method":")" + method + R"(","params":)" + params + "}"));
  EXPECT_EQ(a.status, 200) << a.body;
  auto v = bj::parse(a.body).as_object();
  EXPECT_EQ(v.at("id"), 7);
  return v;
}

// Each case spoils one aspect of an otherwise good ping, so the expected status can be put down to
// that change alone.
TEST(McpTransport, RefusalsBeforeTheMessageIsRead) {
  struct Case {
    const char* name;
    std::function<void(HttpCall&)> change;
    int status;
    const char* bodyStart;
  } cases[] = {
      {"GET", [](HttpCall& c) { c.method = "GET"; }, 405, "method not allowed"},
      {"DELETE", [](HttpCall& c) { c.method = "DELETE"; }, 405, "method not allowed"},
      {"rebound host",
       [](HttpCall& c) {
         c.loopbackListener = true;
         c.host = "evil.example:80";
       },
       403, "Forbidden: invalid Host header \"evil.example:80\""},
      {"Accept without stream", [](HttpCall& c) { c.headers[1].second = "application/json"; }, 400,
       "Bad Request: Accept"},
      {"no Accept", [](HttpCall& c) { c.headers.pop_back(); }, 400, "Bad Request: Accept"},
      {"text body", [](HttpCall& c) { c.headers[0].second = "text/plain"; }, 415, "Unsupported"},
      {"no content type", [](HttpCall& c) { c.headers.erase(c.headers.begin()); }, 415,
       "Unsupported"},
      {"too large", [](HttpCall& c) { c.bodyTooLarge = true; }, 413, "Request Entity Too Large"},
      {"over the limit", [](HttpCall& c) { c.body.assign(kMaxBody + 1, ' '); }, 413,
       "Request Entity Too Large"},
      {"unknown version",
       [](HttpCall& c) { c.headers.emplace_back("MCP-Protocol-Version", "1999-01-01"); }, 400,
       "Bad Request: Unsupported protocol version"},
      {"not JSON", [](HttpCall& c) { c.body = "{"; }, 400, "{\"error\""},
      {"batch", [](HttpCall& c) { c.body = "[]"; }, 400, "{\"error\""},
  };
  for (const auto& k : cases) {
    // A fresh call for each case keeps one change from leaking into the next.
    HttpCall c = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    k.change(c);
    HttpAnswer a = serve(c);
    EXPECT_EQ(a.status, k.status) << k.name;
    EXPECT_TRUE(a.body.starts_with(k.bodyStart)) << k.name << ": " << a.body;
    // A 405 has to name the permitted method. The size is asserted first because the next line
    // reads the second header by index.
    if (k.status == 405) {
      ASSERT_EQ(a.headers.size(), 2u);
      EXPECT_EQ(a.headers[1], (std::pair<std::string, std::string>{"Allow", "POST"}));
    }
  }
}

TEST(McpTransport, AcceptsWhatClientsSend) {
  // Media types match in any order and letter case, with a q value or a charset parameter
  // attached. The loopback flag is set as in the "rebound host" case, but with a local name, so
  // the call goes through.
  for (std::string accept :
       {"application/json, text/event-stream", "text/event-stream;q=0.9,APPLICATION/JSON"}) {
    HttpCall c = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    c.headers[1].second = accept;
    c.headers[0].second = "application/json; charset=utf-8";
    c.loopbackListener = true;
    c.host = "localhost:3000";
    EXPECT_EQ(serve(c).status, 200) << accept;
  }
}

// The first body has no id and the second is itself an answer, so neither leaves anything to reply
// to: the status is 202 and the body is empty.
TEST(McpTransport, NotificationsAndAnswersGet202) {
  for (std::string body : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                           R"({"jsonrpc":"2.0","id":3,"result":{}})"}) {
    HttpAnswer a = serve(post(body));
    EXPECT_EQ(a.status, 202) << body;
    EXPECT_EQ(a.body, "");
  }
}

TEST(McpTransport, InitializeNegotiatesTheVersion) {
  // A known version is given back as asked. The unknown "2099-01-01" is answered with "2025-11-25"
  // instead of an error.
  for (auto [asked, given] : {std::pair{"2025-06-18", "2025-06-18"},
                              {"2024-11-05", "2024-11-05"},
                              {"2025-11-25", "2025-11-25"},
                              {"2099-01-01", "2025-11-25"}}) {
    auto v = rpcAnswer("initialize",
                       std::string(R"({"protocolVersion":")") + asked +
                           R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}})");
    auto& r = v.at("result").as_object();
    EXPECT_EQ(r.at("protocolVersion"), given);
    // Objects compare equal whatever the order of their members, so this checks names and values
    // but not the layout.
    EXPECT_EQ(r.at("serverInfo"),
              bj::parse(R"({"name":"talvenor","version":"1.2.3","title":"Talvenor"})"));
    EXPECT_EQ(r.at("instructions"), "be careful");
    EXPECT_TRUE(r.at("capabilities").as_object().contains("tools"));
    EXPECT_TRUE(r.at("capabilities").as_object().contains("prompts"));
  }
}

TEST(McpTransport, UnknownMethodIsAProtocolError) {
  auto v = rpcAnswer("resources/list", "{}");
  EXPECT_EQ(v.at("error").at("code"), kMethodNotFound);
}

TEST(McpTools, ListAndCall) {
  auto list = rpcAnswer("tools/list", "{}").at("result").at("tools").as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("name"), "echo");
  EXPECT_EQ(list[0].at("annotations"), bj::parse(R"({"readOnlyHint":true})"));
  EXPECT_EQ(list[0].at("inputSchema").at("required"), bj::parse(R"(["text"])"));

  // The null for "n" passes because the schema lists that type. The whole result is compared, so a
  // successful call must not carry an "isError" member.
  auto ok = rpcAnswer("tools/call", R"({"name":"echo","arguments":{"text":"a<b","n":null}})");
  EXPECT_EQ(ok.at("result"),
            bj::parse(R"({"content":[{"type":"text","text":"a<b"},)"
                      R"({"type":"image","data":"iVBORw==","mimeType":"image/png"}]})"));
}

// Bad arguments and handler failures are both ordinary results marked isError, with the reason as
// text. Leaving out "arguments" gives the same message as sending an empty object.
TEST(McpTools, CallFailures) {
  struct Case {
    const char* params;
    const char* text;  // error result text; "" for a protocol error
  } cases[] = {
      {R"({"name":"echo","arguments":{}})",
       "validating \"arguments\": required: missing properties: [\"text\"]"},
      {R"({"name":"echo"})", "validating \"arguments\": required: missing properties: [\"text\"]"},
      {R"({"name":"echo","arguments":{"text":1}})",
       "validating \"arguments\": property \"text\": type: 1 has type \"integer\", want "
       "\"string\""},
      {R"({"name":"echo","arguments":{"text":"x","n":1.5}})",
       "validating \"arguments\": property \"n\": type: 1.5 has type \"number\", want \"integer\" "
       "or \"null\""},
      {R"({"name":"echo","arguments":{"text":"x","extra":1}})",
       "validating \"arguments\": unexpected additional property \"extra\""},
      {R"({"name":"echo","arguments":[1]})",
       "validating \"arguments\": type: [1] has type \"array\", want \"object\""},
      {R"({"name":"echo","arguments":{"text":"fail"}})", "report.gone: it is gone"},
  };
  for (const auto& k : cases) {
    auto v = rpcAnswer("tools/call", k.params);
    auto& r = v.at("result").as_object();
    EXPECT_EQ(r.at("isError"), true) << k.params;
    EXPECT_EQ(r.at("content").at(0).at("text"), k.text) << k.params;
  }
  // An unknown tool, in contrast, is a protocol error with a code and has no result.
  auto unknown = rpcAnswer("tools/call", R"({"name":"create_ticket","arguments":{}})");
  EXPECT_EQ(unknown.at("error").at("code"), kInvalidParams);
  EXPECT_EQ(unknown.at("error").at("message"), "unknown tool \"create_ticket\"");
}

TEST(McpTools, TokenReachesTheHandler) {
  static const Server s = testServer();
  HttpCall c = post(
      R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})");
  // The token is placed in the call's context, not in the message, and must arrive at the handler
  // from there. The string id checks that an id comes back with its own type.
  c.context.token = TokenInfo{"token-4", {}};
  HttpAnswer a = serveHTTP(c, [](const HttpCall&) -> const Server& { return s; });
  auto v = bj::parse(a.body);
  EXPECT_EQ(v.at("id"), "x");
  EXPECT_EQ(v.at("result").at("content").at(0).at("text"), "hi by token-4");
}

TEST(McpPrompts, ListAndGet) {
  auto list = rpcAnswer("prompts/list", "{}").at("result");
  EXPECT_EQ(
      list,
      bj::parse(
          R"({"prompts":[{"name":"hello","title":"Say hello","description":"greets",)"
          R"("arguments":[{"name":"who","description":"whom to greet","required":true}]}]})"));
  auto got = rpcAnswer("prompts/get", R"({"name":"hello","arguments":{"who":"Ann"}})").at("result");
  EXPECT_EQ(got,
            bj::parse(R"({"messages":[{"role":"user","content":{"type":"text","text":"hi Ann"}}],)"
                      R"("description":"Hello Ann"})"));
  // Prompts have no isError form: the handler's failure and an unknown name both arrive as
  // protocol errors.
  auto missing = rpcAnswer("prompts/get", R"({"name":"hello"})");
  EXPECT_EQ(missing.at("error").at("message"), "who: missing");
  auto unknown = rpcAnswer("prompts/get", R"({"name":"bye"})");
  EXPECT_EQ(unknown.at("error").at("message"), "unknown prompt \"bye\"");
}

// The scheme matches in any letter case, spaces or a tab may separate it from the token, and
// trailing spaces are dropped. A second word after the token, another scheme or a missing token
// gives nullopt.
TEST(McpBearer, Fields) {
  struct Case {
    const char* header;
    std::optional<std::string> token;
  } cases[] = {
      {"Bearer abc", "abc"},        {"bearer   abc  ", "abc"},   {"BEARER\tabc", "abc"},
      {"Bearer a b", std::nullopt}, {"Basic abc", std::nullopt}, {"Bearer", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(bearerToken(k.header), k.token) << k.header;
}

TEST(McpHost, Loopback) {
  for (const char* h :
       {"localhost", "LOCALHOST:8080", "127.0.0.1", "127.1.2.3:99", "[::1]:8080", "::1"})
    EXPECT_TRUE(loopbackHost(h)) << h;
  for (const char* h : {"", "example.com", "localhost.example.com", "10.0.0.1:80", "[::2]"})
    EXPECT_FALSE(loopbackHost(h)) << h;
}

}  // namespace
}  // namespace tvn::mcp
