// A task's normal form and checks, and who sees it on which day.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/testing/task.h"
#include "unit/test_helpers.h"

namespace tvn {
namespace {

using testing::repeat;

// Checks without a database how a task is cleaned, which dates are valid and which tester sees the
// task. Clean() rewrites the task in place and returns an error code when a field is refused;
// these are the origins it accepts for a start address. ForTester() combines days, state and
// audience, while inAudience() looks at the audience alone. Each case starts from baseTask(), so
// that only the field it sets decides the outcome.
const std::vector<std::string> kOrigins = {"https://shop.example", "http://localhost:8080"};

// The title is the one field that must be filled; without it every case would end in
// "task.titleRequired".
Task baseTask() {
  Task t;
  t.title = "Pay";
  return t;
}

// Title, description and steps are measured in code points: 200 two-byte characters are 400 bytes
// and pass, while 201 plain letters fail.
TEST(TaskClean, AcceptsOrRefusesEachField) {
  struct Case {
    const char* label;
    std::function<void(Task&)> set;
    const char* code;  // "" when accepted
  };
  const std::string eacute = "\xC3\xA9";  // two bytes, one code point
  // A start address is either a path with one leading slash or a URL of a listed origin. Browsers
  // read "//host" as another host and a backslash as a slash, so both are refused. Upper case and
  // the default port 443 make no difference to the origin. The length limit includes the slash: 1
  // + 2047 bytes pass, 1 + 2048 do not.
  const Case cases[] = {
      {"blank title", [](Task& t) { t.title = " \t\u3000"; }, "task.titleRequired"},
      {"200 code points of two bytes", [&](Task& t) { t.title = repeat(eacute, 200); }, ""},
      {"201 characters", [](Task& t) { t.title = std::string(201, 'a'); }, "task.titleRequired"},
      {"description of 20000 two-byte characters",
       [&](Task& t) { t.description = repeat(eacute, 20000); }, ""},
      {"description of 20001", [](Task& t) { t.description = std::string(20001, 'd'); },
       "task.tooLong"},
      {"51 steps", [](Task& t) { t.steps.assign(51, "step"); }, "task.tooLong"},
      {"51 entries, one blank",
       [](Task& t) {
         // Blank steps are dropped before counting, so 51 entries become 50.
         t.steps.assign(50, "step");
         t.steps.push_back("  ");
       },
       ""},
      {"step of 501", [](Task& t) { t.steps = {std::string(501, 's')}; }, "task.tooLong"},
      {"step of 500 two-byte characters", [&](Task& t) { t.steps = {repeat(eacute, 500)}; }, ""},
      {"501 audience entries",
       [](Task& t) {
         // All 501 entries differ, so removing duplicates does not bring them under the limit of
         // 500.
         for (int i = 0; i < 501; ++i) t.audience.push_back("u" + std::to_string(i));
       },
       "task.tooLong"},
      {"500 audience entries and duplicates",
       [](Task& t) {
         for (int i = 0; i < 500; ++i) t.audience.push_back("u" + std::to_string(i));
         // "U0" equals "u0" in lower case, so 501 entries become 500.
         t.audience.push_back("U0");
       },
       ""},
      {"29 February of a common year", [](Task& t) { t.starts_on = "2025-02-29"; },
       "task.dateInvalid"},
      {"one-digit month", [](Task& t) { t.ends_on = "2025-2-01"; }, "task.dateInvalid"},
      {"leap day", [](Task& t) { t.ends_on = "2024-02-29"; }, ""},
      {"start after end",
       [](Task& t) {
         // Each date is valid alone; the order is what fails.
         t.starts_on = "2025-03-02";
         t.ends_on = "2025-03-01";
       },
       "task.dateInvalid"},
      {"start alone", [](Task& t) { t.starts_on = " 2025-03-02 "; }, ""},
      {"path", [](Task& t) { t.start_url = " /checkout?step=1 "; }, ""},
      {"two slashes", [](Task& t) { t.start_url = "//evil.example/"; }, "task.startURLInvalid"},
      {"backslash", [](Task& t) { t.start_url = "/a\\b"; }, "task.startURLInvalid"},
      {"space inside", [](Task& t) { t.start_url = "/a b"; }, "task.startURLInvalid"},
      {"upper-case origin with default port",
       [](Task& t) { t.start_url = "HTTPS://SHOP.Example:443/cart"; }, ""},
      {"origin with its port", [](Task& t) { t.start_url = "http://localhost:8080/"; }, ""},
      {"other origin", [](Task& t) { t.start_url = "https://evil.example/"; },
       "task.startURLInvalid"},
      {"other scheme", [](Task& t) { t.start_url = "ftp://shop.example/"; },
       "task.startURLInvalid"},
      {"script", [](Task& t) { t.start_url = "javascript:alert(1)"; }, "task.startURLInvalid"},
      {"relative without slash", [](Task& t) { t.start_url = "cart"; }, "task.startURLInvalid"},
      {"path of 2049 bytes", [](Task& t) { t.start_url = "/" + std::string(2048, 'p'); },
       "task.startURLInvalid"},
      {"path of 2048 bytes", [](Task& t) { t.start_url = "/" + std::string(2047, 'p'); }, ""},
  };
  for (const Case& c : cases) {
    Task t = baseTask();
    c.set(t);
    auto ok = t.Clean(kOrigins);
    // A success compares as an empty code. The label names the failing row, as all cases share
    // this line.
    EXPECT_EQ(ok ? "" : ok.error().code, c.code) << c.label;
  }
}

// The description is the one text kept as typed; title, steps and audience are trimmed.
TEST(TaskClean, NormalForms) {
  Task t = baseTask();
  t.title = "  Pay now \n";
  const std::string description = "  keep *these* spaces  ";
  t.description = description;
  t.steps = {" one ", "", "\ttwo"};
  // A 255-byte entry is dropped silently, a 254-byte one kept.
  t.audience = {" Ann@Shop.Example ",  "ann@shop.example",    "",
                std::string(255, 'x'), std::string(254, 'y'), "ÄRNE"};
  // Six audience entries become three: the two spellings of ann's address merge, the blank and the
  // 255-byte one go. Lower case also covers letters outside ASCII, as in "ärne".
  ASSERT_TRUE(t.Clean(kOrigins).has_value());
  EXPECT_EQ(t.title, "Pay now");
  EXPECT_EQ(t.description, description);
  EXPECT_EQ(t.steps, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(t.audience,
            (std::vector<std::string>{"ann@shop.example", std::string(254, 'y'), "ärne"}));
}

// An empty text is valid and means no date. 1900 is no leap year, being divisible by 100 but not
// by 400; 2000 is one. The check itself does not trim: Clean() accepts a date with spaces around
// it, this function refuses one.
TEST(TaskClean, ValidDate) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"2024-02-29", true},
      {"2023-02-29", false},
      {"1900-02-29", false},
      {"2000-02-29", true},
      {"2025-04-31", false},
      {"2025-12-31", true},
      {"2025-13-01", false},
      {"2025-00-10", false},
      {"2025-01-00", false},
      {"2025-1-1", false},
      {"２０２５-01-01", false},
      {"2025-01-01 ", false},
  };
  for (auto [text, want] : cases) EXPECT_EQ(validTaskDate(text), want) << text;
}

