/*
 * Checks the validation of uploaded recordings, which are JSON arrays of timed events sent plain
 * or as gzip. Small builders make uploads of exact size, depth or damage, and the tests compare
 * the verdict, the error code and the start and end times. Two comparisons replace fixed answers
 * where the inputs are too many to list: zlib decides what a damaged gzip upload contains, and the
 * pass over the whole upload decides what the streamed pass must return. Size limits and the cap
 * on simultaneous checks are tested at their exact edges.
 */
#include "recording/scan.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "unit/test_helpers.h"

namespace tvn {
namespace {

using testing::gzip;

// Unpacks a single gzip member: the loop ends at the first Z_STREAM_END, so data after it would go
// unread. Truncated input ends the loop with an error code, which the check after it reports.
std::string gunzip(std::string_view data) {
  z_stream z{};
  // 15 is the largest window and adding 16 makes zlib accept the gzip wrapper only.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

// An empty gzip member of exactly `total` bytes (a header comment fills it),
// to set the packed size of an upload without changing its content.
std::string paddingMember(std::size_t total) {
  // The explicit length keeps the zero bytes of the ten-byte header. Flag 0x10 announces the
  // comment, which the zero pushed below ends. total must be at least 21, or the unsigned
  // subtraction wraps. For 100 bytes the comment is 100 - 10 - 1 - 2 - 8 = 79 letters.
  std::string m("\x1f\x8b\x08\x10\0\0\0\0\0\xff", 10);
  m.append(total - 10 - 1 - 2 - 8, 'c');
  m.push_back('\0');
  m.append("\x03\x00", 2);  // empty deflate block
  m.append(8, '\0');        // CRC-32 and size of nothing
  return m;
}

// A minimal valid recording: two events, one of them of type 2. The later event comes first, so a
// scan that took the first time as the start would be caught.
const std::string kTwo =
    R"([{"type":4,"timestamp":1700000000500},{"type":2,"timestamp":1700000000000}])";

// White space after the array is allowed, so the content grows without changing its meaning. size
// must not be below the current length, or the unsigned difference wraps.
std::string withPadding(std::string recording, std::size_t size) {
  recording.append(size - recording.size(), ' ');
  return recording;
}

// The lists sit in the second event's "data", so the depth limit is met inside an otherwise valid
// recording.
std::string nested(int lists, std::string_view inner) {
  return R"([{"type":2,"timestamp":1},{"type":3,"timestamp":2,"data":)" + std::string(lists, '[') +
         std::string(inner) + std::string(lists, ']') + "}]";
}

// Success gives an empty string, so comparing with an expected error code also fails when the
// upload was accepted.
std::string code(const Result<ReplayData>& r) { return r ? "" : r.error().code; }

// An upload delivered in pieces of at most `piece` bytes.
class PieceInput final : public ReplayInput {
 public:
  PieceInput(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  // Gives out the smallest of the room offered, the piece size and what is left. Once the data is
  // used up this is 0, which marks the end. The input holds only a view, so the upload must
  // outlive it.
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    n = std::min({n, piece_, data_.size()});
    std::memcpy(buf, data_.data(), n);
    data_.remove_prefix(n);
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string_view data_;
  std::size_t piece_;
};

class CollectOutput final : public ReplayOutput {
 public:
  bool write(std::string_view bytes) override {
    out.append(bytes);
    return true;
  }
  std::string out;
};

// The streamed pass must agree with the pass over the whole upload in memory.
void expectSameStreamed(const std::string& upload, std::int64_t limit) {
  // The piece sizes are chosen to split nearly every token (1 and 5 bytes) and to deliver large
  // blocks (65536). Each size needs a new input and output, since both keep state from the pass.
  const auto whole = checkReplay(upload, limit);
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{65536}}) {
    SCOPED_TRACE(piece);
    PieceInput in(upload, piece);
    CollectOutput out;
    const auto streamed = scanReplay(in, upload.size(), upload, out, limit);
    // ASSERT leaves this helper on a mismatch, because the lines below read either the error or
    // the value of both results.
    ASSERT_EQ(bool(streamed), bool(whole));
    if (!whole) {
      EXPECT_EQ(streamed.error().code, whole.error().code);
      continue;
    }
    EXPECT_EQ(streamed->start, whole->start);
    EXPECT_EQ(streamed->end, whole->end);
    EXPECT_EQ(streamed->gzip, isGzipReplay(upload));
    // A plain upload is compressed into the output and must match the other pass byte for byte. A
    // gzip upload is kept as sent, so nothing may be written.
    if (!streamed->gzip) {
      EXPECT_EQ(out.out, whole->gz);
    } else {
      EXPECT_TRUE(out.out.empty());
    }
  }
}

// A recording whose strings are long and full of escapes.
std::string escapedRecording(std::string_view badTail = "") {
  // badTail goes in just before the closing bracket and must therefore start with a comma. It puts
  // a fault behind more than a megabyte of valid content.
  std::string text;
  // In the raw string the backslashes stay as JSON escapes. One round is 21 bytes, so text is
  // 31,500 bytes, and it appears 41 times in the recording.
  for (int i = 0; i < 1500; ++i) text += R"(ab\"c\\d\/e\n\u00e9\t)";
  std::string out = R"([{"type":2,"timestamp":5,"data":{"t":")" + text + R"("}})";
  for (int i = 0; i < 20; ++i)
    out += R"(,{"data":[")" + text + R"(",{"k\"\\":")" + text + R"("}],"timestamp":)" +
           std::to_string(10 + i) + R"(,"type":3})";
  return out + std::string(badTail) + "]";
}

