// Reading a worker's Hello payload: the JSON object, whether it carries
// this run's token, and the load error it may report.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessaran {

struct WorkerHello {
  nlohmann::json doc;
  bool token_ok = false;
  std::optional<std::string> error;
};

// The error is the JSON reader's text; a payload that is JSON but no
// object reads as a hello without the token.
[[nodiscard]] std::expected<WorkerHello, std::string> read_hello(std::string_view payload);

}  // namespace tessaran