// Both the first and the last day count. The audience stays empty, so only days and state decide.
TEST(TaskAudience, ForTesterOnItsDays) {
  Task t = baseTask();
  t.starts_on = "2025-03-01";
  t.ends_on = "2025-03-10";
  EXPECT_FALSE(t.ForTester("2025-02-28", "", ""));
  EXPECT_TRUE(t.ForTester("2025-03-01", "", ""));
  EXPECT_TRUE(t.ForTester("2025-03-10", "", ""));
  EXPECT_FALSE(t.ForTester("2025-03-11", "", ""));
  t.active = false;
  EXPECT_FALSE(t.ForTester("2025-03-05", "", ""));
  // Active again, so that the archive time alone hides the task below.
  t.active = true;
  t.archived_at = 5;
  EXPECT_FALSE(t.ForTester("2025-03-05", "", ""));
}

// One match is enough: "user-8" is not listed but gets in by ann's address. With a list set, a
// tester without id and address stays out.
TEST(TaskAudience, IdOrAddress) {
  Task t = baseTask();
  EXPECT_TRUE(t.inAudience("", "")) << "an empty audience admits everybody";
  // Already in normal form, because Clean() is not called here; only the tester's id and address
  // are trimmed and lowered during the check.
  t.audience = {"user-7", "ann@shop.example"};
  const struct {
    const char* id;
    const char* email;
    bool admitted;
  } cases[] = {
      {" USER-7 ", "", true},
      {"", " Ann@Shop.Example", true},
      {"user-8", "ann@shop.example", true},
      {"user-8", "bob@shop.example", false},
      {"", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(t.inAudience(c.id, c.email), c.admitted) << c.id << " / " << c.email;
}

}  // namespace
}  // namespace tvn
