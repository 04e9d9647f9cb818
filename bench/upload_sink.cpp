// The reference for the report-intake benchmark: our HTTP layer with a
// handler that reads each request body to its end, discards it and answers
// 201 with a small JSON body. What the intake adds on top is the difference.
//   upload_sink [port]   prints "listening on <addr>"
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "http/body_reader.h"
#include "http/request.h"
#include "http/response.h"
#include "http/server.h"

int main(int argc, char** argv) {
  const std::string port = argc > 1 ? argv[1] : "0";
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  tvn::http::Server server([](tvn::http::Response& w, const tvn::http::Request& r) {
    char buf[65536];
    for (;;) {
      auto n = r.body->read(buf, sizeof buf);
      if (!n) {
        w.writeHeader(400);
        return;
      }
      if (*n == 0) break;
    }
    w.header().set("Content-Type", "application/json");
    w.writeHeader(201);
    w.write("{\"id\":\"r_sink\"}");
  });
  auto bound = server.listen("127.0.0.1:" + port);
  if (!bound) {
    std::fprintf(stderr, "listen: %s\n", bound.error().c_str());
    return 1;
  }
  std::printf("listening on %s\n", bound->c_str());
  std::fflush(stdout);

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    server.shutdown(std::chrono::seconds(2));
  });
  auto served = server.serve();
  stopper.join();
  return served ? 0 : 1;
}