// Event times are read exactly at every length, eight digits at a time and
// the rest one by one; past 15 digits through the float reading.
TEST(RecordingScan, WholeNumbersAtEveryLength) {
  struct Case {
    std::string text;
    std::int64_t want;
  };
  // The lengths surround the group of eight: seven digits, exactly eight, and nine, which is one
  // group and one digit. The last case has a fraction and an exponent but still comes to a whole
  // number, 9007199254740990.
  const Case cases[] = {
      {"7", 7},
      {"0010", 10},
      {"1234567", 1234567},
      {"12345678", 12345678},
      {"123456789", 123456789},
      {"1234567890123456", 1234567890123456},
      {"1700000000123", 1700000000123},
      {"999999999999999", 999999999999999},
      {"100000000000000", 100000000000000},
      {"9007199254740992", 9007199254740992},
      {"90071992547409.9e2", 9007199254740990},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both events carry the same time, so start and end each show the value as it was read.
    const std::string rec =
        R"([{"type":2,"timestamp":)" + c.text + R"(},{"type":3,"timestamp":)" + c.text + "}]";
    auto r = checkReplay(rec, kReportReplayLimit);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->start, c.want);
    EXPECT_EQ(r->end, c.want);
  }
}

TEST(RecordingScan, PlainIsCompressedGzipKeptAsSent) {
  auto plain = checkReplay(kTwo, kReportReplayLimit);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->start, 1700000000000);  // the minimum, not the first event
  EXPECT_EQ(plain->end, 1700000000500);
  EXPECT_EQ(gunzip(plain->gz), kTwo);

  const std::string gz = gzip(kTwo);
  auto packed = checkReplay(gz, kReportReplayLimit);
  ASSERT_TRUE(packed) << packed.error().text();
  EXPECT_EQ(packed->gz, gz);
  EXPECT_EQ(packed->start, 1700000000000);

  // Several members read as one stream.
  const std::string halves = gzip(kTwo.substr(0, 20)) + gzip(kTwo.substr(20));
  // The cut after 20 bytes falls inside the name "timestamp", just before its p, so the scan has
  // to carry a half-read token from one member into the next.
  auto joined = checkReplay(halves, kReportReplayLimit);
  ASSERT_TRUE(joined) << joined.error().text();
  EXPECT_EQ(joined->gz, halves);
}

