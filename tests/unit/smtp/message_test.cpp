/*
 * Checks the text of outgoing mail, from single encoders up to a complete message. buildMail joins
 * sender, message and stamp into headers and a quoted-printable body; because the stamp supplies
 * time, zone offset and id, its output can be compared byte for byte. The encoders are tested by
 * decoding their output again with small helpers and by checking line limits. Address parsing,
 * which decides what may be used as a recipient or sender, is covered at the end.
 */
#include "smtp/message.h"

#include <gtest/gtest.h>

#include <string>

#include "smtp/address.h"

namespace tvn::smtp {
namespace {

constexpr std::int64_t kAt = 1794315785;  // 2026-11-10 13:03:05 UTC

// Decodes quoted-printable, so tests can check the round trip.
std::string decodeQP(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Three cases: a plain character is copied, "=" before CRLF is a soft break and vanishes, and
    // "=" before two hex digits becomes one byte. The input must be well formed, as std::stoi
    // throws when no digit follows.
    if (s[i] != '=') {
      out += s[i];
    } else if (s.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

// Splits at CRLF only, so a lone CR or LF stays inside its line where a test can find it. Text
// that ends in CRLF yields a final empty entry.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = s.find("\r\n", start)) != std::string::npos; start = end + 2)
    out.push_back(s.substr(start, end - start));
  out.push_back(s.substr(start));
  return out;
}

TEST(MailFormat, GoldenMessage) {
  const Message m{.to = "tester@example.org",
                  .subject = "Grüße",
                  .body = "Hello,\n\nline one\r\n-- \nhttps://x.example/u/r_1\n",
                  .unsubscribe = "https://x.example/u/r_1"};
  // The offset is in seconds: 3600 turns 13:03:05 UTC into 14:03:05 +0100. The id is joined with
  // the sender's domain to form the Message-ID.
  const std::string got =
      buildMail("Talvenor <mail@example.com>", m, Stamp{kAt, 3600, "000102030405060708090a0b"});
  EXPECT_EQ(got,
            "From: Talvenor <mail@example.com>\r\n"
            "To: tester@example.org\r\n"
            "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
            "Date: Tue, 10 Nov 2026 14:03:05 +0100\r\n"
            "Message-ID: <000102030405060708090a0b@example.com>\r\n"
            "Auto-Submitted: auto-generated\r\n"
            "List-Unsubscribe: <https://x.example/u/r_1>\r\n"
            "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "Hello,\r\n\r\nline one\r\n--=20\r\nhttps://x.example/u/r_1\r\n");
}

TEST(MailFormat, WithoutLinkNoUnsubscribeHeadersAndPlainSubjectUnchanged) {
  const std::string got = buildMail(
      "mail@example.com",
      Message{.to = "a@b.example", .subject = "Plain\tsubject", .body = "", .unsubscribe = ""},
      Stamp{kAt, -5 * 3600 - 1800, "ffffffffffffffffffffffff"});
  EXPECT_EQ(got.find("List-Unsubscribe"), std::string::npos);
  EXPECT_NE(got.find("\r\nSubject: Plain\tsubject\r\n"), std::string::npos);
  EXPECT_NE(got.find("\r\nDate: Tue, 10 Nov 2026 07:33:05 -0530\r\n"), std::string::npos) << got;
}

TEST(MailFormat, HeaderValuesNeverCarryLineBreaksOrNul) {
  const Message m{.to = "a@b.example",
                  .subject = std::string("a\r\nBcc: x@evil.example\0z", 24),
                  .body = "b",
                  .unsubscribe = "https://x.example/u\nBcc: y@evil.example"};
  const std::string got = buildMail("Team <m@example.com>\r\nBcc: z@evil.example", m,
                                    Stamp{kAt, 0, "000000000000000000000000"});
  const std::string head = got.substr(0, got.find("\r\n\r\n"));
  for (const std::string& line : lines(head)) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(line.starts_with("Bcc"));
    EXPECT_EQ(line.find('\0'), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
  // The line break turned into one blank, so the injected text stays inside the value of the same
  // header.
  EXPECT_NE(head.find("List-Unsubscribe: <https://x.example/u Bcc: y@evil.example>"),
            std::string::npos);
}

TEST(MailFormat, LongUtf8SubjectFoldsIntoWordsOfAtMost75) {
  std::string subject;
  // Each round adds 2 + 3 bytes, which take 15 characters once escaped; 40 rounds make 600, far
  // more than one word holds.
  for (int i = 0; i < 40; ++i) subject += "ä€";
  const std::string v = encodeText(subject, 7);
  std::string joined = "Subject: " + v;
  std::string decoded;
  for (const std::string& line : lines(joined)) {
    SCOPED_TRACE(line);
    EXPECT_LE(line.size(), 78u);
    const auto open = line.find("=?utf-8?q?");
    ASSERT_NE(open, std::string::npos);
    const std::string word = line.substr(open);
    EXPECT_LE(word.size(), 75u);
    ASSERT_TRUE(word.ends_with("?="));
    // 10 is the length of "=?utf-8?q?", and 12 also counts the closing "?=".
    decoded += decodeQP(word.substr(10, word.size() - 12));  // no "_" here: no spaces
  }
  EXPECT_EQ(decoded, subject);  // no character split across words
}

TEST(MailFormat, QuotedPrintableLines) {
  struct Case {
    const char* name;
    std::string in;
  };
  // The inputs sit on the edges of the encoder. After 74 letters the escapes of "é" no longer fit
  // on the line, and an escape cut in two by a soft break would not decode to the same bytes.
  const Case cases[] = {
      {"exactly 76", std::string(76, 'a')},
      {"77 breaks", std::string(77, 'a')},
      {"long with escapes", std::string(74, 'a') + "é=ü " + std::string(200, 'x')},
      {"trailing tab and space", "x\t\r\ny \r\n \r\n"},
      {"lone CR and NUL", std::string("a\rb\0c", 5)},
      {"dots", ".\r\n..x\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string qp = quotedPrintable(c.in);
    EXPECT_EQ(decodeQP(qp), c.in);
    for (const std::string& line : lines(qp)) {
      EXPECT_LE(line.size(), 76u) << line;
      if (!line.empty()) {
        EXPECT_TRUE(line.back() != ' ' && line.back() != '\t') << line;
      }
      for (char ch : line) EXPECT_TRUE(ch >= 32 && ch < 127) << line;
    }
  }
  EXPECT_EQ(quotedPrintable(std::string(76, 'a')), std::string(76, 'a'));
  // A soft break needs a column for its "=", so only 75 letters fit before it and the other two
  // move to the next line. Exactly 76 letters need no break.
  EXPECT_EQ(quotedPrintable(std::string(77, 'a')), std::string(75, 'a') + "=\r\naa");
  EXPECT_EQ(quotedPrintable("-- \r\nGrüße"), "--=20\r\nGr=C3=BC=C3=9Fe");
}

TEST(MailFormat, MixedLineEndsBecomeCrLf) {
  // An existing CRLF counts as one line end and is not doubled, while "\n\r\n" is two.
  EXPECT_EQ(normalizeLines("a\nb\r\nc\n\r\n"), "a\r\nb\r\nc\r\n\r\n");
}

TEST(MailFormat, SenderDomainAndNonAsciiDisplayName) {
  EXPECT_EQ(senderDomain("Team <team@mail.example>"), "mail.example");
  EXPECT_EQ(senderDomain("team@mail.example"), "mail.example");
  // Without an "@" there is no domain to take, so a fixed word is returned.
  EXPECT_EQ(senderDomain("nobody"), "talvenor");
  // Only the display name is encoded; the address in brackets must stay readable for mail servers.
  EXPECT_EQ(encodeAddress("Jörg <j@example.com>", 4), "=?utf-8?q?J=C3=B6rg?= <j@example.com>");
  EXPECT_EQ(encodeAddress("Team <t@example.com>", 4), "Team <t@example.com>");
}

TEST(Address, Parse) {
  struct Case {
    const char* in;
    bool ok;
    const char* addr;
    const char* name;
  };
  // Exactly one address is accepted, with or without a name. Surrounding blanks and the quotes of
  // a name are removed, but a list, an unclosed bracket or a line break makes the whole text
  // invalid.
  const Case cases[] = {
      {"a@b.example", true, "a@b.example", ""},
      {"  Team Name <team@b.example> ", true, "team@b.example", "Team Name"},
      {"\"Doe, Jane\" <j@b.example>", true, "j@b.example", "Doe, Jane"},
      {"<j@b.example>", true, "j@b.example", ""},
      {"a@[127.0.0.1]", true, "a@[127.0.0.1]", ""},
      {"", false, "", ""},
      {"plain", false, "", ""},
      {"a@b.example, c@d.example", false, "", ""},
      {"a..b@c.example", false, "", ""},
      {"Name <a@b.example", false, "", ""},
      {"a@b.example\r\nBcc: x@y.example", false, "", ""},
      {"Na\nme <a@b.example>", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto a = parseAddress(c.in);
    ASSERT_EQ(a.has_value(), c.ok);
    if (!a) continue;
    EXPECT_EQ(a->addr, c.addr);
    EXPECT_EQ(a->name, c.name);
  }
  // Tested apart from the table, whose const char* would end at the NUL; 12 is the 11 characters
  // plus that NUL.
  EXPECT_FALSE(parseAddress(std::string("a@b.example\0", 12)).has_value());
}

}  // namespace
}  // namespace tvn::smtp
