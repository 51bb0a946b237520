// libFuzzer target for the HTTP/1 request reader: the head parser as the
// driver configures it, then our rules over what it gives (framing, Host,
// the request-line refusal, a later 1.x version, absolute-form targets and
// the text test of a path). Any bytes are read to a head or a refusal without
// a crash or an out-of-bounds read, and a decided outcome is the same whether
// the bytes come whole or split (the first byte picks the split). Built only
// with -DTESSARAN_FUZZ=ON.
#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "edge/h1_rules.h"
#include "edge/target.h"

namespace {

namespace http = boost::beast::http;

struct Outcome {
  bool head = false;
  unsigned status = 0;  // a refusal, 0 for none
  std::string target;
  bool operator==(const Outcome&) const = default;
};

Outcome read(std::string_view bytes, std::size_t split) {
  http::request_parser<http::string_body> p;
  p.header_limit(16 * 1024);
  p.body_limit(65536);
  boost::beast::error_code ec;
  std::string_view pending;
  std::string buf;
  for (std::string_view piece : {bytes.substr(0, split), bytes.substr(split)}) {
    buf.append(piece);
    pending = buf;
    while (!pending.empty() && !p.is_header_done()) {
      std::size_t n = p.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      pending.remove_prefix(n);  // need_more may come with a line taken
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) break;
    }
    buf = std::string(pending);
    if (ec || p.is_header_done()) break;
  }
  Outcome o;
  if (ec) {
    std::string_view got(bytes);
    o.status = ec == http::error::header_limit ? (p.get().target().empty() ? 414 : 431)
               : ec == http::error::bad_version ? tessaran::request_line_refusal(got)
                                                : 400;
    if (o.status != 400 && o.status != 414 && o.status != 431 && o.status != 505) std::abort();
    std::size_t at = tessaran::later_minor_version_at(got);
    if (at != std::string_view::npos && (at >= got.size() || got[at] < '2' || got[at] > '9')) std::abort();
    if (tessaran::leading_empty_lines(got) > got.size()) std::abort();
    return o;
  }
  if (!p.is_header_done()) return o;
  o.head = true;
  const auto& msg = p.get();
  tessaran::H1Head head;
  head.version = msg.version();
  for (const auto& f : msg) {
    if (f.name() == http::field::transfer_encoding) head.transfer.push_back(f.value());
    if (f.name() == http::field::content_length) head.length.push_back(f.value());
    if (f.name() == http::field::host) head.host.push_back(f.value());
  }
  tessaran::HeadVerdict v = tessaran::check_head(head);
  o.status = v.refuse;
  std::string_view target = msg.target();
  o.target = std::string(target);
  tessaran::TargetForm form = tessaran::read_target_form(target);
  if (form.absolute && !form.bad && (form.origin.empty() || form.origin.front() != '/')) std::abort();
  if (!form.absolute && (form.bad || !form.origin.empty())) std::abort();
  bool text = tessaran::target_is_text(form.absolute && !form.bad ? std::string_view(form.origin) : target);
  if (text) o.target += "|text";
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t split = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  Outcome whole = read(bytes, bytes.size());
  Outcome parts = read(bytes, split);
  // The parser may see a bad start line before the head is whole, so only
  // two decided outcomes must agree.
  auto decided = [](const Outcome& o) { return o.head || o.status != 0; };
  if (decided(whole) && decided(parts) && !(whole == parts)) std::abort();
  return 0;
}
