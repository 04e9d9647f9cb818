/*
 * Checks what the server sends for the dashboard, its built-in files and unknown API routes:
 * status, security and cache headers, redirects, and answers to range and conditional requests.
 * Most tests start a live app with the small file tree below, make plain HTTP calls and compare
 * the replies with tables of expected values. The expected content security policy comes from one
 * helper, which takes the project origins as an argument. A project row written to the store
 * changes that policy only after the projects are published.
 */
#include <gtest/gtest.h>

#include "base/ip.h"
#include "support/live_app.h"

namespace tvn {
namespace {

// A small dashboard tree, so these tests do not depend on the real build.
constexpr std::string_view kIndex =
    "<!doctype html><html><head>"
    "<script>document.documentElement.dataset.theme=\"dark\"</script>"
    "<script type=\"module\" src=\"/assets/app-1a2b3c.js\"></script></head>"
    "<body><div id=\"app\"></div></body></html>\n";
// 40 bytes long, and the range tests count on its layout: "console" is bytes 0 to 6, "log" is
// bytes 8 to 10, and the digits with the final newline are the last 11 bytes.
constexpr std::string_view kAsset = "console.log('dashboard');\n// 0123456789\n";
const embedded::File kTree[] = {
    {"index.html", kIndex},
    {"assets/app-1a2b3c.js", kAsset},
    {"assets/app-1a2b3c.css", "body{margin:0}\n"},
    {"embed.js", "/* widget */\n"},
    {"replay.js", "/* recorder */\n"},
};
// A sha256 source in a policy admits an inline script by the digest of its exact text, so this
// value and the inline script in kIndex must change together.
constexpr const char* kScriptHash = "'sha256-zTSXYZ/r74pY7Te+wyYtgDRsO/hpzo1oFZH8wmJQwSA='";

std::string policy(const std::string& origins) {
  return std::string("default-src 'self'; script-src 'self' ") + kScriptHash +
         "; style-src 'self' 'unsafe-inline'" + origins + "; img-src 'self' data: blob:" + origins +
         "; font-src 'self' data:" + origins +
         "; connect-src 'self'; media-src 'self' blob:" + origins +
         "; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

// The config gets a view of kTree and no copy; the array is static, so it outlives the apps that
// serve from it.
void withTree(Config& c) { c.adminFS = std::span<const embedded::File>(kTree); }

// Writes the row straight to the store, so a running server does not take it into its policy until
// publishProjects is called. The origins are JSON array text. A failed ASSERT here ends only this
// helper, not the test that called it.
void insertProject(Store& s, const std::string& name, const std::string& origins) {
  auto done = s.withConn([&](store::Conn& c) -> Result<void> {
    TRY(c.exec(
        "INSERT INTO projects (name, key, origins, created_at, updated_at) VALUES (?, ?, ?, 1, 1)",
        name, "key-" + name, origins));
    return {};
  });
  ASSERT_TRUE(done) << done.error().text();
}

// Calls one app with many targets and checks the full set of headers on each reply. API answers
// must carry no page policy and no frame header, while pages must carry both.
TEST(Front, HeaderMatrix) {
  test::LiveApp app(withTree);
  enum Kind { api, page };
  struct Case {
    const char* method;
    const char* target;
    // 0 leaves the status unchecked, as for /mcp, where only the headers matter.
    int status;
    Kind kind;
    const char* cacheControl;  // "" for none
    const char* body;          // "" to skip
  };
  // Unknown paths fall back to the index page, but not under /assets/, where a missing file is a
  // 404. In the encoded API case %61 is the letter a, so the target is the same as
  // /api/v1/nothing. The data() pointers can serve as C strings because both views cover whole
  // string literals.
  const Case cases[] = {
      {"GET", "/api/v1/version", 401, api, "no-store", ""},  // JSON error
      {"GET", "/api/v1/nothing", 404, api, "no-store",
       "{\"code\":\"common.unknownRoute\",\"error\":\"unknown API route\"}\n"},
      {"DELETE", "/api/v1/version", 404, api, "no-store", ""},
      {"GET", "/%61pi/v1/nothing", 404, api, "no-store", ""},  // the router decodes segments
      {"GET", "/mcp", 0, api, "no-store", ""},
      {"GET", "/healthz", 200, page, "", "{\"ok\":true}\n"},
      {"HEAD", "/healthz", 200, page, "", ""},
      {"GET", "/", 200, page, "no-store", kIndex.data()},
      {"GET", "/index.html", 200, page, "no-store", kIndex.data()},
      {"GET", "/settings/tokens", 200, page, "no-store", kIndex.data()},  // index fallback
      {"HEAD", "/settings/tokens", 200, page, "no-store", ""},
      {"POST", "/healthz", 200, page, "no-store", kIndex.data()},
      {"GET", "/mcp/anything", 200, page, "no-store", kIndex.data()},
      // One segment "api/x" for the router: the page, so the page's headers.
      {"GET", "/api%2Fx", 200, page, "no-store", kIndex.data()},
      {"GET", "/api", 301, page, "", ""},
      {"GET", "/assets/app-1a2b3c.js", 200, page, "public, max-age=31536000, immutable",
       kAsset.data()},
      {"GET", "/assets/gone-000000.js", 404, page, "", "404 page not found\n"},
      {"GET", "/assets", 301, page, "", ""},
      {"GET", "/assets/", 404, page, "", "404 page not found\n"},
      {"POST", "/embed.js", 200, page, "", "/* widget */\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto res = app.call(c.method, c.target);
    if (c.status) {
      EXPECT_EQ(res.status, c.status);
    }
    EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res.header("Referrer-Policy"), "strict-origin-when-cross-origin");
    EXPECT_EQ(res.header("Cross-Origin-Opener-Policy"), "same-origin");
    EXPECT_EQ(res.header("Permissions-Policy"),
              "camera=(), microphone=(), geolocation=(), payment=(), usb=()");
    // These calls are plain HTTP without a forwarded scheme, so the strict transport header must
    // be missing.
    EXPECT_FALSE(res.has("Strict-Transport-Security"));
    EXPECT_FALSE(res.has("Access-Control-Allow-Origin"));
    // A reply without the header reads as an empty string, which is how the table writes "none".
    EXPECT_EQ(res.header("Cache-Control"), c.cacheControl);
    if (c.kind == api) {
      EXPECT_FALSE(res.has("Content-Security-Policy"));
      EXPECT_FALSE(res.has("X-Frame-Options"));
    } else {
      EXPECT_EQ(res.header("Content-Security-Policy"), policy(""));
      EXPECT_EQ(res.header("X-Frame-Options"), "DENY");
    }
    if (*c.body) {
      EXPECT_EQ(res.body, c.body);
    }
  }
}

TEST(Front, ContentTypesAndRedirects) {
  test::LiveApp app(withTree);
  EXPECT_EQ(app.call("GET", "/").header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(app.call("GET", "/assets/app-1a2b3c.css").header("Content-Type"),
            "text/css; charset=utf-8");
  auto asset = app.call("GET", "/assets/app-1a2b3c.js");
  EXPECT_EQ(asset.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(asset.header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(asset.header("ETag").empty());
  EXPECT_FALSE(asset.has("Last-Modified"));  // built-in files have no modification time
  // The slash is added to the path and the query is kept.
  EXPECT_EQ(app.call("GET", "/assets?x=1").header("Location"), "/assets/?x=1");
  // The index page answers for a missing file, so the type is HTML despite the .txt ending.
  EXPECT_EQ(app.call("GET", "/missing.txt").header("Content-Type"), "text/html; charset=utf-8");
}

// The slash redirect of an address long enough that its Location has no
// wire form is refused at once instead of leaving the client waiting.
TEST(Front, RedirectTooLongForTheWireIsRefusedAtOnce) {
  test::LiveApp app(withTree);
  // Written as %5C a backslash takes three bytes, so 21000 of them come to 63000 bytes and 22000
  // to 66000. The shorter address still gets its redirect, the longer one is refused with 414.
  for (const auto& [backslashes, status] : {std::pair{21000, 301}, std::pair{22000, 414}}) {
    SCOPED_TRACE(backslashes);
    // Uses the plain request helper, whose result can be tested for a missing reply before the
    // status is read.
    auto r = test::request(app.port(), "GET", "//" + std::string(backslashes, '\\'));
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status, status);
  }
}

TEST(Front, StrictTransportSecurityOnlyForSecureRequests) {
  test::LiveApp loopbackTrusted(withTree);  // no ranges configured: loopback peers are trusted
  test::LiveApp otherTrusted([](Config& c) {
    withTree(c);
    c.trustedProxies.ranges = ip::parseCIDRs("10.0.0.0/8").value();
  });
  struct Case {
    const char* name;
    // Points at one of the two apps above, which live until the end of the test.
    test::LiveApp* app;
    const char* target;
    std::vector<std::string> headers;
    bool hsts;
  };
  const Case cases[] = {
      {"trusted proxy says https",
       &loopbackTrusted,
       "/healthz",
       {"X-Forwarded-Proto: https"},
       true},
      {"trusted proxy says https, API",
       &loopbackTrusted,
       "/api/v1/nothing",
       {"X-Forwarded-Proto: https"},
       true},
      {"trusted proxy says http", &loopbackTrusted, "/healthz", {"X-Forwarded-Proto: http"}, false},
      {"plain", &loopbackTrusted, "/healthz", {}, false},
      {"untrusted peer says https", &otherTrusted, "/healthz", {"X-Forwarded-Proto: https"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = c.app->call("GET", c.target, c.headers);
    if (c.hsts) {
      EXPECT_EQ(res.header("Strict-Transport-Security"), "max-age=31536000");
    } else {
      EXPECT_FALSE(res.has("Strict-Transport-Security"));
    }
  }
}

// Without a tree there is no index page to fall back to, so even / is a 404. The policy is written
// out here because policy() includes the hash of the inline script, which must not appear when no
// page is served.
TEST(Front, NoTreeGives404AndSelfOnlyScripts) {
  test::LiveApp app;
  for (const char* target : {"/", "/index.html", "/embed.js", "/settings"}) {
    SCOPED_TRACE(target);
    auto res = app.call("GET", target);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "404 page not found\n");
    EXPECT_EQ(res.header("Content-Security-Policy"),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
              "media-src 'self' blob:; object-src 'none'; base-uri 'none'; "
              "form-action 'self'; frame-ancestors 'none'");
  }
}

TEST(Front, PolicyListsProjectOriginsOncePublished) {
  test::LiveApp app(withTree);
  // A page answer that is not stored in the tree, so it shows the current policy on its own.
  auto csp = [&] { return app.call("GET", "/healthz").header("Content-Security-Policy"); };
  EXPECT_EQ(csp(), policy(""));

  // The rows are inserted out of name order, and one origin appears twice, to show how the list is
  // put together.
  insertProject(app.store(), "beta", R"(["https://b.example","https://shared.example"])");
  insertProject(app.store(), "Alpha", R"(["https://shared.example","http://localhost:3000"])");
  insertProject(app.store(), "gamma", "[]");
  EXPECT_EQ(csp(), policy("")) << "pages keep the published policy until projects are published";
  app.server().core().publishProjects();
  // Projects are taken by name, not in the order of insertion. Alpha gives the shared origin and
  // localhost; beta then adds only b.example, since the shared one is already listed, and gamma
  // has none to add.
  const std::string two = " https://shared.example http://localhost:3000 https://b.example";
  EXPECT_EQ(csp(), policy(two));
  EXPECT_EQ(app.call("GET", "/").header("Content-Security-Policy"), policy(two));

  insertProject(app.store(), "delta", R"(["https://d.example:8443"])");
  app.server().core().publishProjects();
  // delta sorts after beta, so its origin goes to the end; the port is kept.
  EXPECT_EQ(csp(), policy(two + " https://d.example:8443"));
}

TEST(Front, RangesAndConditionsOnABuiltInFile) {
  test::LiveApp app(withTree);
  const char* asset = "/assets/app-1a2b3c.js";
  // The tag is taken from a real reply because the matching If-Range and If-None-Match cases must
  // send back exactly what the server gave out.
  const std::string etag = app.call("GET", asset).header("ETag");
  ASSERT_FALSE(etag.empty());
  const std::string size = std::to_string(kAsset.size());
  struct Case {
    const char* name;
    std::string method;
    std::vector<std::string> headers;
    int status;
    std::string body;  // "-" to skip
    std::string contentRange;
  };
  const Case cases[] = {
      {"single range", "GET", {"Range: bytes=0-6"}, 206, "console", "bytes 0-6/" + size},
      {"suffix range",
       "GET",
       {"Range: bytes=-11"},
       206,
       "0123456789\n",
       "bytes " + std::to_string(kAsset.size() - 11) + "-" + std::to_string(kAsset.size() - 1) +
           "/" + size},
      {"HEAD with a range", "HEAD", {"Range: bytes=0-6"}, 206, "", "bytes 0-6/" + size},
      {"unsatisfiable", "GET", {"Range: bytes=9999-"}, 416, "-", "bytes */" + size},
      {"If-Range with the tag",
       "GET",
       {"Range: bytes=0-6", "If-Range: " + etag},
       206,
       "console",
       "bytes 0-6/" + size},
      {"If-Range with another tag",
       "GET",
       {"Range: bytes=0-6", "If-Range: \"old\""},
       200,
       std::string(kAsset),
       ""},
      {"If-None-Match with the tag", "GET", {"If-None-Match: " + etag}, 304, "", ""},
      {"If-None-Match with another tag",
       "GET",
       {"If-None-Match: \"old\""},
       200,
       std::string(kAsset),
       ""},
      {"If-Modified-Since without a modification time",
       "GET",
       {"If-Modified-Since: Sun, 06 Nov 2050 08:49:37 GMT"},
       200,
       std::string(kAsset),
       ""},
      {"If-Match with another tag", "GET", {"If-Match: \"old\""}, 412, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = app.call(c.method, asset, c.headers);
    EXPECT_EQ(res.status, c.status);
    if (c.body != "-") {
      EXPECT_EQ(res.body, c.body);
    }
    EXPECT_EQ(res.header("Content-Range"), c.contentRange);
    // Checked for all cases, so the cache and frame headers must also be present on the 304, 412
    // and 416 replies.
    EXPECT_EQ(res.header("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(res.header("X-Frame-Options"), "DENY");
  }

  // Two ranges in one request give a multipart body; byte 7, the dot between "console" and "log",
  // is in neither part.
  auto multi = app.call("GET", asset, {"Range: bytes=0-6,8-10"});
  ASSERT_EQ(multi.status, 206);
  std::string type = multi.header("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // The server chooses the boundary, so it is read from the header before the expected body can be
  // built.
  std::string boundary = type.substr(type.find('=') + 1);
  // Compared byte for byte: the first delimiter has no line break before it, each part names its
  // own type and range, and the closing delimiter ends in two dashes.
  EXPECT_EQ(multi.body, "--" + boundary +
                            "\r\nContent-Type: text/javascript; charset=utf-8\r\n"
                            "Content-Range: bytes 0-6/" +
                            size + "\r\n\r\nconsole\r\n--" + boundary +
                            "\r\nContent-Type: text/javascript; charset=utf-8\r\n"
                            "Content-Range: bytes 8-10/" +
                            size + "\r\n\r\nlog\r\n--" + boundary + "--\r\n");
}

}  // namespace
}  // namespace tvn
