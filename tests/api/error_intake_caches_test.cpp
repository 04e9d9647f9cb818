// What the error endpoint keeps in memory between occurrences (the stored
// dashboard address, a release's maps) follows every change at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts_support.h"
#include "intake_support.h"
#include "store/projects/project.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using test::formType;
using test::kMap;
using test::kSiteOrigin;
using test::multipartBody;
using testing::scalar;

class ErrorIntakeCaches : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = test::makeProject(app_.store(), [](Project& p) { p.features.error_capture = true; });
    token_ = test::bearerFor(app_.store(), "ci", true);
  }

  // One occurrence of release 1.0 whose only frame is the given place.
  void submitAt(const std::string& frame, int client = 1) {
    const std::string json =
        R"j({"kind":"error","message":"boom","stack":"Error: boom\n    at f ()j" + frame +
        R"j()","release":"1.0"})j";
    auto res = app_.call("POST", test::reportsPath(project_.key, "errors"),
                         {formType(), "Origin: " + kSiteOrigin,
                          "X-Forwarded-For: 203.0.113." + std::to_string(client)},
                         multipartBody({{"error", json}}));
    ASSERT_EQ(res.status, 204) << res.body;
  }
  std::string mapsPath(std::string query = "") {
    return "/api/v1/projects/" + std::to_string(project_.id) + "/sourcemaps" + query;
  }
  std::string q(const std::string& sql) { return scalar(app_.store(), sql); }

  test::LiveApp app_;
  Project project_;
  std::string token_;
};

// With no public URL and no dashboard visit yet, the stored address decides
// which frames are the instance's own; a change of the setting counts for the
// very next occurrence.
TEST_F(ErrorIntakeCaches, StoredAddressChangesCountAtOnce) {
  const std::string frame = "https://feedback.example/embed.js:1:1";
  struct Step {
    const char* stored;  // nullptr: left as it is
    const char* events;  // kept occurrences afterwards
  };
  const Step steps[] = {
      {nullptr, "1"},                     // no address known: kept
      {nullptr, "2"},                     // still none
      {"https://feedback.example", "2"},  // now the instance's own frame: dropped
      {nullptr, "2"},                     // still dropped
      {"https://other.example", "3"},     // moved away: kept again
      {"", "4"},                          // cleared
      {"https://feedback.example", "4"},  // back again
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.stored ? s.stored : "(unchanged)");
    if (s.stored) {
      ASSERT_TRUE(app_.store().SetSetting("seen_base", s.stored).has_value());
    }
    submitAt(frame);
    EXPECT_EQ(q("SELECT COUNT(*) FROM error_events"), s.events);
  }
}

// The maps of a release group the next occurrence as soon as they are
// uploaded, and stop doing so as soon as they are deleted.
TEST_F(ErrorIntakeCaches, UploadedAndDeletedMapsCountForTheNextOccurrence) {
  const std::string first = "https://shop.example/assets/app.js:2:1";
  const std::string second = "https://shop.example/assets/app.js:1:6";
  submitAt(first);
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_group_aliases"), "1");  // raw only

  auto up = app_.call("POST", mapsPath("?release=1.0"), {formType(), token_},
                      multipartBody({{"file", std::string(kMap), "/assets/app.js.map"}}));
  ASSERT_EQ(up.status, 201) << up.body;
  submitAt(first);
  // The mapped fingerprint joins the raw one's group, now with the original place.
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_group_aliases"), "2");
  EXPECT_NE(q("SELECT culprit FROM error_groups").find("src/a.ts"), std::string::npos);

  auto gone = app_.call("DELETE", mapsPath("?release=1.0"), {token_});
  ASSERT_EQ(gone.status, 200) << gone.body;
  submitAt(second);
  // A new error with a raw fingerprint only.
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_groups"), "2");
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_group_aliases"), "3");
}

}  // namespace
}  // namespace tvn
