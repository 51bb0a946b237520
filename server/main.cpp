// tessaran-server's entry: the command line and environment into a
// ServerConfig, then serve. Binds nothing, loads nothing, starts no thread.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "server/config.h"
#include "server/serve.h"

namespace {

[[noreturn]] void exit_with_usage_error(const std::string& message) {
  std::string line = "tessaran-server: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // A peer or pipe that goes away mid-write is an error value on that
  // write, never the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cl = tessaran::read_server_config(args, tessaran::process_environment(),
                                         std::thread::hardware_concurrency());
  if (!cl) exit_with_usage_error(cl.error());
  if (cl->help) {
    std::string text(tessaran::usage_text());
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  // The config lives until the process ends: threads serve started may
  // still read it while static destructors run.
  static const tessaran::ServerConfig config = std::move(cl->config);
  if (auto r = tessaran::serve(config); !r) exit_with_usage_error(r.error());
  return 0;
}
