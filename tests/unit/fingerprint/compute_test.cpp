/*
 * Follows an error from its stack to its group. Own decides whether a frame's script belongs to
 * the page, TopFrame picks the first such frame and may swap it for a resolved one, and Compute
 * turns kind, title and culprit into the fingerprint that groups events. The tests go in that
 * order and then compare fingerprints of inputs that differ in one respect, to show what takes
 * part in grouping and what does not.
 */
#include "fingerprint/compute.h"

#include <gtest/gtest.h>

#include <vector>

#include "fingerprint/own.h"

namespace tvn::fingerprint {
namespace {

// Scripts from kPage count as the page's own; those from kOwn are excluded even when no page
// origin is known.
constexpr const char* kPage = "https://shop.example";
constexpr const char* kOwn = "https://tvn.example";

TEST(Own, Origins) {
  struct Case {
    const char* file;
    const char* page;
    const char* own;
    bool want;
  };
  // The origins are compared with scheme, host and port, without regard to case, so port 8443
  // makes another origin. With an empty page, http and https scripts from elsewhere count as well,
  // but not those from the excluded origin. Other schemes do not count even with both origins
  // empty, and a blob address is refused although the page's origin stands inside it.
  const Case cases[] = {
      {"https://shop.example/app.js", kPage, kOwn, true},
      {"HTTPS://SHOP.Example/app.js", kPage, kOwn, true},
      {"https://shop.example:8443/app.js", kPage, kOwn, false},
      {"https://cdn.example/lib.js", kPage, kOwn, false},
      {"https://cdn.example/lib.js", "", kOwn, true},
      {"https://tvn.example/embed.js", kPage, kOwn, false},
      {"https://TVN.example/embed.js", "", kOwn, false},
      {"https://tvn.example/embed.js", "https://TVN.example", "", true},
      {"http://[::1]:8080/a.js", "http://[::1]:8080", "", true},
      {"webpack://app/src/a.js", "", "", false},
      {"chrome-extension://abcdef/content.js", "", "", false},
      {"file:///home/a.js", "", "", false},
      {"blob:https://shop.example/9f1c", kPage, kOwn, false},
      {"https://shop.example/%zz.js", kPage, kOwn, false},  // no address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Own(Frame{.file = c.file}, c.page, c.own), c.want);
  }
}

TEST(TopFrame, FirstOwnFrameResolvedWhenFound) {
  const std::vector<Frame> frames = {
      {"lib", "https://cdn.example/lib.js", 1, 1},
      {"a", "https://shop.example/app.js", 2, 2},
      {"b", "https://shop.example/app.js", 3, 3},
  };
  auto top = TopFrame(frames, kPage, kOwn);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->func, "a");

