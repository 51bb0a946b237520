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

extern char** environ;

namespace {

[[noreturn]] void exit_with_usage_error(const std::string& message) {
  std::string line = "tessaran-server: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(2);
}

tessaran::Environment read_environment() {
  tessaran::Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  // A peer or pipe that goes away mid-write is an error value on that
  // write, never the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cl = tessaran::read_server_config(args, read_environment(),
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
