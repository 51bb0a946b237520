// Flood meters and the hand-made GOAWAY frame.
#include "edge/h2_limits.h"

#include <algorithm>

namespace tessaran {

bool FloodMeter::add(Clock::time_point now) {
  if (last_ != Clock::time_point{}) {
    double secs = std::chrono::duration<double>(now - last_).count();
    level_ = std::max(0.0, level_ - secs * rate_);
  }
  last_ = now;
  level_ += 1;
  return level_ > burst_;
}

std::string goaway_frame(std::int32_t last_stream_id, std::uint32_t error_code) {
  std::string f(17, '\0');
  f[2] = 8;     // length
  f[3] = 0x7;   // type GOAWAY, no flags, stream 0
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  };
  put32(9, static_cast<std::uint32_t>(last_stream_id) & 0x7fffffffu);
  put32(13, error_code);
  return f;
}

}  // namespace tessaran
