/*
 * Follows a report from CreateReport, which completes the struct it is given, through the stored
 * row to GetReport, which adds joined names and computed counts, and on to the JSON that
 * json::write makes of it. Further tests cover failing reads and inserts, senders that arrive at
 * the same time, and the id lists. Plain SQL sets up or damages rows where a test needs a state
 * that CreateReport does not produce.
 */
#include "store/reports/reports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "json/write.h"
#include "store/all/store.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using testing::run;
using testing::scalar;
using testing::TempDir;

class StoreReports : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(dir_.file("t.db"));
    ASSERT_TRUE(s) << s.error().text();
    store_ = std::move(*s);
    // A fixed clock lets the tests compare created_at with an exact number.
    store_->setClock(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
    run(*store_,
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', 1, 1), (2, 'Blog', 'k2', 1, 1)");
  }

  // Leaves the id unset so that CreateReport assigns one. Only projects 1 and 2 exist; a test
  // passes 99 to make the insert fail.
  Report minimal(std::int64_t project = 1) {
    Report r;
    r.project_id = project;
    r.kind = "bug";
    r.name = "Ada";
    r.comment = "broken";
    return r;
  }

  // Declared before store_ and so destroyed after it: the database is let go before the directory
  // that holds its file.
  TempDir dir_;
  std::unique_ptr<Store> store_;
};

TEST_F(StoreReports, NewReportReadsBackAsCreated) {
  Report r = minimal();
  r.context.text = R"({"console":[],"errors":[],"network":[],"steps":[]})";
  ASSERT_TRUE(store_->CreateReport(r));
  // These checks read r itself, not a stored copy: CreateReport writes the id, status and times
  // back into its argument.
  EXPECT_TRUE(validReportID(r.id));
  EXPECT_EQ(r.status, "new");
  EXPECT_EQ(r.created_at, 1700000000);
  EXPECT_EQ(r.tester_status, "new");
  EXPECT_EQ(r.tester_updated_at, r.created_at);
  EXPECT_FALSE(r.tester_linked);

  // With neither given, identify is stored as an empty object but annotations as an empty string,
  // and the JSON below treats them differently as well.
  EXPECT_EQ(scalar(*store_, "SELECT identify || '|' || annotations FROM reports"), "{}|");
  auto got = store_->GetReport(r.id);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, "new");
  EXPECT_EQ(got->tester_status, "new");
  EXPECT_EQ(got->tester_updated_at, got->created_at);
  // Zero stands for a report that has not been changed since it was created.
  EXPECT_EQ(got->updated_at, 0);
  EXPECT_FALSE(got->ticket_id);
  EXPECT_FALSE(got->task_id);
  EXPECT_EQ(got->project_name, "Shop");
  EXPECT_EQ(got->context, r.context);
  EXPECT_EQ(got->pixel_ratio, 1);

  // An empty identity and a missing ticket are still written, as {} and null, while empty
  // annotations, tester_ref and ticket_title are left out. The context has to appear as nested
  // JSON, not as a quoted string.
  const std::string out = json::write(*got);
  EXPECT_NE(out.find(R"("identify":{})"), std::string::npos) << out;
  EXPECT_EQ(out.find("annotations"), std::string::npos) << out;
  EXPECT_EQ(out.find("tester_ref"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("context":{"console":[])"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("ticket_id":null)"), std::string::npos) << out;
  EXPECT_EQ(out.find("ticket_title"), std::string::npos) << out;
}

TEST_F(StoreReports, StoredFieldsAndJoins) {
  run(*store_,
      "INSERT INTO tickets (id, project_id, title, col, created_at, updated_at) "
      "VALUES (5, 1, 'Fix cart', 'doing', 1, 1);"
      "INSERT INTO test_tasks (id, project_id, title, created_at, updated_at) "
      "VALUES (9, 1, 'Checkout', 1, 1)");
  Report r = minimal();
  // An id set beforehand is kept, so the read below finds the report under it.
  r.id = "r_abcdefghijklmnop";
  r.identify = {"u1", "Ada L.", "ada@example.com"};
  r.annotations.text = R"({"height":600,"shapes":[],"width":800})";
  r.tester_ref = std::string(64, 'a');
  r.task_id = 9;
  r.lang = "de";
  r.pixel_ratio = 2.5;
  r.replay = "replay.json.gz";
  r.replay_start = 1700000000123;
  r.replay_end = 1700000009999;
  r.replay_size = 4321;
  ASSERT_TRUE(store_->CreateReport(r));
  EXPECT_TRUE(r.tester_linked);
  // Sets only the ticket's id, so the title and column checked below have to come from joining the
  // tickets table.
  run(*store_, "UPDATE reports SET ticket_id = 5");

  auto got = store_->GetReport(r.id);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->identify.email, "ada@example.com");
  EXPECT_EQ(got->annotations, r.annotations);
  EXPECT_EQ(got->tester_ref, r.tester_ref);
  EXPECT_TRUE(got->tester_linked);
  EXPECT_EQ(got->ticket_id, 5);
  EXPECT_EQ(got->ticket_title, "Fix cart");
  EXPECT_EQ(got->ticket_column, "doing");
  EXPECT_EQ(got->task_id, 9);
  EXPECT_EQ(got->task_title, "Checkout");
  EXPECT_EQ(got->lang, "de");
  EXPECT_EQ(got->pixel_ratio, 2.5);
  EXPECT_EQ(got->replay_start, 1700000000123);
  EXPECT_EQ(got->replay_size, 4321);
  EXPECT_EQ(got->context.text, "{}");  // stored as "{}" when none was given
  const std::string out = json::write(*got);
  EXPECT_NE(out.find(R"("annotations":{"height":600)"), std::string::npos) << out;
  // tester_ref reads back from the store but must not reach the JSON, even when it is set.
  EXPECT_EQ(out.find(std::string(64, 'a')), std::string::npos) << out;
}

