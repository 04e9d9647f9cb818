// Stacks as the report and error-group tools show them once the release has
// a source map: resolved frames with their code where asked, unresolved ones
// marked.
#include <gtest/gtest.h>
#include <zlib.h>

#include "base/files.h"
#include "server/core/error_files.h"
#include "unit/server/assistant/assistant_fixture.h"
#include "unit/test_helpers.h"

namespace tvn::testing {
namespace {

namespace bj = boost::json;

// Line 1: column 1 maps to src/a.ts 1:1 named "load", column 6 to 1:2 named
// "boot"; line 2 column 1 to 2:2 without a name.
constexpr std::string_view kResolvedMap =
    R"({"version":3,"sources":["src/a.ts"],"names":["load","boot"],)"
    R"("mappings":"AAAAA,KAACC;AACA","sourcesContent":["one\ntwo\nthree"]})";

// The first two frames point into /assets/app.js, for which SetUp stores a map; the third is on
// another host with a file that has none, so it must come back marked as not resolved.
constexpr std::string_view kResolvedStack =
    "Error: x\n"
    "    at f (https://a.test/assets/app.js:2:1)\n"
    "    at g (https://a.test/assets/app.js:1:6)\n"
    "    at h (https://other.test/lib.js:1:1)\n";

// Gives each test a project whose release 1.0 has a source map, both as a record in the store and
// as a gzipped file on disk. Reports and events must carry that release for their frames to
// resolve.
class ResolvedStacks : public AssistantFixture {
 protected:
  // The base SetUp runs before store_, dir_ and project() are used. A failed ASSERT here keeps the
  // test body from running.
  void SetUp() override {
    AssistantFixture::SetUp();
    shop_ = project("Shop");
    SourceMap m;
    m.project_id = shop_.id;
    m.release = "1.0";
    // The name is the path part of the script URL in the stack, without the host.
    m.name = "/assets/app.js";
    // The size is that of the plain map text, although the file written below is compressed.
    m.size = static_cast<std::int64_t>(kResolvedMap.size());
    ASSERT_TRUE(store_->SaveSourceMap(m));
    ASSERT_TRUE(makePrivateDirs(mapDir(dir_.path())));
    // The file path is built from m.id, so the record is saved first, and the directory has to
    // exist before the write.
    ASSERT_TRUE(writePrivateFile(mapFile(dir_.path(), m.id), gzip(kResolvedMap)));
  }
  Project shop_;
};

// Indented as it stands inside the get_report answer, because it is searched for as text. The
// first frame is called boot although its own position 2:1 has no name: the name sits at 1:6, the
// position of the frame that called it. The second frame's caller is unresolved, so it keeps the
// name g.
const std::string kResolved = R"x([
    {
     "code": "  1 | one\n> 2 | two\n  3 | three",
     "frame": "at boot (src/a.ts:2:2)"
    },
    {
     "code": "> 1 | one\n  2 | two\n  3 | three",
     "frame": "at g (src/a.ts:1:2)"
    },
    "at h (https://other.test/lib.js:1:1) [not resolved]"
   ])x";

TEST_F(ResolvedStacks, ReportErrorsResolveThroughTheReleaseMaps) {
  Report r;
  r.release = "1.0";
  bj::object ctx{
      {"errors", bj::array{bj::object{{"t", 5}, {"kind", "error"}, {"stack", kResolvedStack}},
                           bj::object{{"t", 6},
                                      {"kind", "error"},
                                      {"stack", "at x (https://z.test/none.js:1:1)"}}}}};
  // Serializing the object escapes the newlines in the stack, which a hand-written JSON string
  // would have to do itself.
  r.context.text = bj::serialize(ctx);
  r = report(shop_, kToolClock, r);

  // For get_report the code has to be asked for; the call below without code_context gets plain
  // frame texts.
  const std::string text = ok("get_report", {{"report_id", r.id}, {"code_context", true}});
  EXPECT_NE(text.find(R"(   "stack_resolved": )" + kResolved), std::string::npos) << text;
  // Without code context the resolved frames are texts; an error whose stack
  // resolves nowhere keeps its stored stack.
  auto plain = bj::parse(ok("get_report", {{"report_id", r.id}}));
  EXPECT_EQ(bj::serialize(plain.at("errors").at(0).at("stack_resolved")),
            R"x(["at boot (src/a.ts:2:2)","at g (src/a.ts:1:2)",)x"
            R"x("at h (https://other.test/lib.js:1:1) [not resolved]"])x");
  EXPECT_EQ(plain.at("errors").at(1).at("stack"), "at x (https://z.test/none.js:1:1)");
  EXPECT_FALSE(plain.at("errors").at(1).as_object().contains("stack_resolved"));
}

// Both events carry the same stack, so the only thing that can make their examples differ is their
// place in the list.
TEST_F(ResolvedStacks, OnlyTheLatestExampleCarriesCode) {
  run(*store_,
      "INSERT INTO error_groups (id, project_id, fingerprint, kind, title, count, first_seen, "
      "last_seen, created_at, updated_at) VALUES (8, " +
          std::to_string(shop_.id) + ", 'f', 'error', 'Error: x', 2, 1, 2, 1, 1)");
  // The stack goes straight into a quoted SQL literal, which works because it contains no single
  // quote.
  for (int at : {1, 2})
    run(*store_, "INSERT INTO error_events (group_id, created_at, release, stack) VALUES (8, " +
                     std::to_string(at) + ", '1.0', '" + std::string(kResolvedStack) + "')");
  auto got = bj::parse(ok("get_error_group", {{"group_id", 8}}));
  const auto& examples = got.at("examples").as_array();
  ASSERT_EQ(examples.size(), 2u);
  // With no code_context given, the first example has frame objects with code and the second has
  // frame texts. Passing false turns the first into texts as well.
  EXPECT_TRUE(examples[0].at("stack_resolved").at(0).is_object());
  EXPECT_TRUE(examples[1].at("stack_resolved").at(0).is_string());
  auto noCode = bj::parse(ok("get_error_group", {{"group_id", 8}, {"code_context", false}}));
  EXPECT_EQ(noCode.at("examples").at(0).at("stack_resolved").at(0), "at boot (src/a.ts:2:2)");
}

}  // namespace
}  // namespace tvn::testing
