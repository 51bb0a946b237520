// Header list helpers and status texts shared by both protocol drivers.
#include "edge/http.h"

#include "edge/fd_budget.h"

#include <unistd.h>

#include <algorithm>

namespace tessaran {

const std::string* find_header(const Headers& h, std::string_view name) {
  for (const auto& e : h)
    if (e.name == name) return &e.value;
  return nullptr;
}

void remove_header(Headers& h, std::string_view name) {
  std::erase_if(h, [&](const Header& e) { return e.name == name; });
}

void set_header(Headers& h, std::string_view name, std::string value) {
  remove_header(h, name);
  h.push_back({std::string(name), std::move(value)});
}

std::string_view HttpRequest::path() const {
  std::string_view t = target;
  auto q = t.find('?');
  if (q != std::string_view::npos) t = t.substr(0, q);
  return t.empty() ? std::string_view("/") : t;
}

Abandon BodyReader::finish(End how, Reply reply) {
  return answer(how, [layers = std::move(then), reply = std::move(reply)](HttpResponse&& r) {
    for (auto& f : layers) f(r);
    reply(std::move(r));
  });
}

std::shared_ptr<FileBody> FileBody::adopt(int fd) {
  if (!fd_budget_take_file()) return nullptr;
  auto b = std::make_shared<FileBody>();
  b->fd = fd;
  b->counted = true;
  return b;
}

std::shared_ptr<FileBody> FileBody::range_of(std::shared_ptr<const FileBody> open, std::uint64_t offset,
                                             std::uint64_t length) {
  auto b = std::make_shared<FileBody>();
  b->fd = open->fd;
  b->offset = offset;
  b->length = length;
  b->bytes = open->bytes;
  b->shares = std::move(open);
  return b;
}

FileBody::~FileBody() {
  if (fd >= 0 && !shares) ::close(fd);
  if (counted) fd_budget_give();
}

std::string_view reason_phrase(unsigned status) {
  // Every status of the IANA registry (RFC 9110 and its neighbours): an app
  // may answer any of them, and each goes out with its phrase.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

AsyncService async_service(Service s) {
  return [s = std::move(s)](HttpRequest& req, Reply reply) -> Abandon {
    reply(s(req));
    return {};
  };
}

}  // namespace tessaran
