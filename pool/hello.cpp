// read_hello: nlohmann's exceptions stop here.
#include "pool/hello.h"

#include "pool/process.h"

namespace tessaran {

std::expected<WorkerHello, std::string> read_hello(std::string_view payload) {
  WorkerHello h;
  try {
    h.doc = nlohmann::json::parse(payload);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!h.doc.is_object()) return h;
  auto t = h.doc.find("token");
  h.token_ok = t != h.doc.end() && t->is_string() && token_matches(t->get_ref<const std::string&>());
  auto e = h.doc.find("error");
  if (e != h.doc.end() && e->is_string()) h.error = e->get<std::string>();
  return h;
}

}  // namespace tessaran