// A valid recording has at least two events, one of them of type 2, and each event has a numeric
// type and a whole timestamp from 1 to 2^53. Numbers count by value, so 2.0 and 1e3 will do, and
// leading zeros are accepted although JSON forbids them. If a member is repeated, the later one
// counts.
TEST(RecordingScan, Format) {
  struct Case {
    std::string name;
    std::string data;
    bool ok;
  };
  const std::string ev2 = R"({"type":2,"timestamp":10})";
  const std::string ev3 = R"({"type":3,"timestamp":20})";
  // Some values are picked to isolate one rule. 9007199254740994 is the next double above 2^53,
  // while the odd number between them would round down to the limit. The 40-byte timestamp is 39
  // zeros and a 1, a valid value refused for its length alone. For nesting, a number inside the
  // lists counts like one more level: 511 lists around it pass as 512 empty ones do, and one list
  // more fails either way.
  const Case cases[] = {
      {"two events", "[" + ev2 + "," + ev3 + "]", true},
      {"white space around", " \t\r\n[ " + ev2 + " ,\n" + ev3 + " ]\n\t ", true},
      {"one snapshot only", "[" + ev2 + "]", false},
      {"no snapshot", "[" + ev3 + "," + ev3 + "]", false},
      {"empty array", "[]", false},
      {"not an array", "{}", false},
      {"empty upload", "", false},
      {"byte-order mark", "\xEF\xBB\xBF[" + ev2 + "," + ev3 + "]", false},
      {"trailing comma", "[" + ev2 + "," + ev3 + ",]", false},
      {"missing comma", "[" + ev2 + ev3 + "]", false},
      {"text after the array", "[" + ev2 + "," + ev3 + "]x", false},
      {"second array", "[" + ev2 + "," + ev3 + "][]", false},
      {"unterminated", "[" + ev2 + "," + ev3, false},
      {"empty event", "[" + ev2 + "," + ev3 + ",{}]", false},
      {"event not an object", "[" + ev2 + "," + ev3 + ",1]", false},
      {"timestamp 0", R"([{"type":2,"timestamp":0},)" + ev3 + "]", false},
      {"timestamp negative", R"([{"type":2,"timestamp":-5},)" + ev3 + "]", false},
      {"timestamp missing", R"([{"type":2},)" + ev3 + "]", false},
      {"timestamp text", R"([{"type":2,"timestamp":"10"},)" + ev3 + "]", false},
      {"timestamp fraction", R"([{"type":2,"timestamp":1.5},)" + ev3 + "]", false},
      {"timestamp 2^53", R"([{"type":2,"timestamp":9007199254740992},)" + ev3 + "]", true},
      {"timestamp over 2^53", R"([{"type":2,"timestamp":9007199254740994},)" + ev3 + "]", false},
      {"timestamp in exponent form", R"([{"type":2,"timestamp":1e3},)" + ev3 + "]", true},
      {"timestamp with leading zeros", R"([{"type":2,"timestamp":0010},)" + ev3 + "]", true},
      {"timestamp of 15 digits", R"([{"type":2,"timestamp":999999999999999},)" + ev3 + "]", true},
      {"timestamp sign only", R"([{"type":2,"timestamp":-},)" + ev3 + "]", false},
      {"timestamp with a sign after it", R"([{"type":2,"timestamp":12-},)" + ev3 + "]", false},
      {"timestamp with two dots", R"([{"type":2,"timestamp":1..0},)" + ev3 + "]", false},
      {"type missing", R"([{"timestamp":10},)" + ev2 + "]", false},
      {"type 2.0 is a snapshot", R"([{"type":2.0,"timestamp":10},)" + ev3 + "]", true},
      {"type -1", R"([{"type":-1,"timestamp":10},)" + ev2 + "]", true},
      {"type null", R"([{"type":null,"timestamp":10},)" + ev2 + "]", false},
      {"later member counts", R"([{"type":3,"timestamp":10,"type":2},)" + ev3 + "]", true},
      {"member names are case-sensitive", R"([{"Type":2,"timestamp":10},)" + ev3 + "]", false},
      {"other members of any kind",
       R"([{"type":2,"timestamp":1,"data":{"a":[true,false,null,-1.5e-3,"x\"\\\/\b\f\n\r\t\u00e9"],"b":{}}},)" +
           ev3 + "]",
       true},
      {"bad escape", R"([{"type":2,"timestamp":1,"d":"\x"},)" + ev3 + "]", false},
      {"short unicode escape", R"([{"type":2,"timestamp":1,"d":"\u12"},)" + ev3 + "]", false},
      {"control byte in a string", "[{\"type\":2,\"timestamp\":1,\"d\":\"a\x01\"}," + ev3 + "]",
       false},
      {"high bytes in a string", "[{\"type\":2,\"timestamp\":1,\"d\":\"\xff\xfe\"}," + ev3 + "]",
       true},
      {"bad literal", R"([{"type":2,"timestamp":1,"d":tru},)" + ev3 + "]", false},
      {"trailing comma in an object", R"([{"type":2,"timestamp":1,},)" + ev3 + "]", false},
      {"trailing comma in a value", R"([{"type":2,"timestamp":1,"d":[1,]},)" + ev3 + "]", false},
      {"missing colon", R"([{"type":2,"timestamp" 1},)" + ev3 + "]", false},
      {"number token of 39 bytes",
       R"([{"type":2,"timestamp":1,"d":)" + std::string(39, '1') + "}," + ev3 + "]", true},
      {"number token of 40 bytes",
       R"([{"type":2,"timestamp":1,"d":)" + std::string(40, '1') + "}," + ev3 + "]", false},
      {"timestamp token of 40 bytes",
       R"([{"type":2,"timestamp":)" + std::string(39, '0') + "1}," + ev3 + "]", false},
      {"511 lists around a number", nested(511, "1"), true},
      {"512 lists around a number", nested(512, "1"), false},
      {"512 empty lists", nested(512, ""), true},
      {"513 empty lists", nested(513, ""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = checkReplay(c.data, kReportReplayLimit);
    EXPECT_EQ(bool(plain), c.ok) << (plain ? "" : plain.error().text());
    if (!c.ok) {
      EXPECT_EQ(code(plain), "report.replayInvalid");
    }
    // The same content must get the same verdict when it is unpacked first, so the rules cannot
    // differ between the two kinds of upload.
    auto packed = checkReplay(gzip(c.data), kReportReplayLimit);
    EXPECT_EQ(bool(packed), c.ok);
  }
}

