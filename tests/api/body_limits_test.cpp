// Bodies at the edge of a route's size limit, over a real socket: up to the
// limit they are taken whole, one byte past it they are refused, whether the
// body arrives with the headers in one write, in pieces after them, or chunked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "accounts_support.h"
#include "intake_support.h"
#include "store/projects/project.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using test::errorCode;
using test::formType;
using test::kSiteOrigin;
using test::multipartBody;
using testing::scalar;

// The body limit of the public error route and the JSON body limit.
constexpr std::size_t kErrorBodyLimit = 5832704;
constexpr std::size_t kJSONLimit = 1048576;

enum class Delivery { oneWrite, pieces, chunked };
constexpr Delivery kDeliveries[] = {Delivery::oneWrite, Delivery::pieces, Delivery::chunked};

const char* name(Delivery d) {
  switch (d) {
    case Delivery::oneWrite:
      return "one write";
    case Delivery::pieces:
      return "pieces";
    case Delivery::chunked:
      return "chunked";
  }
  return "";
}

std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

struct Sent {
  test::RawResponse res;
  bool closed = false;  // the server closed the connection after the answer
};

// Sends one request on a fresh connection. In pieces, the headers go first,
// then the body in several writes, its last three bytes on their own; chunked
// the same, each write one chunk, then the last chunk.
Sent deliver(std::uint16_t port, std::string head, const std::string& body, Delivery how) {
  head += how == Delivery::chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                                   : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  test::RawConn conn("127.0.0.1", port);
  EXPECT_TRUE(conn.ok());
  if (how == Delivery::oneWrite) {
    conn.send(head + body);
  } else {
    using namespace std::chrono_literals;
    const bool chunked = how == Delivery::chunked;
    auto piece = [&](std::string_view data) {
      conn.send(chunked ? chunk(data) : std::string(data));
    };
    conn.send(head);
    std::this_thread::sleep_for(30ms);
    const std::size_t tail = std::min<std::size_t>(3, body.size());
    const std::size_t step = 256 * 1024;
    for (std::size_t at = 0; at < body.size() - tail; at += step)
      piece(std::string_view(body).substr(at, std::min(step, body.size() - tail - at)));
    std::this_thread::sleep_for(30ms);
    piece(std::string_view(body).substr(body.size() - tail));
    if (chunked) conn.send("0\r\n\r\n");
  }
  Sent out;
  auto res = conn.read();
  EXPECT_TRUE(res.has_value()) << "no answer";
  if (res) out.res = *res;
  out.closed = conn.closedByPeer(std::chrono::seconds(2));
  return out;
}

// The request line and headers, without the body's length or the blank line.
std::string head(const std::string& target, const std::vector<std::string>& headers) {
  std::string h = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const std::string& line : headers) h += line + "\r\n";
  return h;
}

class BodyLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = test::makeProject(app_.store(), [](Project& p) { p.features.error_capture = true; });
    token_ = test::bearerFor(app_.store(), "ci", true);
  }
  std::string q(const std::string& sql) { return scalar(app_.store(), sql); }

  test::LiveApp app_;
  Project project_;
  std::string token_;
};

// The error route reads its own multipart body. The form is padded with a part
// the route skips so that the whole body, closing delimiter and final line
// break included, has the wanted size: one byte over leaves the delimiter
// within the limit and only the line break beyond it.
TEST_F(BodyLimits, MultipartUploadRefusesABodyPastTheLimit) {
  const std::string error = R"({"kind":"error","message":"boom","stack":"Error: boom"})";
  const std::size_t bare = multipartBody({{"error", error}, {"pad", ""}}).size();
  const std::string target = test::reportsPath(project_.key, "errors");
  int client = 0;
  for (Delivery how : kDeliveries) {
    for (long over : {-1L, 0L, 1L, 2L}) {
      const std::size_t size = kErrorBodyLimit + over;
      SCOPED_TRACE(std::string(name(how)) + ", limit " + std::to_string(over));
      std::string body = multipartBody({{"error", error}, {"pad", std::string(size - bare, 'p')}});
      ASSERT_EQ(body.size(), size);
      const std::string before = q("SELECT COUNT(*) FROM error_events");
      ++client;
      auto sent = deliver(app_.port(),
                          head(target, {formType(), "Origin: " + kSiteOrigin,
                                        "X-Forwarded-For: 203.0.113." + std::to_string(client)}),
                          body, how);
      const std::string after = q("SELECT COUNT(*) FROM error_events");
      if (over <= 0) {
        EXPECT_EQ(sent.res.status, 204) << sent.res.body;
        EXPECT_EQ(std::stoi(after), std::stoi(before) + 1);
      } else {
        EXPECT_EQ(sent.res.status, 400) << sent.res.body;
        EXPECT_EQ(errorCode(sent.res), "report.invalid");
        EXPECT_EQ(after, before);
        EXPECT_TRUE(sent.closed);
      }
    }
  }
}

// A JSON body is read ahead by the connection before the handler runs. A value
// that the limit cuts is refused; a value that ends within it counts, whatever
// follows it.
TEST_F(BodyLimits, JSONBodyCutByTheLimitIsRefused) {
  struct Case {
    long over;      // body size minus the limit
    bool trailing;  // one space after a value that fills the limit
    bool decoded;
  };
  const Case cases[] = {
      {-1, false, true}, {0, false, true}, {1, false, false}, {2, false, false}, {1, true, true},
  };
  int n = 0;
  for (Delivery how : kDeliveries) {
    for (const Case& c : cases) {
      const std::size_t size = kJSONLimit + c.over;
      SCOPED_TRACE(std::string(name(how)) + ", limit " + std::to_string(c.over) +
                   (c.trailing ? ", trailing space" : ""));
      const std::string prefix = R"({"name":"Shop )" + std::to_string(++n) + R"(","pad":")";
      const std::size_t value = c.trailing ? size - 1 : size;
      std::string body = prefix + std::string(value - prefix.size() - 2, 'p') + "\"}";
      if (c.trailing) body += ' ';
      ASSERT_EQ(body.size(), size);
      auto sent =
          deliver(app_.port(), head("/api/v1/projects", {token_, test::kJSON[0]}), body, how);
      if (c.decoded) {
        EXPECT_EQ(sent.res.status, 201) << sent.res.body;
      } else {
        EXPECT_EQ(sent.res.status, 400) << sent.res.body;
        EXPECT_EQ(errorCode(sent.res), "common.invalidJSON");
      }
      // A body left partly unread ends the connection.
      if (c.over > 0) {
        EXPECT_TRUE(sent.closed);
      }
    }
  }
}

}  // namespace
}  // namespace tvn
