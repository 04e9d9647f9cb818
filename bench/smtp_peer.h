#pragma once
// The loopback SMTP peer of the mail benchmarks: the aiosmtpd server of
// tests/support/smtp_peer.py in plain mode, started as a child process that
// runs until its standard input closes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tvn::bench {

struct SmtpPeer {
  pid_t pid = -1;
  int in = -1;
  int port = 0;
};

// Every received message lands in out as <n>.eml.
inline SmtpPeer startSmtpPeer(const std::filesystem::path& out) {
  const std::filesystem::path script = std::filesystem::path(__FILE__).parent_path().parent_path() /
                                       "tests" / "support" / "smtp_peer.py";
  int inPipe[2], outPipe[2];
  if (::pipe(inPipe) != 0 || ::pipe(outPipe) != 0) std::exit(1);
  SmtpPeer p;
  p.pid = ::fork();
  if (p.pid == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::execl("/usr/bin/python3", "python3", script.c_str(), "real", out.c_str(), "plain", "-", "u",
            "p", nullptr);
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  p.in = inPipe[1];
  std::string line;
  char c;
  while (::read(outPipe[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(outPipe[0]);
  if (!line.starts_with("PORT ")) {
    std::fprintf(stderr, "peer did not start: %s\n", line.c_str());
    std::exit(1);
  }
  p.port = std::stoi(line.substr(5));
  return p;
}

inline void stopSmtpPeer(SmtpPeer& p) {
  ::close(p.in);
  ::waitpid(p.pid, nullptr, 0);
}

}  // namespace tvn::bench