TEST(RecordingScan, DamagedGzip) {
  const std::string gz = gzip(kTwo);
  struct Case {
    std::string name;
    std::string data;
  };
  std::string badChecksum = gz;
  // A member ends with eight bytes, the CRC-32 and then the content length, each four bytes with
  // the low one first. The sixth byte from the end is thus in the checksum.
  badChecksum[badChecksum.size() - 6] ^= 0x01;  // inside the CRC-32
  std::string badSize = gz;
  // The last byte is the top byte of the length, so flipping its lowest bit puts the stated size
  // off by 16,777,216.
  badSize[badSize.size() - 1] ^= 0x01;
  std::string badHeader = gz;
  badHeader[2] = 0x07;  // not deflate
  // Cutting four bytes removes just the length field, so all the content could still be unpacked.
  // The upload must be refused all the same.
  const Case cases[] = {
      {"checksum", badChecksum},
      {"length", badSize},
      {"header", badHeader},
      {"cut off", gz.substr(0, gz.size() - 4)},
      {"garbage after the member", gz + "xyz"},
      {"magic only", "\x1f\x8b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code(checkReplay(c.data, kReportReplayLimit)), "report.replayInvalid");
  }
}

// Multi-member gzip read with zlib, the reference: the content, or nothing
// when zlib refuses the data.
std::optional<std::string> zlibMembers(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[4096];
  std::optional<std::string> result;
  // The one way to a result is a stream end with no input left. If input remains, the state is
  // reset and the next member is read from where the last one stopped, its output added to the
  // same string. Truncated or empty input makes inflate return an error instead of Z_OK, so the
  // loop cannot spin.
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) {
        result = out;
        break;
      }
      if (inflateReset(&z) != Z_OK) break;
    } else if (rc != Z_OK) {
      break;
    }
  }
  inflateEnd(&z);
  return result;
}

// The scan of damaged or unusual gzip agrees with zlib: what zlib reads is
// scanned as that content, what it refuses is invalid.
void expectAsZlib(const std::string& upload) {
  // Takes the expected answer in two steps: zlib says what the content is, then the plain scan
  // says whether that content is a valid recording. When both refuse the content, the error codes
  // are not compared.
  const auto content = zlibMembers(upload);
  const auto packed = checkReplay(upload, kReportReplayLimit);
  if (!content) {
    EXPECT_EQ(code(packed), "report.replayInvalid");
    return;
  }
  const auto plain = checkReplay(*content, kReportReplayLimit);
  ASSERT_EQ(bool(packed), bool(plain));
  if (plain) {
    EXPECT_EQ(packed->start, plain->start);
    EXPECT_EQ(packed->end, plain->end);
  }
}

