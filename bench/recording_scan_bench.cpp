// The recording scan on a 15 MiB plain recording and on a gzip recording that
// unpacks to about 50 MiB, against zlib alone doing the same byte work, and
// the cleaning of a 1 MiB technical context against parsing it; and the
// intake benchmark's recording of random text against zlib inflating it.
// igzip, the scan's own inflater, is measured alone as the floor of a scan.
#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "context/clean.h"
#include "json/read.h"
#include "ratio_main.h"
#include "recording/scan.h"

namespace {

// An rrweb-like recording: a meta event, a full snapshot and many small
// incremental events, filled up to about `bytes`.
std::string recording(std::size_t bytes) {
  // The text opens an array with two complete events, and each later event brings its own leading
  // comma, so it is valid JSON wherever the filling loop stops.
  std::string out =
      R"([{"type":4,"data":{"href":"https://shop.example/cart","width":1280,"height":720},"timestamp":1700000000000},)";
  out += R"({"type":2,"data":{"node":{"type":0,"childNodes":[)";
  for (int i = 0; i < 200; ++i) {
    if (i) out += ',';
    // Node ids must not collide: the root has 1, the rows take 2 to 201 and their text nodes 1000
    // to 1199.
    out += R"({"type":2,"tagName":"div","attributes":{"class":"row item-)" + std::to_string(i) +
           R"("},"childNodes":[{"type":3,"textContent":"Item number )" + std::to_string(i) +
           R"(","id":)" + std::to_string(1000 + i) + R"(}],"id":)" + std::to_string(i + 2) + "}";
  }
  out += R"(],"id":1},"initialOffset":{"left":0,"top":0}},"timestamp":1700000000100})";
  long t = 1700000000200;
  // One event is well under 200 bytes, so stopping that far ahead keeps the text, closing bracket
  // included, below the requested size. A very small request still yields the two head events.
  while (out.size() + 200 < bytes) {
    // The coordinates come from the timestamp, so neighbouring events differ: the first is at x
    // 200, y 280, the next at 217, 297.
    out += R"(,{"type":3,"data":{"source":1,"positions":[{"x":)" + std::to_string(t % 1280) +
           R"(,"y":)" + std::to_string(t % 720) + R"(,"id":12,"timeOffset":-40}]},"timestamp":)" +
           std::to_string(t) + "}";
    t += 17;
  }
  out += "]";
  return out;
}

std::string gzip(const std::string& in) {
  z_stream z{};
  // 15 is the largest window, and adding 16 asks zlib for a gzip header and trailer instead of its
  // own.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the stream's settings, so it is taken after the init call. With that much
  // room a single deflate call with Z_FINISH can complete the stream, and the string is then cut
  // to the bytes written.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::size_t gunzipCount(const std::string& in) {
  z_stream z{};
  // Adding 32 makes zlib detect a gzip or zlib header by itself.
  inflateInit2(&z, 15 + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  // Every round overwrites the same buffer, because only the number of bytes matters. An output of
  // 150,000 bytes is counted as 65,536 + 65,536 + 18,928.
  char buf[65536];
  std::size_t total = 0;
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    // Z_OK means there is more to do. Both the end of the stream and an error leave the loop, so
    // after an error the count covers only what was unpacked until then.
    rc = inflate(&z, Z_NO_FLUSH);
    total += sizeof buf - z.avail_out;
  } while (rc == Z_OK);
  inflateEnd(&z);
  return total;
}

// The same with igzip, the scan's own inflater, for reference.
std::size_t igzipCount(const std::string& in) {
  // The state holds its decoding tables and history inside the struct, which makes it too big to
  // put on the stack lightly.
  auto z = std::make_unique<inflate_state>();
  isal_inflate_init(z.get());
  // Set after the init call, which resets this field. It makes igzip read the gzip header and
  // check the trailer.
  z->crc_flag = ISAL_GZIP;
  z->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.data()));
  z->avail_in = static_cast<std::uint32_t>(in.size());
  // A static buffer is shared by all calls, so this function must not run on two threads at once.
  static char buf[262144];
  std::size_t total = 0;
  while (z->block_state != ISAL_BLOCK_FINISH) {
    z->next_out = reinterpret_cast<std::uint8_t*>(buf);
    z->avail_out = sizeof buf;
    if (isal_inflate(z.get()) != ISAL_DECOMP_OK) break;
    total += sizeof buf - z->avail_out;
  }
  return total;
}

