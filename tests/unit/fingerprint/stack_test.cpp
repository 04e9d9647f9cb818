/*
 * Checks how ParseStack reads a stack line by line into frames of function, file, line and column.
 * It accepts two notations, "at f (address)" and "f@address", even mixed in one stack, and skips
 * lines that fit neither without reporting an error.
 */
#include "fingerprint/stack.h"

#include <gtest/gtest.h>

#include <string>

namespace tvn::fingerprint {
namespace {

TEST(ParseStack, FrameLines) {
  struct Case {
    const char* line;
    bool frame;
    // Read only when frame is true; the other cases leave it empty.
    Frame want;
  };
  const Case cases[] = {
      {"    at handleClick (https://shop.example/assets/app.js:10:5)",
       true,
       {"handleClick", "https://shop.example/assets/app.js", 10, 5}},
      {"    at https://shop.example/app.js:10:5", true, {"", "https://shop.example/app.js", 10, 5}},
      {"    at https://shop.example/app.js:10", true, {"", "https://shop.example/app.js", 10, 0}},
      {"    at new Cart (https://shop.example/app.js:1:2)",
       true,
       {"new Cart", "https://shop.example/app.js", 1, 2}},
      // A port is part of the address; the shortest address that leaves a
      // line (and column) behind it is taken.
      {"  at f (https://shop.example:8443/app.js:3:4)",
       true,
       {"f", "https://shop.example:8443/app.js", 3, 4}},
      {"  at https://shop.example/app.js:10:5:7",
       true,
       {"", "https://shop.example/app.js:10", 5, 7}},
      // The function is the shortest text before " (" that leaves an address.
      {"  at Object.<anonymous> (x) (https://shop.example/a.js:1:2)",
       true,
       {"Object.<anonymous> (x)", "https://shop.example/a.js", 1, 2}},
      {"  at f (webpack://app/./src/a.js:7:1)", true, {"f", "webpack://app/./src/a.js", 7, 1}},
      {"  at f (chrome-extension://abcdef/content.js:7:1)\r",
       true,
       {"f", "chrome-extension://abcdef/content.js", 7, 1}},
      {"  at https://shop.example/a.js:99999999999999999999:5",
       true,
       {"", "https://shop.example/a.js", 0, 5}},
      // Second notation.
      {"handleClick@https://shop.example/app.js:10:5",
       true,
       {"handleClick", "https://shop.example/app.js", 10, 5}},
      {"@https://shop.example/app.js:1:2", true, {"", "https://shop.example/app.js", 1, 2}},
      {"  Cart/<@https://shop.example/app.js:3",
       true,
       {"Cart/<", "https://shop.example/app.js", 3, 0}},
      {"global code@blob:https://shop.example/9f1c:1:20",
       true,
       {"global code", "blob:https://shop.example/9f1c", 1, 20}},
      {"a@b@https://shop.example/app.js:1:2", true, {"a@b", "https://shop.example/app.js", 1, 2}},
      {"f@https://shop.example/@scope/app.js:1:2",
       true,
       {"f", "https://shop.example/@scope/app.js", 1, 2}},
      // Not frames.
      {"TypeError: cart is undefined", false, {}},
      {"    at async Promise.all (index 0)", false, {}},
      {"    at f (native)", false, {}},
      {"    at f (ftp://shop.example/app.js:1:2)", false, {}},
      {"    at f (https://shop.example/app.js)", false, {}},
      {"f@https://shop.example/my app.js:1:2", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto frames = ParseStack(c.line);
    if (!c.frame) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    // Has to stop the test on a mismatch, because frames[0] on an empty vector would be undefined
    // behaviour.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].func, c.want.func);
    EXPECT_EQ(frames[0].file, c.want.file);
    EXPECT_EQ(frames[0].line, c.want.line);
    EXPECT_EQ(frames[0].col, c.want.col);
  }
}

TEST(ParseStack, WholeStackInOrderAndCapped) {
  // The message line and the Promise.all line are skipped, so five lines give three frames, still
  // in the order of the stack.
  const std::string chrome =
      "TypeError: Cannot read properties of undefined (reading 'id')\n"
      "    at a (https://shop.example/app.js:1:1)\r\n"
      "    at async Promise.all (index 0)\n"
      "b@https://shop.example/app.js:2:2\n"
      "    at https://shop.example/app.js:3:3";
  auto frames = ParseStack(chrome);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].func, "a");
  EXPECT_EQ(frames[1].func, "b");
  EXPECT_EQ(frames[2].line, 3);

  std::string long_;
  for (int i = 1; i <= 80; ++i)
    long_ += "    at f" + std::to_string(i) + " (https://shop.example/app.js:" + std::to_string(i) +
             ":1)\n";
  frames = ParseStack(long_);
  // Of the frames f1 to f80 the first 50 are kept. The cap cuts at the far end, so the frames
  // nearest the error, which matter for choosing the top frame, survive.
  ASSERT_EQ(frames.size(), kMaxFrames);
  EXPECT_EQ(frames.back().func, "f50");
}

}  // namespace
}  // namespace tvn::fingerprint