TEST(RecordingScan, GzipReadLikeZlib) {
  const std::string rec = escapedRecording();
  const std::string gz = gzip(rec);
  // Every byte of a small upload damaged, and every length cut off.
  const std::string small = gzip(kTwo) + gzip(kTwo.substr(0, 0));
  // The second member of this upload is empty, so damage and cuts also hit a member that adds no
  // content. No fixed answer is possible here: a changed modification time in the header does no
  // harm, while a changed checksum makes the upload invalid.
  for (std::size_t i = 0; i < small.size(); ++i) {
    for (unsigned char flip : {0x01, 0x80, 0xff}) {
      SCOPED_TRACE(::testing::Message() << "byte " << i << " xor " << int(flip));
      std::string bad = small;
      bad[i] = static_cast<char>(bad[i] ^ flip);
      expectAsZlib(bad);
    }
    SCOPED_TRACE(::testing::Message() << "cut to " << i);
    expectAsZlib(small.substr(0, i));
  }
  // A larger member damaged along its length.
  for (std::size_t i = 10; i < gz.size(); i += gz.size() / 97) {
    // The start at 10 skips the fixed header, and the step gives roughly 97 positions spread over
    // the member. The step is an integer division, so a member under 97 bytes would make it zero
    // and the loop endless.
    SCOPED_TRACE(::testing::Message() << "large, byte " << i);
    std::string bad = gz;
    bad[i] = static_cast<char>(bad[i] ^ 0x10);
    expectAsZlib(bad);
  }
  // Header fields and member sequences.
  std::string named("\x1f\x8b\x08\x0c\0\0\0\0\0\xff\x02\0ab", 14);  // extra field and name
  // The flag byte 0x0c announces an extra field, here two bytes long, and a file name. The name
  // runs up to the zero byte pushed next.
  named += "replay.json";
  named.push_back('\0');
  // Dropping ten bytes joins the new header to the packed data and trailer of gz. This works as
  // long as the helper writes a header without optional fields.
  named += gz.substr(10);
  std::string reserved = gz;
  reserved[3] = static_cast<char>(0x20);  // a reserved flag bit
  std::string headerCrc("\x1f\x8b\x08\x02\0\0\0\0\0\xff", 10);
  // The header checksum is the low 16 bits of the CRC-32 over the ten header bytes, stored low
  // byte first.
  const uLong hcrc = crc32(0, reinterpret_cast<const Bytef*>(headerCrc.data()), 10);
  headerCrc.push_back(static_cast<char>(hcrc & 0xff));
  headerCrc.push_back(static_cast<char>((hcrc >> 8) & 0xff));
  std::string badHeaderCrc = headerCrc;
  badHeaderCrc[10] = static_cast<char>(badHeaderCrc[10] ^ 1);
  // Empty members before, between or after the content add nothing and are allowed. Eight zero
  // bytes, a bare magic number or the first twelve bytes of another member are not: after a
  // complete member zlib expects a whole further one.
  const std::string uploads[] = {
      named,
      reserved,
      headerCrc + gz.substr(10),
      badHeaderCrc + gz.substr(10),
      gzip("") + gz + gzip(""),
      gz + std::string(8, '\0'),
      gz + "\x1f\x8b",
      gz + gz.substr(0, 12),
      gzip(rec.substr(0, 3)) + gzip(rec.substr(3, 5000)) + paddingMember(100) +
          gzip(rec.substr(5003)),
  };
  for (const std::string& u : uploads) {
    SCOPED_TRACE(::testing::PrintToString(u.substr(0, 16)));
    expectAsZlib(u);
  }
  // These two also have fixed answers, so a fault in the zlib helper could not hide a wrong
  // verdict on them.
  EXPECT_TRUE(checkReplay(named, kReportReplayLimit));
  EXPECT_EQ(code(checkReplay(reserved, kReportReplayLimit)), "report.replayInvalid");
}

TEST(RecordingScan, PlainLimit) {
  // The limit is inclusive: 200 bytes pass at 200 and fail at 199.
  const std::string at = withPadding(kTwo, 200);
  EXPECT_TRUE(checkReplay(at, 200));
  auto over = checkReplay(at, 199);
  EXPECT_EQ(code(over), "report.replayTooLarge");
  // The error's "max" is kReportReplayLimit even though this call passed 199, so it does not
  // repeat the caller's limit.
  EXPECT_EQ(std::get<std::int64_t>(over.error().params.at("max")), kReportReplayLimit);
  // Too large wins over whatever the scan found.
  EXPECT_EQ(code(checkReplay(std::string(300, '['), 200)), "report.replayTooLarge");
}