  int calls = 0;
  const Frame original{"addToCart", "src/cart.ts", 40, 7};
  // The resolver sees only the chosen frame, not the cdn frame before it or the own frame after
  // it, which is why the count has to be 1.
  top = TopFrame(frames, kPage, kOwn, [&](const Frame& f) -> std::optional<Frame> {
    ++calls;
    EXPECT_EQ(f.func, "a");
    return original;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(top, original);

  // A resolver that finds nothing does not lose the frame: the unresolved one is returned.
  top = TopFrame(frames, kPage, kOwn, [](const Frame&) { return std::optional<Frame>(); });
  ASSERT_TRUE(top);
  EXPECT_EQ(top->func, "a");

  EXPECT_FALSE(TopFrame(std::vector<Frame>{frames[0]}, kPage, kOwn));
}

// Sets both origins, so that frames from either can be told apart; source and line are left for
// the test to fill in.
ErrorInput error(std::string message, std::string stack) {
  return ErrorInput{.kind = "error",
                    .message = std::move(message),
                    .stack = std::move(stack),
                    .page_origin = kPage,
                    .own_origin = kOwn};
}

TEST(Compute, Requests) {
  struct Case {
    const char* method;
    const char* url;
    std::int64_t status;
    const char* title;
  };
  // The title is the upper-cased method, the path with its ids replaced, and the status class: 503
  // gives 5xx, while status 0 stands for no response and gives network. Host and query are not
  // part of it.
  const Case cases[] = {
      {"post", "https://shop.example/api/cart/42/items?x=1", 503,
       "POST /api/cart/<id>/items \u2192 5xx"},
      {"GET", "/api/items/550e8400-e29b-41d4-a716-446655440000", 404,
       "GET /api/items/<id> \u2192 4xx"},
      {"get", "https://api.example/v1", 0, "GET /v1 \u2192 network"},
      {"Delete", "/x", 200, "DELETE /x \u2192 2xx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ErrorInput in{.kind = "request", .method = c.method, .url = c.url, .status = c.status};
    in.stack = "    at f (https://shop.example/app.js:1:1)";  // not used for requests
    auto g = Compute(in, [](const Frame&) -> std::optional<Frame> {
      ADD_FAILURE() << "resolver called";
      return std::nullopt;
    });
    EXPECT_EQ(g.title, c.title);
    EXPECT_FALSE(g.top);
  }
  auto g = Compute({.kind = "request",
                    .method = "POST",
                    .url = "https://shop.example/api/cart/42/items",
                    .status = 500});
  EXPECT_EQ(g.culprit, "/api/cart/<id>/items");
  // SHA-256 over "request", 0, the title, 0, the culprit; the first 16 bytes.
  EXPECT_EQ(g.fingerprint, "1ef67f319faa360cb4e40983d7f80bc8");
}

TEST(Compute, CulpritFromTopOwnFrame) {
  struct Case {
    const char* stack;
    const char* source;
    std::int64_t line;
    const char* culprit;
  };
  // The culprit is the function with path and line in brackets, or path and line alone when the
  // function has no name. The column is left out. The event's source steps in only when the stack
  // yields no frames at all: one cdn frame is enough to keep /app.js:7 from being used, and the
  // culprit stays empty.
  const Case cases[] = {
      {"TypeError: x\n    at handleClick (https://shop.example/assets/index-a1B2c3D4.js:10:5)", "",
       0, "handleClick (/assets/index-[hash].js:10)"},
      {"    at https://shop.example/assets/app.js:10:5", "", 0, "/assets/app.js:10"},
      {"    at lib (https://cdn.example/lib.js:1:1)\n@https://shop.example/app.js:7:3", "", 0,
       "/app.js:7"},
      // Without frames the event's own script and line stand in.
      {"TypeError: x", "https://shop.example/app.js?v=2", 7, "/app.js:7"},
      {"", "https://shop.example/app.js", 0, "/app.js:0"},
      {"", "https://cdn.example/lib.js", 7, ""},
      {"    at lib (https://cdn.example/lib.js:1:1)", "https://shop.example/app.js", 7, ""},
      {"    at f (https://tvn.example/embed.js:1:1)", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stack);
    ErrorInput in = error("boom", c.stack);
    in.source = c.source;
    in.line = c.line;
    auto g = Compute(in);
    EXPECT_EQ(g.culprit, c.culprit);
    // A culprit and a top frame come together: the first character is the terminator exactly when
    // the expected culprit is empty.
    EXPECT_EQ(g.top.has_value(), *c.culprit != '\0');
  }
}

TEST(Compute, GroupsAndFingerprints) {
  // No own frame: the culprit is empty and the normalised message alone groups.
  auto a =
      Compute(error("Uncaught Error: id 42 failed", "    at f (https://cdn.example/l.js:1:1)"));
  auto b = Compute(error("Error: id 7 failed", ""));
  EXPECT_EQ(a.title, "Error: id <n> failed");
  EXPECT_EQ(a.culprit, "");
  EXPECT_EQ(a.fingerprint, b.fingerprint);
  // Comparing a with b would miss a change that moves both alike; the fixed value catches changes
  // to the normalising rules or to the hashed bytes.
  EXPECT_EQ(a.fingerprint, "d91a3a570d3b3011700892ae3a4557a5");

  // The kind takes part.
  ErrorInput rejection = error("Error: id 7 failed", "");
  rejection.kind = "rejection";
  EXPECT_NE(Compute(rejection).fingerprint, a.fingerprint);

  // Builds with other hashes and columns group together.
  auto build1 =
      Compute(error("x", "    at f (https://shop.example/assets/index-a1B2c3D4.js:10:5)"));
  auto build2 =
      Compute(error("x", "    at f (https://shop.example/assets/index-Zz9Yy8Xx.js:10:99)"));
  // Both file names become index-[hash].js and columns 5 and 99 are ignored. The line is 10 in
  // both, as it has to be, since it is part of the culprit.
  EXPECT_EQ(build1.fingerprint, build2.fingerprint);

  // Resolved and raw computations differ only in the culprit.
  const ErrorInput in = error("x", "    at f (https://shop.example/app.js:1:500)");
  auto raw = Compute(in);
  auto mapped = Compute(in, [](const Frame&) {
    return std::optional<Frame>(Frame{"addToCart", "webpack://shop/src/cart.ts", 40, 7});
  });
  EXPECT_EQ(raw.title, mapped.title);
  EXPECT_EQ(raw.culprit, "f (/app.js:1)");
  EXPECT_EQ(mapped.culprit, "addToCart (/src/cart.ts:40)");
  EXPECT_NE(raw.fingerprint, mapped.fingerprint);
  ASSERT_TRUE(mapped.top);
  // The top frame keeps the full resolved address, while the culprit above holds only its
  // normalised path.
  EXPECT_EQ(mapped.top->file, "webpack://shop/src/cart.ts");

  auto same = Compute(in, [](const Frame& f) {
    Frame g = f;
    g.col = 1;  // another column, the same culprit
    return std::optional<Frame>(g);
  });
  EXPECT_EQ(same.fingerprint, raw.fingerprint);
}

}  // namespace
}  // namespace tvn::fingerprint
