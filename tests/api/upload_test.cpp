// Upload slots and the slow-sender cut-off, with senders on raw sockets that
// hold their bodies back.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "api/accounts_support.h"
#include "api/intake_support.h"
#include "recording/scan.h"
#include "server/core/error_files.h"

namespace tvn {
namespace {

const std::string kSlotsReport = R"({"kind":"bug","name":"Ann","comment":"Slots"})";

// A report upload whose body is held back after its first bytes.
class Holder {
 public:
  Holder(std::uint16_t port, const std::string& key, const std::string& ip)
      : conn_(std::make_unique<test::RawConn>("127.0.0.1", port)),
        body_(test::multipartBody({{"report", kSlotsReport}})) {
    std::string head = "POST " + test::reportsPath(key) +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + test::kSiteOrigin +
                       "\r\nX-Forwarded-For: " + ip + "\r\n" + test::formType() +
                       "\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n";
    conn_->send(head + body_.substr(0, 10));
  }
  // Sends the rest from byte 10 on, which must match what the constructor sent, or the body would
  // not add up to its Content-Length. To be called once. Without a response the status is 0.
  int finish() {
    conn_->send(body_.substr(10));
    auto res = conn_->read();
    return res ? res->status : 0;
  }
  // Waits for a response without sending the rest, for the cases where the server answers before
  // it has the body.
  std::optional<test::RawResponse> read(std::chrono::milliseconds t) {
    return conn_->read(false, t);
  }

