// What one HTTP/2 connection may cost: the flood meters that decide when a
// client is cut off with GOAWAY ENHANCE_YOUR_CALM, the cap on the files one
// connection may hold open at once, and the GOAWAY frame that ends a
// connection on a protocol error or flood.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tessaran {

// A leaky bucket: each event adds one and the level drains at `per_second`;
// a level above `burst` is a flood. Time is given by the caller.
class FloodMeter {
 public:
  using Clock = std::chrono::steady_clock;
  FloodMeter(double burst, double per_second) : burst_(burst), rate_(per_second) {}
  // Counts one event; true when that makes it a flood.
  [[nodiscard]] bool add(Clock::time_point now);
  [[nodiscard]] double level() const { return level_; }

 private:
  double burst_, rate_;
  double level_ = 0;
  Clock::time_point last_{};
};

// Streams the client resets before their answer is complete, streams it
// opens past the advertised limit, and heads refused as too large. A browser
// cancels a few; the rapid-reset and refused-stream floods make thousands.
inline constexpr double kResetBurst = 128;
inline constexpr double kResetPerSecond = 16;
// Frames owed to the peer (refusals, resets, acknowledgements) that one
// connection may queue; a peer that makes more without reading them is cut
// off. The driver stops reading well before, at kReadPauseFrames, while a
// write is pending.
inline constexpr std::size_t kMaxQueuedFrames = 4096;
inline constexpr std::size_t kReadPauseFrames = 512;
// SETTINGS and PING frames (not acknowledgements) from the client.
inline constexpr double kControlBurst = 64;
inline constexpr double kControlPerSecond = 8;
// Files one connection holds open for answers in flight; further answers
// wait until one ends.
inline constexpr std::size_t kFilesPerConnection = 32;

// The bytes of a GOAWAY frame (no debug data).
[[nodiscard]] std::string goaway_frame(std::int32_t last_stream_id, std::uint32_t error_code);

}  // namespace tessaran
