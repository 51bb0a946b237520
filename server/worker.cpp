// Worker thread body.
#include "server/worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/event_loop.h"
#include "app/worker_app.h"
#include "app/ws_module.h"
#include "edge/serve.h"
#include "ops/settings.h"
#include "ops/stop.h"
#include "pipeline/router.h"

namespace tessaran {

std::expected<int, std::string> set_nonblocking_listener(int fd) {
  int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return std::unexpected(std::string(std::strerror(errno)));
  int flags = ::fcntl(d, F_GETFL);
  if (flags < 0 || ::fcntl(d, F_SETFL, flags | O_NONBLOCK) != 0) {
    std::string e = std::strerror(errno);
    ::close(d);
    return std::unexpected(e);
  }
  return d;
}

std::expected<void, std::string> worker_thread_main(WorkerStart start) {
  if (start.start_report) {
    std::optional<std::string> outcome = ensure_app_started();
    start.start_report->set_value(outcome);
    start.start_report.reset();
    if (outcome) {
      ::close(start.listen_fd);
      return {};
    }
  }
  const StopSender* sender = stop_signal_cell.get();
  if (!sender) {
    ::close(start.listen_fd);
    return std::unexpected(std::string("serve() was not called"));
  }
  DriverSettings ds;
  ds.accept_share = true;  // the main listener's workers share its backlog
  if (const ServeSettings* s = serve_settings_cell.get(); s && s->header_timeout)
    ds.header_timeout = s->header_timeout->to_chrono();
  if (const auto* b = body_timeout_cell.get(); b && *b) ds.stall_timeout = (*b)->to_chrono();
  ds.limiter = std::move(start.limiter);
  ds.tls = std::move(start.tls);
  ds.before_stop = [] { restart_notice(); };
  EdgeWorker worker(start.listen_fd, ds, build_router(std::move(start.sign_in)));
  // Declared after the worker, so it unsubscribes before the worker goes.
  auto stop = sender->subscribe();
  stop->on_stop([&worker] { worker.stop(); });
  std::string err = worker.run();
  // Every connection of this worker has ended; what still waited on its
  // loop (a WebSocket handler that outlived its connection) goes with it.
  event_loop_reset();
  ws_worker_reset();
  if (!err.empty()) return std::unexpected(err);
  run_shutdown_hook();
  drop_worker_app();
  return {};
}

}  // namespace tessaran
