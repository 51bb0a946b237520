// build_request and its text helpers. The dict's keys go in in the fixed
// order apps may rely on; optional keys are absent, never None.
#include "app/request.h"

#include <cassert>
#include <cctype>

#include "app/host_glue.h"
#include "app/worker_app.h"
#include "lib/builtins/codec.h"
#include "ops/log.h"
#include "vm/engine.h"
#include "vm/text.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

thread_local std::int64_t request_keys = 0;

// The pipeline has refused or converted whatever is not UTF-8 before the
// texts get here; scanning them again costs every request, so only the
// debug build does.
#ifdef TESSARAN_CHECK_TEXT
#define CHECK_TEXT(cond) assert(cond)
#else
#define CHECK_TEXT(cond) ((void)0)
#endif

// A str made from request bytes; a str that was not UTF-8 would break the
// runtime's own invariant.
Value outside_text(Vm& vm, std::string_view bytes) {
  CHECK_TEXT(is_valid_utf8(bytes) && "request text must be UTF-8");
  return vm.new_str(bytes);
}

Value bytes_value(Vm& vm, std::string_view b) {
  return host_alloc(vm, HeapObject::make_bytes(std::vector<std::uint8_t>(b.begin(), b.end())));
}

Value upload_dict(Vm& vm, const Upload& u) {
  Value d = vm.new_dict_value();
  TempRoots roots(vm.temp_roots);
  roots.push(d);
  vm.dict_set_text(d, "filename", vm.new_str(u.filename));
  vm.dict_set_text(d, "content_type", vm.new_str(u.content_type));
  vm.dict_set_text(d, "size", vm.new_int(static_cast<std::int64_t>(u.size)));
  vm.dict_set_text(d, "id", vm.new_int(static_cast<std::int64_t>(u.id)));
  vm.dict_set_text(d, "safe_name", vm.new_str(safe_file_name(u.filename)));
  return d;
}

// Adds `item` under `key`: a value, then [first, item], then a longer list.
void add_multi(Vm& vm, Value dict, std::string_view key, Value item) {
  TempRoots roots(vm.temp_roots);
  roots.push(item);
  std::optional<Value> old = vm.dict_get_text(dict, key);
  if (!old) {
    vm.dict_set_text(dict, key, item);
  } else if (vm.heap.is_kind(*old, ObjectKind::List)) {
    std::vector<Value> items = vm.heap.get(*old).items();
    items.push_back(item);
    vm.dict_set_text(dict, key, vm.new_list(std::move(items)));
  } else {
    vm.dict_set_text(dict, key, vm.new_list({*old, item}));
  }
}

}  // namespace

std::string percent_decode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
               hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 +
                               hex_value(in[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  if (is_valid_utf8(out)) return out;
  return decode_utf8_replace(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()));
}

std::string form_decode(std::string_view in) { return percent_decode(in, true); }