 private:
  // Destroying a Holder drops its connection, which is how the tests play a sender that vanishes.
  std::unique_ptr<test::RawConn> conn_;
  std::string body_;
};

// A complete upload sent in one go. An admitted one gives 201 and leaves a report in the store.
int probe(test::LiveApp& app, const std::string& key, const std::string& ip) {
  return app
      .call("POST", test::reportsPath(key),
            {"Origin: " + test::kSiteOrigin, test::formType(), "X-Forwarded-For: " + ip},
            test::multipartBody({{"report", kSlotsReport}}))
      .status;
}

// The holders' handlers take their slots on worker threads: wait until n
// uploads are in progress, then the probe must be refused.
bool refusedOnce(test::LiveApp& app, int n, const std::string& key, const std::string& ip) {
  // Waits up to 200 times 25 ms, five seconds in all. Without the wait the probe could overtake
  // the holders and be admitted. If the number is never reached, the check below records the
  // failure and the probe is sent anyway.
  for (int i = 0; i < 200 && ServerTestHook::uploadsInProgress(app.server()) != n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(ServerTestHook::uploadsInProgress(app.server()), n);
  return probe(app, key, ip) == 503;
}

// Fills the three limits one after the other: 4 uploads for a sender, 8 for a project and 32 in
// total. Each probe is set up so that only the limit under test can refuse it.
TEST(UploadSlots, SenderProjectAndTotalAreCountedAndAlwaysReleased) {
  // The limit on reports per sender is raised far out of the way, or it could refuse an upload
  // before the slots do.
  test::LiveApp app([](Config& c) { c.reportLimit = 10000; });
  std::vector<Project> p;
  for (int i = 0; i < 6; ++i) p.push_back(test::makeProject(app.store()));
  std::vector<std::unique_ptr<Holder>> held;
  auto hold = [&](const Project& to, const std::string& ip) {
    held.push_back(std::make_unique<Holder>(app.port(), to.key, ip));
  };

  for (int i = 0; i < 4; ++i) hold(p[0], "10.0.0.1");
  // The probe goes to another project than the four held uploads, so a sender is counted across
  // projects.
  EXPECT_TRUE(refusedOnce(app, 4, p[1].key, "10.0.0.1"));  // a fifth from one sender
  EXPECT_EQ(probe(app, p[1].key, "2001:db8::1"), 201);
  // Four more senders with one upload each bring the project to 8 without any of them reaching the
  // limit of 4.
  for (int i = 2; i < 6; ++i) hold(p[0], "10.0.0." + std::to_string(i));
  EXPECT_TRUE(refusedOnce(app, 8, p[0].key, "10.0.0.9"));  // a ninth to one project
  EXPECT_EQ(probe(app, p[1].key, "10.0.0.9"), 201);
  // Three more projects with 8 uploads each make 24, and 32 with the first 8. Each upload has its
  // own address, and the project p[5] has none so far, so only the total can refuse the next one.
  for (int k = 1; k < 4; ++k)
    for (int i = 0; i < 8; ++i) hold(p[k], "10.1." + std::to_string(k) + "." + std::to_string(i));
  EXPECT_TRUE(refusedOnce(app, 32, p[5].key, "10.9.9.9"));  // the 33rd anywhere

  // One ends, and the next is admitted.
  EXPECT_EQ(held.back()->finish(), 201);
  held.pop_back();
  EXPECT_EQ(probe(app, p[5].key, "10.9.9.9"), 201);

  // Senders that vanish mid-body give their slots back too.
  held.clear();
  // The server notices a closed connection in its own time, so the count is polled and not read
  // once.
  for (int i = 0; i < 200 && ServerTestHook::uploadsInProgress(app.server()) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(ServerTestHook::uploadsInProgress(app.server()), 0);
  std::vector<std::unique_ptr<Holder>> again;
  // Fills the total and the limit of four projects again, 8 uploads each. A slot that had not been
  // given back would turn one of these into a refusal.
  for (int i = 0; i < 32; ++i)
    again.push_back(
        std::make_unique<Holder>(app.port(), p[i % 4].key, "10.2.0." + std::to_string(i)));
  for (auto& h : again) EXPECT_EQ(h->finish(), 201);
  // No wait here: by the time the client has read its response, the slot must already be free.
  EXPECT_EQ(ServerTestHook::uploadsInProgress(app.server()), 0);
}

TEST(UploadSlots, RefusalCarriesCORSWhileTheBodyIsUnread) {
  test::LiveApp app;
  Project p = test::makeProject(app.store());
  std::vector<std::unique_ptr<Holder>> held;
  for (int i = 0; i < 4; ++i)
    held.push_back(std::make_unique<Holder>(app.port(), p.key, "10.0.0.1"));
  ASSERT_TRUE(refusedOnce(app, 4, p.key, "10.0.0.1"));
  // This sender never completes its body, so the refusal has to come from the headers alone.
  Holder refused(app.port(), p.key, "10.0.0.1");
  auto res = refused.read(std::chrono::seconds(10));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(test::errorCode(*res), "report.busy");
  // Without this header a browser would hide the refusal from the page that sent the report.
  EXPECT_EQ(res->header("Access-Control-Allow-Origin"), test::kSiteOrigin);
  // The rest of the body was never read, so the connection cannot be used for another request.
  EXPECT_EQ(res->header("Connection"), "close");
}

// An upload meeting several refusals at once gets the first of its checks:
// project and feature, the sender's limit, the upload slots, then the form.
TEST(UploadSlots, TheEarliestCheckWinsWhenSeveralRefuse) {
  test::LiveApp app([](Config& c) { c.reportLimit = 1; });  // 5 a sender before the form is read
  Project plain = test::makeProject(app.store());
  Project errors =
      test::makeProject(app.store(), [](Project& p) { p.features.error_capture = true; });
  // The wrong content type fails the last check, the form. Any other answer therefore shows that
  // an earlier check refused first.
  const std::string notAForm = "Content-Type: text/plain";
  auto send = [&](const Project& to, const char* route, const std::string& ip) {
    auto res = app.call("POST", test::reportsPath(to.key, route),
                        {"Origin: " + test::kSiteOrigin, notAForm, "X-Forwarded-For: " + ip}, "x");
    return std::to_string(res.status) + " " + test::errorCode(res);
  };

  EXPECT_EQ(send(plain, "errors", "10.0.0.1"), "404 public.featureDisabled");
  // The blocks use different addresses, so their counts do not mix. Uploads refused for their form
  // count as well: five reach that check, and the sixth is stopped by the limit.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(send(plain, "reports", "10.0.0.2"), "415 report.multipartRequired");
  EXPECT_EQ(send(plain, "reports", "10.0.0.2"), "429 report.tooMany");
  // Error uploads have a limit of their own, 60 for a sender here, and their own code.
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(send(errors, "errors", "10.0.0.3"), "415 report.multipartRequired");
  EXPECT_EQ(send(errors, "errors", "10.0.0.3"), "429 error.tooMany");

  std::vector<std::unique_ptr<Holder>> held;
  // Four held uploads are within the limit of five, so the next report passes that check as the
  // fifth and is refused by the slots.
  for (int i = 0; i < 4; ++i)
    held.push_back(std::make_unique<Holder>(app.port(), errors.key, "10.0.0.4"));
  for (int i = 0; i < 200 && ServerTestHook::uploadsInProgress(app.server()) != 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(send(errors, "reports", "10.0.0.4"), "503 report.busy");
  // The held uploads are reports, yet an error upload is refused as well: both routes draw on the
  // same slots.
  EXPECT_EQ(send(errors, "errors", "10.0.0.4"), "503 report.busy");
  EXPECT_EQ(send(errors, "reports", "10.0.0.5"), "415 report.multipartRequired");
}

TEST(SlowSender, APauseOfMoreThanTenSecondsIsCutOff) {
  test::LiveApp app;
  Project p = test::makeProject(app.store());
  Holder slow(app.port(), p.key, "10.0.0.1");
  // The 30 seconds are only the client's patience. The server has to answer by itself, as the
  // holder sends nothing more.
  auto res = slow.read(std::chrono::seconds(30));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 408);
  EXPECT_EQ(test::errorCode(*res), "report.tooSlow");
  EXPECT_EQ(res->header("Access-Control-Allow-Origin"), test::kSiteOrigin);
  EXPECT_EQ(test::reportRows(app.store()), 0);
  EXPECT_EQ(probe(app, p.key, "10.0.0.1"), 201);  // its slot was given back
}

TEST(SpooledUpload, ACutOffUploadLeavesNoFileBehind) {
  test::LiveApp app;
  Project p = test::makeProject(app.store());
  // The screenshot is one MiB and 600000 bytes of the body are sent, so the cut falls in the
  // middle of the picture.
  const std::string body = test::multipartBody(
      {{"report", kSlotsReport}, {"screenshot", test::pngBytes(1048576), "blob"}});
  {
    // The inner block ends the connection: conn is destroyed at its closing brace with the body
    // unfinished.
    test::RawConn conn("127.0.0.1", app.port());
    conn.send("POST " + test::reportsPath(p.key) +
              " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + test::kSiteOrigin + "\r\n" +
              test::formType() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
              body.substr(0, 600000));
    // The screenshot is being spooled when the sender goes away.
    for (int i = 0; i < 200 && test::reportDirs(app.dataDir()) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(test::reportDirs(app.dataDir()), 1);
  }
  for (int i = 0; i < 400 && ServerTestHook::uploadsInProgress(app.server()) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Fatal, because the checks for leftovers mean nothing while the upload is still running.
  ASSERT_EQ(ServerTestHook::uploadsInProgress(app.server()), 0);
  EXPECT_EQ(test::reportDirs(app.dataDir()), 0);
  EXPECT_EQ(test::reportRows(app.store()), 0);
}

// Temporary part files beside the occurrence directories.
int spooledErrorParts(const std::filesystem::path& dataDir) {
  // With an error code a missing directory counts as no files. Without it the iterator would throw
  // when nothing has been stored yet.
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(dataDir / "files/errors", ec);
       !ec && it != std::filesystem::directory_iterator(); ++it)
    if (it->path().filename().string().starts_with(".part-")) ++n;
  return n;
}

TEST(SpooledUpload, AnErrorRecordingGoesToDiskAsItArrives) {
  test::LiveApp app;
  // The project needs both switches, one for error uploads and one for their recordings.
  Project p = test::makeProject(app.store(), [](Project& p) {
    p.features.error_capture = true;
    p.replay = true;
  });
  const std::string error = R"({"kind":"error","message":"boom","session":"s1"})";
  const std::string path = test::reportsPath(p.key, "errors");
  const std::string body =
      test::multipartBody({{"error", error}, {"replay", test::bigReplay(1048576), "blob"}});
  {
    test::RawConn conn("127.0.0.1", app.port());
    conn.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + test::kSiteOrigin +
              "\r\n" + test::formType() + "\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body.substr(0, 600000));
    // The stalled recording waits in a file, not in memory.
    for (int i = 0; i < 200 && spooledErrorParts(app.dataDir()) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(spooledErrorParts(app.dataDir()), 1);
  }
  for (int i = 0; i < 400 && ServerTestHook::uploadsInProgress(app.server()) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(ServerTestHook::uploadsInProgress(app.server()), 0);
  EXPECT_EQ(spooledErrorParts(app.dataDir()), 0);
  // The error itself arrived whole, ahead of the recording, but no occurrence is stored for an
  // upload that was cut off.
  EXPECT_EQ(testing::scalar(app.store(), "SELECT count(*) FROM error_events"), "0");

  // Whole uploads, plain (compressed on the way) and gzip (kept as sent),
  // are stored with their occurrences, and no temporary file stays.
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "gzip" : "plain");
    std::string replay = test::bigReplay(700000);
    // The gzip form comes from the server's own check of the recording.
    if (packed) replay = checkReplay(replay, kErrorReplayLimit)->gz;
    auto res = app.call("POST", path, {test::formType(), "Origin: " + test::kSiteOrigin},
                        test::multipartBody({{"error", error}, {"replay", replay, "blob"}}));
    ASSERT_EQ(res.status, 204);
    // A 204 has no body, so the id comes from the database. The first round's row is still there
    // in the second, hence the newest one.
    const std::string row = testing::scalar(
        app.store(), "SELECT id || ' ' || replay_size FROM error_events ORDER BY id DESC LIMIT 1");
    const std::int64_t id = std::stoll(row.substr(0, row.find(' ')));
    const auto file = errorDir(app.dataDir(), id) / "replay.json.gz";
    ASSERT_TRUE(std::filesystem::exists(file));
    // The recorded size is that of the compressed file on disk. For the plain round it is not the
    // number of bytes sent.
    EXPECT_EQ(row.substr(row.find(' ') + 1), std::to_string(std::filesystem::file_size(file)));
    if (packed) {
      // An equal size shows that the upload was not packed a second time.
      EXPECT_EQ(std::filesystem::file_size(file), replay.size());
    }
    EXPECT_EQ(spooledErrorParts(app.dataDir()), 0);
  }
}

}  // namespace
}  // namespace tvn