TEST_F(StoreReports, ComputedCounts) {
  Report r = minimal();
  // Two of the three console entries have level error. Of the statuses 0, 399, 400 and 503, all
  // but 399 count as failed: 0 does, and so does anything from 400 up. That gives 2 and 3.
  r.context.text =
      R"({"console":[{"t":1,"level":"error","text":""},{"t":2,"level":"warn","text":""},)"
      R"({"t":3,"level":"error","text":""}],"errors":[],)"
      R"("network":[{"t":1,"status":0},{"t":2,"status":399},{"t":3,"status":400},{"t":4,"status":503}],"steps":[]})";
  ASSERT_TRUE(store_->CreateReport(r));
  auto got = store_->GetReport(r.id);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->failed_requests, 3);
  EXPECT_EQ(got->console_errors, 2);
  EXPECT_EQ(got->error_count, 0);

  // Lists that are absent count as zero and do not make the read fail.
  Report bare = minimal();  // "{}": no lists at all
  ASSERT_TRUE(store_->CreateReport(bare));
  got = store_->GetReport(bare.id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->error_count, 0);
  EXPECT_EQ(got->failed_requests, 0);
}

TEST_F(StoreReports, ReadErrors) {
  auto missing = store_->GetReport("r_aaaaaaaaaaaaaaaa");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "common.notFound");

  // Unreadable stored identity reads as none.
  Report r = minimal();
  ASSERT_TRUE(store_->CreateReport(r));
  run(*store_, "UPDATE reports SET identify = 'not json'");
  auto got = store_->GetReport(r.id);
  // One damaged column must not cost the whole report; the read still succeeds.
  ASSERT_TRUE(got);
  EXPECT_EQ(got->identify.id, "");

  // A vanished project fails the insert.
  Report orphan = minimal(99);
  EXPECT_FALSE(store_->CreateReport(orphan));
  // A duplicate id too.
  Report dup = minimal();
  // r is already stored under this id, and CreateReport does not replace an id that is set, so the
  // insert collides.
  dup.id = r.id;
  EXPECT_FALSE(store_->CreateReport(dup));
}

// Reports that arrive together are written in one transaction; a row that
// fails (here: of a project that does not exist) fails alone.
TEST_F(StoreReports, ConcurrentInsertsShareACommitAndFailAlone) {
  constexpr int kSenders = 8;
  std::vector<Report> reports;
  // Senders 3 and 7 get the missing project 99, the other six alternate between 1 and 2 by their
  // index.
  for (int i = 0; i < kSenders; ++i) reports.push_back(minimal(i % 4 == 3 ? 99 : 1 + i % 2));
  // -1 marks a sender that has not finished. The elements are ints because threads may write
  // different elements of such a vector at once, which vector<bool> does not allow.
  std::vector<int> ok(kSenders, -1);
  std::vector<std::thread> senders;
  {
    // The connection is busy while they arrive, so they queue up behind it.
    auto busy = store_->begin();
    ASSERT_TRUE(busy);
    // i is captured by value, as the loop goes on changing it while the threads run. Each thread
    // touches only its own report and result.
    for (int i = 0; i < kSenders; ++i)
      senders.emplace_back([&, i] { ok[i] = store_->CreateReport(reports[i]) ? 1 : 0; });
    // Gives the senders time to queue up. The end of the block then destroys busy and frees the
    // connection; joining them inside the block would wait forever.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (std::thread& t : senders) t.join();
  for (int i = 0; i < kSenders; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ok[i], i % 4 == 3 ? 0 : 1);
    EXPECT_EQ(store_->GetReport(reports[i].id).has_value(), i % 4 != 3);
  }
  // Eight senders less the two whose project does not exist.
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM reports"), "6");
}

TEST_F(StoreReports, IDLists) {
  // A project without reports gives an empty list, not an error.
  auto none = store_->ReportIDs(1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  Report a = minimal(1), b = minimal(1), c = minimal(2);
  ASSERT_TRUE(store_->CreateReport(a));
  ASSERT_TRUE(store_->CreateReport(b));
  ASSERT_TRUE(store_->CreateReport(c));
  auto one = store_->ReportIDs(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 2u);
  auto all = store_->AllReportIDs();
  ASSERT_TRUE(all);
  // Compared as a set, so no order is promised. c is missing from the list of project 1 and
  // appears only here.
  EXPECT_EQ(*all, (std::unordered_set<std::string>{a.id, b.id, c.id}));
}

}  // namespace
}  // namespace tvn