TEST(RecordingScan, GzipLimitFollowsPackedSize) {
  // A small upload may unpack to 4 MiB, not more.
  const std::string floor = withPadding(kTwo, 4194304);
  // Spaces pack so well that thirty times the packed size stays far below 4 MiB, which leaves the
  // floor to decide. One more space goes over it.
  EXPECT_TRUE(checkReplay(gzip(floor), kReportReplayLimit));
  EXPECT_EQ(code(checkReplay(gzip(floor + " "), kReportReplayLimit)), "report.replayTooLarge");

  // Above the floor: thirty times the packed size.
  const std::size_t content = 4500000;
  // 4,500,000 / 30 is 150,000, so an upload of exactly that packed size may hold this content. One
  // byte less allows 149,999 * 30 = 4,499,970 bytes, which is too few. The padding member counts
  // as packed size but adds no content.
  const std::string body = gzip(withPadding(kTwo, content));
  const std::string fits = body + paddingMember(content / 30 - body.size());
  ASSERT_EQ(fits.size(), content / 30);
  EXPECT_TRUE(checkReplay(fits, kReportReplayLimit));
  const std::string tight = body + paddingMember(content / 30 - body.size() - 1);
  EXPECT_EQ(code(checkReplay(tight, kReportReplayLimit)), "report.replayTooLarge");

  // Never more than the caller's limit.
  const std::string big = gzip(withPadding(kTwo, kErrorReplayLimit + 1));
  // A packed size of 1,000,000 bytes would allow 30,000,000. The content is one byte over
  // kErrorReplayLimit, so the verdict depends on which limit the caller passes.
  const std::string packedMillion = big + paddingMember(1000000 - big.size());
  EXPECT_TRUE(checkReplay(packedMillion, kReportReplayLimit));
  EXPECT_EQ(code(checkReplay(packedMillion, kErrorReplayLimit)), "report.replayTooLarge");
}

TEST(RecordingScan, StreamedInPiecesAgreesWithTheWholeUpload) {
  const std::string ev2 = R"({"type":2,"timestamp":10})";
  const std::string ev3 = R"({"type":3,"timestamp":20})";
  // Valid and invalid recordings are mixed so that the error codes are compared as well. The last
  // two carry their fault at the very end, when most of the content has already been through the
  // pass.
  const std::string cases[] = {
      kTwo,
      "[" + ev2 + "," + ev3 + "]x",
      R"([{"type":2,"timestamp":1,"d":"\u12"},)" + ev3 + "]",
      nested(511, "1"),
      nested(512, "1"),
      escapedRecording(),
      escapedRecording(R"(,{"type":3,"timestamp":1,"d":"\q"})"),
      escapedRecording(R"(,{"type":3,"timestamp":1,"d":"a)"
                       "\x01"
                       R"("})"),
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.substr(0, 60));
    expectSameStreamed(c, kReportReplayLimit);
    expectSameStreamed(gzip(c), kReportReplayLimit);
  }
  // Several members whose boundaries fall anywhere in the pieces.
  const std::string rec = escapedRecording();
  // The second cut is at 1000 + 77777 = 78777, so the three members join up to the full recording.
  expectSameStreamed(
      gzip(rec.substr(0, 1000)) + gzip(rec.substr(1000, 77777)) + gzip(rec.substr(78777)),
      kReportReplayLimit);
  // Limits and damage, streamed.
  expectSameStreamed(withPadding(kTwo, 200), 199);
  const std::string floor = withPadding(kTwo, 4194304);
  expectSameStreamed(gzip(floor + " "), kReportReplayLimit);
  std::string badChecksum = gzip(rec);
  badChecksum[badChecksum.size() - 6] ^= 0x01;
  expectSameStreamed(badChecksum, kReportReplayLimit);
  expectSameStreamed(gzip(rec).substr(0, 5000), kReportReplayLimit);
}