TextPairs parse_urlencoded(std::string_view body) {
  TextPairs pairs;
  while (true) {
    std::size_t amp = body.find('&');
    std::string_view seg = body.substr(0, amp);
    if (!seg.empty()) {
      std::size_t eq = seg.find('=');
      if (eq == std::string_view::npos) pairs.emplace_back(form_decode(seg), "");
      else pairs.emplace_back(form_decode(seg.substr(0, eq)), form_decode(seg.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return pairs;
}

TextPairs split_cookies(std::string_view value) {
  TextPairs out;
  while (true) {
    std::size_t semi = value.find(';');
    std::string_view piece = trim_ows(value.substr(0, semi));
    std::size_t eq = piece.find('=');
    if (!piece.empty() && eq != std::string_view::npos) {
      std::string_view name = trim_ows(piece.substr(0, eq));
      std::string_view v = trim_ows(piece.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (!name.empty()) out.emplace_back(std::string(name), std::string(v));
    }
    if (semi == std::string_view::npos) break;
    value.remove_prefix(semi + 1);
  }
  return out;
}

std::string safe_file_name(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    char32_t cp;
    std::size_t len = 1;
    if (c >= 0x80 && !decode_utf8(name, i, cp, len)) len = 1;
    bool keep = len == 1 && (std::isalnum(c) || c == '-' || c == '.' || c == '_') && c < 0x80;
    out += keep ? static_cast<char>(c) : '_';
    i += len;
  }
  std::size_t a = out.find_first_not_of('.');
  if (a == std::string::npos) return "upload";
  std::size_t b = out.find_last_not_of('.');
  out = out.substr(a, b - a + 1);
  if (out.empty()) return "upload";
  // A file name of at most 255 bytes (what file systems take), cut in the
  // stem so the extension stays; a "extension" too long to be one is cut too.
  constexpr std::size_t kMaxName = 255, kMaxExtension = 32;
  if (out.size() > kMaxName) {
    std::size_t dot = out.rfind('.');
    std::string ext = dot != std::string::npos && dot > 0 && out.size() - dot <= kMaxExtension ? out.substr(dot) : "";
    out = out.substr(0, kMaxName - ext.size());
    std::size_t end = out.find_last_not_of('.');
    out = out.substr(0, end + 1) + ext;
  }
  return out;
}

void set_request_form(WorkerApp& wa, Value request, const TextPairs& fields) {
  if (fields.empty()) return;
  Vm& vm = *wa.vm;
  TempRoots roots(vm.temp_roots);
  Value form = vm.new_dict_value();
  roots.push(form);
  vm.dict_set_text(request, "form", form);
  for (const auto& [name, value] : fields) add_multi(vm, form, name, outside_text(vm, value));
}

namespace {

bool is_credential_header(std::string_view name) {
  return ascii_iequals(name, "authorization") || ascii_iequals(name, "cookie") ||
         ascii_iequals(name, "proxy-authorization") || ascii_iequals(name, "x-api-key");
}

// One of the request's own keys (interned strs, each set once) into the
// dict being built: placed without looking for an equal key first.
void put_new(Vm& vm, Value dict, Value key, Value value) {
  vm.heap.get_mut(dict).dict().insert_new(vm.heap.get(key).str().hash, key, value);
}

}  // namespace

RunOutcome build_request(WorkerApp& wa, const RequestContext& ctx) {
  Vm& vm = *wa.vm;
  LogContext lc;
  lc.request_id = ctx.request_id;
  lc.traceparent = ctx.trace;
  lc.request_key = ++request_keys;
  LogContextGuard guard = enter_log_context(std::move(lc));
  RunOutcome out;
  {
    TempRoots roots(vm.temp_roots);
    const WorkerApp::RequestKeys& k = wa.keys;
    // Sized for the keys it gets, so that filling it never rebuilds it.
    std::size_t keys = 6 + (ctx.route ? 2 : 0) + (ctx.request_id ? 1 : 0) + (ctx.session ? 1 : 0) +
                       (ctx.websocket_id ? 1 : 0) + (ctx.user ? 1 : 0) + (ctx.uploads.empty() ? 0 : 1) +
                       (wa.wants_cookies ? 1 : 0) + (ctx.form_fields.empty() ? 0 : 1);
    Value req = vm.new_dict(PyDict::with_capacity(keys));
    roots.push(req);
    if (ctx.route) {
      put_new(vm, req, k.route, vm.new_int(std::int64_t{ctx.route->index}));
      Value params = vm.new_dict_value();
      put_new(vm, req, k.params, params);
      for (const auto& [n, v] : ctx.route->params) vm.dict_set_text(params, n, outside_text(vm, v));
    }
    TextCache& texts = wa.texts;
    put_new(vm, req, k.method, texts.text(vm, ctx.method));
    CHECK_TEXT(is_valid_utf8(ctx.path) && is_valid_utf8(ctx.query));
    put_new(vm, req, k.path, texts.text(vm, ctx.path));
    put_new(vm, req, k.query_string, texts.text(vm, ctx.query));
    Value headers = vm.new_list({});
    put_new(vm, req, k.headers, headers);
    for (const auto& [n, v] : ctx.headers) {
      CHECK_TEXT(is_valid_utf8(n) && is_valid_utf8(v));
      // Credentials are one caller's: they are not kept past the request.
      if (is_credential_header(n)) {
        Value name = texts.text(vm, n);
        roots.push(name);
        Value value = vm.new_str(v);
        roots.push(value);
        vm.list_append(headers, vm.new_pair(name, value));
      } else {
        vm.list_append(headers, texts.pair(vm, n, v));
      }
    }
    put_new(vm, req, k.body, ctx.body.empty() ? texts.empty_bytes() : bytes_value(vm, ctx.body));
    if (ctx.request_id) put_new(vm, req, k.request_id, vm.new_str(*ctx.request_id));
    if (wa.wants_cookies) {
      for (const auto& [n, v] : ctx.headers) {
        if (!ascii_iequals(n, "cookie")) continue;
        Value cookies = vm.new_dict_value();
        vm.dict_set(req, k.cookies, cookies);
        for (const auto& [cn, cv] : split_cookies(v)) vm.dict_set_text(cookies, cn, outside_text(vm, cv));
        break;
      }
    }
    if (ctx.session) vm.dict_set(req, k.session, vm.new_str(*ctx.session));
    if (ctx.websocket_id) vm.dict_set(req, k.ws, vm.new_int(static_cast<std::int64_t>(*ctx.websocket_id)));
    if (ctx.user) vm.dict_set(req, k.user, vm.new_str(*ctx.user));
    set_request_form(wa, req, ctx.form_fields);
    for (const auto& [n, v] : ctx.headers) {
      if (!ascii_iequals(n, "content-type")) continue;
      std::string_view type = trim_ows(std::string_view(v).substr(0, v.find(';')));
      if (ascii_iequals(type, "application/x-www-form-urlencoded")) set_request_form(wa, req, parse_urlencoded(ctx.body));
      break;
    }
    if (!ctx.uploads.empty()) {
      Value files = vm.new_dict_value();
      vm.dict_set(req, k.files, files);
      for (const Upload& u : ctx.uploads) add_multi(vm, files, u.field, upload_dict(vm, u));
    }
    Value arg[1] = {req};
    VmResult r = vm.call(wa.handle, arg, {});
    if (!r) {
      out.error = vm.format_exception(r.value);
    } else {
      roots.push(r.value);
      out = run_to_answer(wa, r.value, StepKind::handler);
    }
  }
  restore_log_context(std::move(guard));
  return out;
}

}  // namespace tessaran