// What the intake benchmark sends: events whose text is random, packed at
// level 1 to about 2 MiB. Inflating it is mostly decoding literals.
const std::string& gzRandomText() {
  // Generated and packed once, on the first call; the benchmarks make that call before their timed
  // loop.
  static const std::string r = [] {
    std::string out =
        R"([{"type":4,"timestamp":1700000000000,"data":{"href":"https://shop.example/"}},)"
        R"({"type":2,"timestamp":1700000000001,"data":{"node":{"type":0,"childNodes":[],"id":1}}})";
    // A fixed seed gives the same text in every run, so results from different runs can be
    // compared.
    std::uint64_t x = 88172645463325252ULL;
    constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Counting starts at 2 because the two events above already use the timestamps ending in 0 and
    // 1.
    for (long t = 2; out.size() < 2800000; ++t) {
      out += R"(,{"type":3,"timestamp":)" + std::to_string(1700000000000 + t) +
             R"(,"data":{"source":0,"text":")";
      for (int i = 0; i < 512; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The alphabet has 64 characters, so the index stays within 0 to 63 and none of them needs
        // escaping in JSON. Each byte carries 6 random bits, so packing can save only about a
        // quarter: 2.8 million bytes become roughly 2.1 million.
        out += kDigits[x % 64];
      }
      out += "\"}}";
    }
    out += "]";
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string packed(deflateBound(&z, out.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(out.data());
    z.avail_in = static_cast<uInt>(out.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    return packed;
  }();
  return r;
}

const std::string& plain15() {
  // 15 << 20 is 15,728,640 bytes, built on the first call and kept for the rest of the process.
  static const std::string r = recording(15 << 20);
  return r;
}
const std::string& gz50() {
  // The size counts before packing: 49 << 20 is 51,380,224 bytes of JSON.
  static const std::string r = gzip(recording(49 << 20));
  return r;
}

void scanPlain(benchmark::State& state) {
  plain15();  // built before the clock runs
  for (auto _ : state) {
    auto r = tvn::checkReplay(plain15(), tvn::kReportReplayLimit);
    if (!r) state.SkipWithError("scan refused the recording");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain15().size()));
}
// The reference for scanPlain: the same bytes compressed at zlib's default level, with the output
// buffer's allocation inside the measured time.
void zlibDeflatePlain(benchmark::State& state) {
  plain15();
  for (auto _ : state) benchmark::DoNotOptimize(gzip(plain15()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain15().size()));
}
void scanGzip(benchmark::State& state) {
  // The first call generates and compresses the recording, which must not fall into the timed
  // loop.
  gz50();
  for (auto _ : state) {
    auto r = tvn::checkReplay(gz50(), tvn::kReportReplayLimit);
    if (!r) state.SkipWithError("scan refused the recording");
    benchmark::DoNotOptimize(r);
  }
}
void zlibInflateGzip(benchmark::State& state) {
  gz50();
  for (auto _ : state) benchmark::DoNotOptimize(gunzipCount(gz50()));
}

void igzipInflateGzip(benchmark::State& state) {
  gz50();
  for (auto _ : state) benchmark::DoNotOptimize(igzipCount(gz50()));
}

void scanGzipRandomText(benchmark::State& state) {
  gzRandomText();
  for (auto _ : state) {
    auto r = tvn::checkReplay(gzRandomText(), tvn::kReportReplayLimit);
    if (!r) state.SkipWithError("scan refused the recording");
    benchmark::DoNotOptimize(r);
  }
}
void zlibInflateRandomText(benchmark::State& state) {
  gzRandomText();
  for (auto _ : state) benchmark::DoNotOptimize(gunzipCount(gzRandomText()));
}
void igzipInflateRandomText(benchmark::State& state) {
  gzRandomText();
  for (auto _ : state) benchmark::DoNotOptimize(igzipCount(gzRandomText()));
}

const std::string& context1M() {
  // Two arrays of 2,000 entries each, console messages and network requests, so both kinds of
  // entry are cleaned in one pass.
  static const std::string c = [] {
    std::string s = R"({"sent_at":1700000000000,"console":[)";
    for (int i = 0; i < 2000; ++i) {
      if (i) s += ',';
      s += R"({"t":)" + std::to_string(1700000000000 + i) + R"(,"level":"log","msg":"message )" +
           std::string(200, 'x') + "\"}";
    }
    s += R"(],"network":[)";
    for (int i = 0; i < 2000; ++i) {
      if (i) s += ',';
      s += R"({"t":)" + std::to_string(1700000000000 + i) +
           R"(,"method":"GET","url":"https://api.example/items/)" + std::to_string(i) +
           R"(?q=abc","status":200,"duration":12})";
    }
    s += "]}";
    return s;
  }();
  return c;
}
// Parsing is inside the loop, so every iteration cleans a freshly parsed value and the time covers
// both steps. Read the ratio to parseContext1M accordingly: 1.50 means that cleaning costs half as
// much as parsing.
void cleanContext1M(benchmark::State& state) {
  context1M();
  for (auto _ : state) {
    auto v = tvn::json::parseFirst(context1M());
    benchmark::DoNotOptimize(tvn::cleanContext(*v, true, true));
  }
}
void parseContext1M(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tvn::json::parseFirst(context1M()));
}

// The function name becomes the benchmark name that main refers to. Both sides of a ratio need the
// same unit, since the reporter divides the times as they are reported.
BENCHMARK(scanPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibDeflatePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(scanGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibInflateGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(igzipInflateGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(scanGzipRandomText)->Unit(benchmark::kMillisecond);
BENCHMARK(zlibInflateRandomText)->Unit(benchmark::kMillisecond);
BENCHMARK(igzipInflateRandomText)->Unit(benchmark::kMillisecond);
BENCHMARK(cleanContext1M)->Unit(benchmark::kMillisecond);
BENCHMARK(parseContext1M)->Unit(benchmark::kMillisecond);

}  // namespace

// Each row is a label, the measured benchmark and its reference. The names must equal the
// registered ones exactly: a name without a recorded time reads as 0, and its line is then left
// out.
int main(int argc, char** argv) {
  return tvn::bench::runWithRatios(
      argc, argv,
      {{"scan of a 15 MiB plain recording / zlib compressing it", "scanPlain", "zlibDeflatePlain"},
       {"scan of a 50 MiB gzip recording / zlib inflating it", "scanGzip", "zlibInflateGzip"},
       {"scan of a 2 MiB gzip recording of random text / zlib inflating it", "scanGzipRandomText",
        "zlibInflateRandomText"},
       {"scan of a 50 MiB gzip recording / igzip inflating it", "scanGzip", "igzipInflateGzip"},
       {"scan of a 2 MiB gzip recording of random text / igzip inflating it", "scanGzipRandomText",
        "igzipInflateRandomText"},
       {"cleaning a 1 MiB context / parsing it", "cleanContext1M", "parseContext1M"}});
}
