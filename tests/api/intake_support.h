#pragma once
// Shared pieces of the public endpoint tests: a project to talk to, the
// multipart form the widget sends, and what a request left on disk.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "store/projects/project.h"
#include "support/live_app.h"
#include "unit/store_fixture.h"

namespace tvn::test {

inline const std::string kSiteOrigin = "https://shop.example";
inline const std::string kBoundary = "----tvnBoundary7MA4YWxk";

// A source map of app.js (from src/a.ts) and a tester key, for the error and
// tester tests.
inline constexpr std::string_view kMap =
    R"({"version":3,"file":"app.js","sources":["src/a.ts"],"names":["load","boot"],)"
    R"("mappings":"AAAAA,KAACC;AACA","sourcesContent":["one\ntwo\nthree"]})";
inline const std::string kKey(40, 'k');

struct FormPart {
  std::string name;
  std::string data;
  std::string fileName = "";  // "" for a plain field
};

inline std::string multipartBody(const std::vector<FormPart>& parts,
                                 const std::string& boundary = kBoundary) {
  std::string out;
  for (const FormPart& p : parts) {
    out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.fileName.empty())
      out += "; filename=\"" + p.fileName + "\"\r\nContent-Type: application/octet-stream";
    out += "\r\n\r\n" + p.data + "\r\n";
  }
  return out + "--" + boundary + "--\r\n";
}

inline std::string formType(const std::string& boundary = kBoundary) {
  return "Content-Type: multipart/form-data; boundary=" + boundary;
}

// A project in the store; adjust may change it before it is created.
inline Project makeProject(Store& s, std::function<void(Project&)> adjust = nullptr) {
  Project p = newProject();
  p.name = "Shop " + std::to_string(std::rand());
  p.origins = {kSiteOrigin};
  if (adjust) adjust(p);
  auto made = s.CreateProject(p);
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
  return p;
}

inline std::string reportsPath(const std::string& key, const std::string& what = "reports") {
  return "/api/v1/public/projects/" + key + "/" + what;
}

inline std::string errorCode(const RawResponse& res) {
  boost::system::error_code ec;
  auto v = boost::json::parse(res.body, ec);
  if (ec || !v.is_object() || !v.as_object().contains("code")) return "";
  return std::string(v.at("code").as_string());
}

inline int reportRows(Store& s) {
  return std::stoi(testing::scalar(s, "SELECT count(*) FROM reports"));
}

// Directories under files/reports.
inline int reportDirs(const std::filesystem::path& dataDir) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator(dataDir / "files/reports", ec);
       !ec && it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

// A tiny recording: a meta event and a full snapshot.
inline std::string tinyReplay() {
  return R"([{"type":4,"timestamp":1700000000000,"data":{"href":"https://shop.example/"}},)"
         R"({"type":2,"timestamp":1700000000500,"data":{"node":{"type":0,"childNodes":[]}}}])";
}

// A recording of about `size` bytes that compresses little: the tiny one with
// a long string of letters in a third event.
inline std::string bigReplay(std::size_t size) {
  std::string text;
  std::uint32_t x = 12345;
  while (text.size() < size) {
    x = x * 1103515245u + 12345u;
    text.push_back(static_cast<char>('a' + (x >> 16) % 26));
  }
  std::string r = tinyReplay();
  r.pop_back();
  return r + R"(,{"type":3,"timestamp":1700000000200,"data":{"text":")" + text + R"("}}])";
}

inline std::string pngBytes(std::size_t size = 64) {
  std::string png = "\x89PNG\r\n\x1a\n";
  png.resize(size, 'p');
  return png;
}

}  // namespace tvn::test
