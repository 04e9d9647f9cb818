/*
 * Runs smtp_peer.py as a child process and talks to it through pipes and files. The child reports
 * its port in one line on standard output, then leaves received mails and commands in a fresh
 * directory, which the accessors read. The parent holds the child's standard input open, and
 * closing it is the signal to end. Each SmtpPeer owns its child and its directory, while the
 * certificate directory is shared by the whole process.
 */
#include "support/smtp_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tvn::testing {
namespace {

namespace fs = std::filesystem;

// Found next to this source file through __FILE__, so the source tree must still be there when the
// tests run.
const fs::path kScript = fs::path(__FILE__).parent_path() / "smtp_peer.py";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path freshDir(const std::string& tag) {
  // The process id and this counter keep names apart; remove_all clears what an earlier process
  // with the same id may have left.
  static int n = 0;
  fs::path d = fs::temp_directory_path() /
               ("tvn-smtp-" + std::to_string(::getpid()) + "-" + tag + "-" + std::to_string(++n));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

fs::path caDir() {
  static std::once_flag once;
  static fs::path dir;
  // If the command fails, the exception leaves the flag unset, so the next caller tries again.
  std::call_once(once, [] {
    dir = freshDir("ca");
    const std::string cmd = "/usr/bin/python3 " + kScript.string() + " ca " + dir.string();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("smtp_peer.py ca failed");
  });
  return dir;
}

}  // namespace

std::string SmtpPeer::caPEM() { return slurp(caDir() / "ca.pem"); }

SmtpPeer SmtpPeer::real(const std::string& mode, const std::string& user,
                        const std::string& password, int port) {
  SmtpPeer p;
  p.out_ = freshDir(mode);
  // With a port of the caller's choosing, failing to start is allowed and shows as started() being
  // false; with port 0 it throws.
  p.start({"real", p.out_.string(), mode, caDir().string(), user, password, std::to_string(port)},
          port != 0);
  return p;
}

SmtpPeer SmtpPeer::scripted(const std::string& script) {
  SmtpPeer p;
  p.out_ = freshDir(script);
  p.start({"scripted", p.out_.string(), script});
  return p;
}

void SmtpPeer::start(const std::vector<std::string>& args, bool allowFailure) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<std::string> all{"/usr/bin/python3", kScript.string()};
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of all, so that vector must not change or go away before execv.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdinFd_ = in[1];
  // Blocks until the child prints a full line or closes its output by exiting. "PORT 2525" gives
  // port 2525.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (!line.starts_with("PORT ") && allowFailure) return;
  if (!line.starts_with("PORT ")) throw std::runtime_error("smtp peer did not start: " + line);
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

SmtpPeer::SmtpPeer(SmtpPeer&& o) noexcept
    : out_(std::move(o.out_)), pid_(o.pid_), stdinFd_(o.stdinFd_), port_(o.port_) {
  // The source must give up the process and the descriptor, or its destructor would close the
  // input and stop the child that the new object now owns.
  o.pid_ = -1;
  o.stdinFd_ = -1;
}

SmtpPeer::~SmtpPeer() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  if (pid_ > 0) {
    // It ends when its input closes; a hung one is stopped after a while.
    for (int i = 0; i < 100; ++i) {
      // WNOHANG returns at once while the child still runs, so 100 rounds of 20 ms allow it about
      // two seconds before SIGKILL.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::error_code ignored;
  if (!out_.empty()) fs::remove_all(out_, ignored);
}

// Rereads the numbered files from 1 up to the first gap until count mails are there. With count 0
// it returns after one pass; after ten seconds it returns what it has, so callers must check the
// size.
std::vector<ReceivedMail> SmtpPeer::mails(std::size_t count) const {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<ReceivedMail> got;
  for (;;) {
    got.clear();
    for (int n = 1; fs::exists(out_ / (std::to_string(n) + ".json")); ++n) {
      // The .json file is the sign that a mail is there, so it and the matching .eml must be
      // complete once it appears.
      auto rec = boost::json::parse(slurp(out_ / (std::to_string(n) + ".json"))).as_object();
      ReceivedMail m;
      m.data = slurp(out_ / (std::to_string(n) + ".eml"));
      // A value that is not a string, such as null, leaves the field empty.
      if (rec["from"].is_string()) m.from = rec["from"].as_string().c_str();
      for (auto& t : rec["to"].as_array()) m.to.emplace_back(t.as_string().c_str());
      if (rec["login"].is_string()) m.login = rec["login"].as_string().c_str();
      m.tls = rec["tls"].as_bool();
      got.push_back(std::move(m));
    }
    if (got.size() >= count || std::chrono::steady_clock::now() > giveUp) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string SmtpPeer::commands() const { return slurp(out_ / "commands.txt"); }

}  // namespace tvn::testing