// Every kind of token read whole, whichever byte of it falls on the end of
// the scanner's read block (powers of two up to 256 KiB) or on the end of a
// sixteen-byte run inside a long string.
TEST(RecordingScan, TokensAcrossReadBlocks) {
  std::string escapes;
  for (int i = 0; i < 40; ++i) escapes += R"(ab\"c\\d\/\u00e9\t)";
  struct Case {
    std::string name;
    std::string token;  // the value of member "v" of the first event
    bool ok;
  };
  // The two numbers differ by one digit: a sign, 34 digits and ".5e1" make 39 bytes, and 35 digits
  // make the refused 40. "event time after it" closes its value early and adds a second timestamp
  // to the first event.
  const Case cases[] = {
      {"escapes", "\"" + escapes + "\"", true},
      {"bad unicode escape", R"("abc\u00zz")", false},
      {"control byte", "\"abcdefghijklmnopqrstu\x01vwxyz\"", false},
      {"number of 39 bytes", "-1234567890123456789012345678901234.5e1", true},
      {"number of 40 bytes", "-12345678901234567890123456789012345.5e1", false},
      {"literal", "true", true},
      {"bad literal", "nul1", false},
      {"nested", R"([[{"k\"":[1,"x",{}],"":null}],[]])", true},
      {"event time after it", R"(1,"timestamp":7)", true},
      {"unclosed string", "\"abc", false},
  };
  const std::string head = R"([{"type":2,"timestamp":1,"pad":")";
  for (const Case& c : cases) {
    for (std::size_t boundary : {std::size_t{32768}, std::size_t{65536}, std::size_t{262144}}) {
      // Going two past the token's length also puts the boundary just behind it. The cap of 24
      // keeps the long token affordable and still covers more than a sixteen-byte run.
      for (std::size_t before = 0; before <= c.token.size() + 2 && before <= 24; ++before) {
        // The token starts `before` bytes ahead of the boundary.
        const std::size_t pad = boundary - before - head.size() - 6;
        // The 6 taken off for the padding is the length of the text between it and the token: a
        // quote, a comma, "v" in quotes and a colon. With the 32-byte head, a boundary of 32768
        // and a lead of 3, the padding is 32768 - 3 - 32 - 6 = 32727.
        const std::string rec =
            head + std::string(pad, 'x') + R"(","v":)" + c.token + R"(},{"type":3,"timestamp":2}])";
        SCOPED_TRACE(::testing::Message() << c.name << " at " << boundary << " - " << before);
        // In the gzip run the boundary lies in the unpacked content, so the token is split at the
        // same place after inflating.
        for (const std::string& upload : {rec, gzip(rec)}) {
          const auto r = checkReplay(upload, kReportReplayLimit);
          ASSERT_EQ(bool(r), c.ok) << code(r);
          if (r) {
            // The added timestamp replaces the first event's 1 with 7, which then exceeds the
            // second event's 2. In the other valid cases the second event is the latest.
            EXPECT_EQ(r->end, c.name == "event time after it" ? 7 : 2);
          }
        }
      }
    }
  }
}

TEST(RecordingScan, EscapedRecordingIsValid) {
  auto r = checkReplay(escapedRecording(), kReportReplayLimit);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->start, 5);
  // The first event is at 5, and the twenty after it run from 10 to 10 + 19 = 29.
  EXPECT_EQ(r->end, 29);
  EXPECT_EQ(code(checkReplay(escapedRecording(R"(,{"type":3,"timestamp":1,"d":"\q"})"),
                             kReportReplayLimit)),
            "report.replayInvalid");
}

TEST(ScanSlots, FourthCheckIsRefusedAtOnce) {
  ScanSlots slots;
  {
    // The three handles hold every slot until the inner block ends, and their destruction gives
    // the slots back.
    auto a = slots.tryAcquire(), b = slots.tryAcquire(), c = slots.tryAcquire();
    ASSERT_TRUE(a && b && c);
    // The recording is valid, so the refusal can come only from the lack of a slot, which this
    // overload takes for itself.
    auto refused = checkReplay(slots, kTwo, kReportReplayLimit);
    EXPECT_EQ(code(refused), "report.busy");
    EXPECT_EQ(refused.error().msg, "too many reports at the same time, try again shortly");
  }
  // Every slot is back, also after a failed pass.
  EXPECT_FALSE(checkReplay(slots, "[]", kReportReplayLimit));
  // Had the failed check kept its slot, the third of these would come back empty. The handles stay
  // alive to the end of the test, so a fourth request finds nothing free.
  auto a = slots.tryAcquire(), b = slots.tryAcquire(), c = slots.tryAcquire();
  EXPECT_TRUE(a && b && c);
  EXPECT_FALSE(slots.tryAcquire());
}

}  // namespace
}  // namespace tvn
