// The native methods of str: searching, splitting, replacing, case mapping,
// character tests, stripping, padding, joining and encoding. Each checks its
// positional count first (the receiver is position 1), then its arguments in
// position order, and then hands the text to the pure layers of
// lib/builtins/text_ops.h, text_case.h and codec.h. str is immutable and every
// argument is rooted by the caller, so text views stay valid even when an
// integer argument's __index__ runs script code.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/builtins/codec.h"
#include "lib/builtins/lib_natives.h"
#include "lib/builtins/lib_text_args.h"
#include "lib/builtins/native_fn.h"
#include "lib/builtins/text_case.h"
#include "lib/builtins/text_ops.h"
#include "vm/vm.h"

namespace tessaran {

std::optional<Value> check_labelled_args(Vm& vm, std::span<const Value> args,
                                         std::initializer_list<std::string_view> labels) {
  if (args.size() >= labels.size()) return std::nullopt;
  const std::string_view label = labels.begin()[args.size()];
  return vm.new_error(ExceptionClass::type_error,
                      fmt::format("{}() missing required argument (pos {})", label, args.size() + 1));
}

std::expected<std::optional<std::int64_t>, Value> optional_int_arg(Vm& vm, std::span<const Value> args,
                                                                   std::size_t i, std::string_view name) {
  if (i >= args.size() || args[i].is_none()) return std::optional<std::int64_t>{};
  std::expected<std::int64_t, Value> v = vm.expect_int(args[i], name);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>{*v};
}

Value text_exception(Vm& vm, const TextError& e) {
  ExceptionClass cls = ExceptionClass::value_error;
  switch (e.kind) {
    case TextErrorKind::ValueError: cls = ExceptionClass::value_error; break;
    case TextErrorKind::OverflowError: cls = ExceptionClass::overflow_error; break;
    case TextErrorKind::LookupError: cls = ExceptionClass::lookup_error; break;
    case TextErrorKind::UnicodeError: cls = ExceptionClass::unicode_error; break;
  }
  return vm.new_error(cls, e.message);
}

namespace {

using Args = std::span<const Value>;
using Kwargs = std::span<const KwArg>;

VmResult fail(Value exc) { return VmResult::err(exc); }

[[gnu::noinline, gnu::cold]] Value not_a_str(Vm& vm, Value v, std::string_view name) {
  return vm.expect_str(v, name).error();
}

// A str argument's text, else the Vm::expect_str TypeError under name.
// Inline: every method's prologue reads its receiver through it.
[[gnu::always_inline]] inline std::expected<std::string_view, Value> str_view(Vm& vm, Value v,
                                                                              std::string_view name) {
  if (const StrObject* s = vm.heap.str_of(v)) [[likely]] return s->view();
  return std::unexpected(not_a_str(vm, v, name));
}

// The receiver's text with its character count and, for non-ASCII text
// long enough to need it, the str's own offset index (made on first use and
// kept, so repeated searches from a position do not rescan).
StrText str_text(Vm& vm, Value v) {
  const StrObject& s = vm.heap.get(v).str();
  Utf8Index* index = nullptr;
  if (!s.ascii && s.byte_len() > Utf8Index::kStride) index = &s.ensure_index();
  return StrText(s.view(), s.chars, index);
}

Value str_list(Vm& vm, const std::vector<std::string_view>& pieces) {
  std::vector<Value> items;
  items.reserve(pieces.size());
  // alloc never collects, so the new strs need no rooting here.
  for (const std::string_view p : pieces) items.push_back(vm.new_str(p));
  return vm.new_list(std::move(items));
}

// A new str with the text of str v, as a method gives back when nothing
// changed: made from v's payload with nothing rescanned or copied twice.
Value same_text(Vm& vm, Value v) {
  const StrObject& s = vm.heap.get(v).str();
  if (s.byte_len() <= 1) return vm.new_str(s.view());
  return vm.heap.alloc_str([&](StrObject& out) { out.assign_copy(s); });
}

VmResult owned_result(Vm& vm, TextResult<std::string>&& r) {
  if (!r) return fail(text_exception(vm, r.error()));
  return VmResult::ok(vm.new_str_owned(std::move(*r)));
}

// --- searching -------------------------------------------------------------

// The arguments of find, count, startswith and their kin: self, args[1]
// (read as a str only when sub_is_str) and the optional start and end, read
// in that order so that the first bad one is the one reported.
struct SearchArgs {
  std::string_view self, sub;
  OptInt start, end;
};

std::expected<SearchArgs, Value> search_args(Vm& vm, Args args, std::string_view name, std::string_view sub_label,
                                             bool sub_is_str) {
  if (auto e = check_labelled_args(vm, args, {name, sub_label})) return std::unexpected(*e);
  SearchArgs out;
  auto self = str_view(vm, args[0], "self");
  if (!self) return std::unexpected(self.error());
  out.self = *self;
  if (sub_is_str) {
    auto sub = str_view(vm, args[1], "sub");
    if (!sub) return std::unexpected(sub.error());
    out.sub = *sub;
  }
  auto start = optional_int_arg(vm, args, 2, "start");
  if (!start) return std::unexpected(start.error());
  auto end = optional_int_arg(vm, args, 3, "end");
  if (!end) return std::unexpected(end.error());
  out.start = *start;
  out.end = *end;
  return out;
}

VmResult find_method(Vm& vm, Args args, bool backward, bool raise) {
  auto a = search_args(vm, args, "find", "sub", true);
  if (!a) return fail(a.error());
  const std::int64_t at = find_in_str(str_text(vm, args[0]), a->sub, a->start, a->end, backward);
  if (at < 0 && raise) return fail(vm.new_error(ExceptionClass::value_error, kSubstringNotFound));
  return VmResult::ok(vm.new_int(at));
}

// A prefix or suffix argument: a str, or a tuple of them (nested tuples
// too), walked with an explicit stack so that deep nesting cannot exhaust
// the native stack.
VmResult affix_body(Vm& vm, Args args, bool suffix) {
  const std::string_view name = suffix ? "endswith" : "startswith";
  auto a = search_args(vm, args, name, name, false);
  if (!a) return fail(a.error());
  const TextRange range = clamp_char_range(str_text(vm, args[0]), a->start, a->end);
  auto bad = [&](Value v) {
    return fail(vm.new_error(ExceptionClass::type_error, fmt::format("{} first arg must be str or a tuple of str, not {}",
                                                                     name, vm.type_name(v))));
  };
  const Value prefix = args[1];
  if (std::optional<std::string_view> p = vm.heap.as_str(prefix)) {
    return VmResult::ok(Value::boolean(affix_matches(a->self, range, *p, suffix)));
  }
  if (!vm.is_tuple(prefix)) return bad(prefix);
  struct Level {
    Value tuple;
    std::size_t next;
  };
  std::vector<Level> stack{{prefix, 0}};
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next >= vm.tuple_size(top.tuple)) {
      stack.pop_back();
      continue;
    }
    const Value item = vm.tuple_item(top.tuple, top.next++);
    if (std::optional<std::string_view> p = vm.heap.as_str(item)) {
      if (affix_matches(a->self, range, *p, suffix)) return VmResult::ok(Value::boolean(true));
    } else if (vm.is_tuple(item)) {
      stack.push_back({item, 0});
    } else {
      return bad(item);
    }
  }
  return VmResult::ok(Value::boolean(false));
}

[[gnu::noinline]] VmResult affix_in_copy(Vm& vm, Args args, bool suffix) {
  const StableArgs copy(args);
  return affix_body(vm, copy.span(), suffix);
}

VmResult affix_method(Vm& vm, Args args, bool suffix) {
  // A str and one str, the usual call: the whole text is the window, and
  // the bytes decide as affix_matches does, with no argument parsing.
  if (args.size() == 2) [[likely]] {
    const StrObject* self = vm.heap.str_of(args[0]);
    const StrObject* affix = vm.heap.str_of(args[1]);
    if (self && affix) {
      const std::string_view text = self->view(), a = affix->view();
      return VmResult::ok(Value::boolean(suffix ? text.ends_with(a) : text.starts_with(a)));
    }
  }
  // start and end may run __index__: past self and the affix the arguments
  // are read from a copy.
  if (args.size() > 2) [[unlikely]]
    return affix_in_copy(vm, args, suffix);
  return affix_body(vm, args, suffix);
}

// --- splitting -------------------------------------------------------------

// The pieces of a split, gathered on the stack and handed over as an array
// of the exact size (no count pass, no regrowth). Nothing made while they
// are gathered collects.
class Pieces {
 public:
  Pieces() {}
  [[gnu::always_inline]] void push(Value v) {
    if (n_ < kLocal) [[likely]] {
      local_[n_++] = v;
      return;
    }
    if (n_ == kLocal) [[unlikely]] spill_.assign(local_, local_ + kLocal);
    spill_.push_back(v);
    ++n_;
  }
  // The list of the pieces: a short one in an item array the heap kept,
  // not a fresh allocation per split.
  Value into_list(Vm& vm) {
    if (n_ <= kLocal)
      return vm.heap.alloc_list(n_, [this](std::vector<Value>& to) { to.assign(local_, local_ + n_); });
    return vm.new_list(std::move(spill_));
  }

 private:
  static constexpr size_t kLocal = 32;
  // Left unset: only the first n_ are ever read.
  union {
    Value local_[kLocal];
  };
  size_t n_ = 0;
  std::vector<Value> spill_;
};

// The bytes 0x09 to 0x0D and 0x20 of a word of ASCII bytes, each as its top
// bit: every byte sum stays below 0x100, so no byte carries into the next.
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t each_byte(uint8_t b) { return 0x0101010101010101ull * b; }
inline uint64_t ascii_space_bytes(uint64_t w) {
  const uint64_t blank = (w + each_byte(0x80 - 0x20)) & ~(w + each_byte(0x80 - 0x21));
  const uint64_t control = (w + each_byte(0x80 - 0x09)) & ~(w + each_byte(0x80 - 0x0E));
  return (blank | control) & kHighBits;
}

// The first whitespace byte of ASCII text p[0, n) at or after pos, else n:
// a word at a time while a whole word remains.
inline size_t find_ascii_space(const char* p, size_t pos, size_t n) {
  for (; pos + 8 <= n; pos += 8) {
    uint64_t w;
    std::memcpy(&w, p + pos, 8);
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    if (const uint64_t hit = ascii_space_bytes(w)) return pos + (unsigned(__builtin_ctzll(hit)) >> 3);
  }
  while (pos < n && p[pos] != ' ' && unsigned(p[pos]) - 0x09u >= 5u) ++pos;
  return pos;
}

VmResult split_method(Vm& vm, Args args, Kwargs kwargs, bool reverse) {
  if (auto e = check_labelled_args(vm, args, {"split"})) return fail(*e);
  auto self = str_view(vm, args[0], "self");
  if (!self) return fail(self.error());
  Value sep_v = kNone;
  if (args.size() > 1) {
    sep_v = args[1];
  } else if (std::optional<Value> k = find_kwarg(vm, kwargs, "sep")) {
    sep_v = *k;
  }
  std::optional<Value> max_v;
  if (args.size() > 2) {
    max_v = args[2];
  } else {
    max_v = find_kwarg(vm, kwargs, "maxsplit");
  }
  std::optional<std::string_view> sep;
  if (!sep_v.is_none()) {
    auto s = str_view(vm, sep_v, "sep");
    if (!s) return fail(s.error());
    sep = *s;
  }
  OptInt maxsplit;
  if (max_v) {
    auto m = vm.expect_int(*max_v, "maxsplit");
    if (!m) return fail(m.error());
    maxsplit = *m;
  }
  if (!sep && (!maxsplit || *maxsplit < 0)) {
    // The common whole split on whitespace: strs made as the pieces are
    // found, with no list of views in between (alloc never collects).
    const std::string_view text = *self;
    Pieces items;
    if (vm.heap.get(args[0]).str().ascii) {
      // ASCII text: the bytes are the characters, scanned here.
      auto space = [](char c) { return c == ' ' || unsigned(c) - 0x09u < 5u; };
      const char* p = text.data();
      const size_t n = text.size();
      for (size_t pos = 0;;) {
        while (pos < n && space(p[pos])) ++pos;
        if (pos == n) break;
        const size_t start = pos;
        pos = find_ascii_space(p, pos, n);
        items.push(vm.new_str(text.substr(start, pos - start)));
      }
      return VmResult::ok(items.into_list(vm));
    }
    for (size_t pos = skip_white_space(text, 0); pos < text.size();) {
      const size_t end = find_white_space(text, pos);
      items.push(vm.new_str(text.substr(pos, end - pos)));
      pos = skip_white_space(text, end);
    }
    return VmResult::ok(items.into_list(vm));
  }
  if (sep && !sep->empty() && (!maxsplit || *maxsplit < 0)) {
    // A whole split on a separator: strs made as the cuts are found.
    const std::string_view text = *self;
    const std::string_view sp = *sep;
    Pieces items;
    size_t pos = 0;
    if (sp.size() == 1) {
      for (const char* at; (at = static_cast<const char*>(std::memchr(text.data() + pos, sp[0], text.size() - pos)));
           pos = size_t(at - text.data()) + 1)
        items.push(vm.new_str(text.substr(pos, size_t(at - text.data()) - pos)));
    } else {
      for (size_t at; (at = text.find(sp, pos)) != std::string_view::npos; pos = at + sp.size())
        items.push(vm.new_str(text.substr(pos, at - pos)));
    }
    items.push(vm.new_str(text.substr(pos)));
    return VmResult::ok(items.into_list(vm));
  }
  auto pieces = split_str(*self, sep, maxsplit, reverse);
  if (!pieces) return fail(text_exception(vm, pieces.error()));
  return VmResult::ok(str_list(vm, *pieces));
}

VmResult partition_method(Vm& vm, Args args, bool reverse) {
  if (auto e = check_labelled_args(vm, args, {"partition", "sep"})) return fail(*e);
  auto self = str_view(vm, args[0], "self");
  if (!self) return fail(self.error());
  auto sep = str_view(vm, args[1], "sep");
  if (!sep) return fail(sep.error());
  auto parts = partition_str(*self, *sep, reverse);
  if (!parts) return fail(text_exception(vm, parts.error()));
  return VmResult::ok(
      vm.new_tuple({vm.new_str(parts->before), vm.new_str(parts->sep), vm.new_str(parts->after)}));
}

VmResult affix_remove_method(Vm& vm, Args args, bool suffix) {
  const std::string_view name = suffix ? "removesuffix" : "removeprefix";
  const std::string_view arg = suffix ? "suffix" : "prefix";
  if (auto e = check_labelled_args(vm, args, {name, arg})) return fail(*e);
  auto self = str_view(vm, args[0], "self");
  if (!self) return fail(self.error());
  auto affix = str_view(vm, args[1], arg);
  if (!affix) return fail(affix.error());
  return VmResult::ok(vm.new_str(suffix ? remove_suffix(*self, *affix) : remove_prefix(*self, *affix)));
}

// --- case mapping and character tests --------------------------------------

VmResult map_method(Vm& vm, Args args, std::string_view label, std::string (*map)(std::string_view)) {
  if (auto e = check_labelled_args(vm, args, {label})) return fail(*e);
  auto self = str_view(vm, args[0], "self");
  if (!self) return fail(self.error());
  return VmResult::ok(vm.new_str_owned(map(*self)));
}

VmResult test_method(Vm& vm, Args args, std::string_view label, bool (*test)(std::string_view)) {
  // A str receiver passes both checks below.
  if (!args.empty()) [[likely]]
    if (const StrObject* s = vm.heap.str_of(args[0])) return VmResult::ok(Value::boolean(test(s->view())));
  if (auto e = check_labelled_args(vm, args, {label})) return fail(*e);
  auto self = str_view(vm, args[0], "self");
  if (!self) return fail(self.error());
  return VmResult::ok(Value::boolean(test(*self)));
}

// The answers of a test that holds for a text when it holds for each of its
// characters (and the text is not empty), for every ASCII character: asked
// of the test itself, one character at a time, so an ASCII text is checked
// byte by byte with the test's own answers.
// Made on first use (once, whichever thread comes first); the common path
// only reads the ready flag.
template <bool (*Test)(std::string_view)>
struct AsciiAnswers {
  static inline std::atomic<bool> ready{false};
  static inline bool yes[128];
  [[gnu::noinline]] static void make() {
    static const bool made = [] {
      for (int c = 0; c < 128; ++c) {
        const char ch = char(c);
        yes[c] = Test(std::string_view(&ch, 1));
      }
      ready.store(true, std::memory_order_release);
      return true;
    }();
    (void)made;
  }
};

template <bool (*Test)(std::string_view)>
[[gnu::noinline]] VmResult all_chars_rest(Vm& vm, Args args, std::string_view label) {
  if (!args.empty())
    if (const StrObject* s = vm.heap.str_of(args[0])) return VmResult::ok(Value::boolean(Test(s->view())));
  return test_method(vm, args, label, Test);
}

template <bool (*Test)(std::string_view)>
VmResult all_chars_method(Vm& vm, Args args, std::string_view label) {
  using Answers = AsciiAnswers<Test>;
  const StrObject* s = args.empty() ? nullptr : vm.heap.str_of(args[0]);
  if (!s || !s->ascii || s->byte_len() == 0) [[unlikely]]
    return all_chars_rest<Test>(vm, args, label);
  if (!Answers::ready.load(std::memory_order_acquire)) [[unlikely]]
    Answers::make();
  for (const char c : s->view())
    if (!Answers::yes[static_cast<unsigned char>(c)]) return VmResult::ok(kFalse);
  return VmResult::ok(kTrue);
}

// --- stripping and padding --------------------------------------------------

VmResult strip_method(Vm& vm, Args args, bool left, bool right) {
  if (auto e = check_labelled_args(vm, args, {"strip"})) return fail(*e);
  auto self = str_view(vm, args[0], "self");
  if (!self) return fail(self.error());
  std::optional<std::string_view> chars;
  if (args.size() > 1 && !args[1].is_none()) {
    auto c = str_view(vm, args[1], "chars");
    if (!c) return fail(c.error());
    chars = *c;
  }
  const std::string_view kept = strip_str(*self, chars, left, right);
  if (kept.size() == self->size()) return VmResult::ok(same_text(vm, args[0]));
  if (const StrObject* whole = vm.heap.str_of(args[0])) return VmResult::ok(vm.new_str_piece(*whole, kept));
  return VmResult::ok(vm.new_str(kept));
}

enum class Pad : unsigned char { Center, Left, Right };

VmResult pad_method(Vm& vm, Args args, std::string_view name, Pad pad) {
  if (auto e = check_labelled_args(vm, args, {name, name})) return fail(*e);
  auto self = str_view(vm, args[0], "self");
  if (!self) return fail(self.error());
  auto width = vm.expect_int(args[1], "width");
  if (!width) return fail(width.error());
  std::string_view fillchar;
  if (args.size() > 2 && !args[2].is_none()) {
    auto f = str_view(vm, args[2], "fillchar");
    if (!f) return fail(f.error());
    fillchar = *f;
  }
  const std::string_view fill = fill_char(fillchar);
  const StrText text = str_text(vm, args[0]);
  switch (pad) {
    case Pad::Center: return owned_result(vm, center_str(text, *width, fill));
    case Pad::Left: return owned_result(vm, justify_str(text, *width, fill, Align::Left));
    case Pad::Right: return owned_result(vm, justify_str(text, *width, fill, Align::Right));
  }
  return VmResult::ok(kNone);
}

std::optional<Value> positional_or_kw(Vm& vm, Args args, std::size_t i, Kwargs kwargs, std::string_view name) {
  if (i < args.size()) return args[i];
  return find_kwarg(vm, kwargs, name);
}

}  // namespace

std::expected<CodecChoice, Value> read_codec_args(Vm& vm, Args args, Kwargs kwargs) {
  const std::optional<Value> enc_v = positional_or_kw(vm, args, 1, kwargs, "encoding");
  const std::optional<Value> err_v = positional_or_kw(vm, args, 2, kwargs, "errors");
  CodecChoice choice;
  if (!enc_v && !err_v) return choice;
  choice.named = true;
  if (enc_v) {
    auto name = str_view(vm, *enc_v, "encoding");
    if (!name) return std::unexpected(name.error());
    auto enc = lookup_encoding(*name);
    if (!enc) return std::unexpected(text_exception(vm, enc.error()));
    choice.encoding = *enc;
  }
  if (err_v) {
    auto name = str_view(vm, *err_v, "errors");
    if (!name) return std::unexpected(name.error());
    auto errors = lookup_error_handler(*name);
    if (!errors) return std::unexpected(text_exception(vm, errors.error()));
    choice.errors = *errors;
  }
  return choice;
}

// --- the methods, in the order of their declaration ------------------------

namespace {

[[gnu::noinline, gnu::cold]] VmResult join_item_error(Vm& vm, std::size_t i, Value item) {
  return fail(vm.new_error(ExceptionClass::type_error,
                           fmt::format("sequence item {}: expected str instance, {} found", i, vm.type_name(item))));
}

}  // namespace

VmResult m_str_join(Vm& vm, Args args, Kwargs) {
  // A str and one argument, the usual call, pass both checks.
  if (args.size() != 2 || !vm.heap.str_of(args[0])) [[unlikely]] {
    if (auto e = check_labelled_args(vm, args, {"join", "join"})) return fail(*e);
    auto self = str_view(vm, args[0], "self");
    if (!self) return fail(self.error());
  }
  // A list or tuple is read in place (nothing below runs script code);
  // anything else is collected into a list first.
  Value items_v = args[1];
  if (!vm.heap.is_kind(items_v, ObjectKind::List) && !vm.is_tuple(items_v)) {
    VmResult collected = vm.collect_iterable(items_v);
    if (collected.is_err()) return collected;
    items_v = collected.value;
  }
  const std::span<const Value> items = vm.heap.get(items_v).items_now();
  const std::size_t n = items.size();
  // One pass checks the items, keeps their payloads and sums the length; the
  // second writes the result straight into its buffer (no list of views, no
  // second copy). Each item is below 4 GiB, so the sums cannot wrap.
  constexpr std::size_t kLocalItems = 16;
  const StrObject* local[kLocalItems];
  std::unique_ptr<const StrObject*[]> spill;
  const StrObject** strs = local;
  if (n > kLocalItems) {
    spill = std::make_unique_for_overwrite<const StrObject*[]>(n);
    strs = spill.get();
  }
  std::uint64_t total = 0;
  std::uint64_t chars = 0;
  bool ascii = true;
  for (std::size_t i = 0; i < n; ++i) {
    const StrObject* t = vm.heap.str_of(items[i]);
    if (!t) [[unlikely]] return join_item_error(vm, i, items[i]);
    strs[i] = t;
    total += t->byte_len();
    chars += t->chars;
    ascii &= t->ascii != 0;
  }
  const StrObject& sep_str = vm.heap.get(args[0]).str();
  const std::string_view sep = sep_str.view();
  if (n > 1) {
    std::uint64_t seps = 0;
    if (__builtin_mul_overflow(std::uint64_t(sep.size()), std::uint64_t(n - 1), &seps) ||
        __builtin_add_overflow(total, seps, &total))
      total = UINT64_MAX;
    chars += std::uint64_t(sep_str.chars) * (n - 1);
  }
  if (n > 0) ascii &= sep_str.ascii != 0;
  if (total > kMaxTextBytes) {
    return fail(vm.new_error(ExceptionClass::overflow_error, "join() result is too long for a Python string"));
  }
  if (total <= 1) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out.append(sep);
      out.append(strs[i]->view());
    }
    return VmResult::ok(vm.new_str(out));
  }
  auto fill = [&](char* dst) {
    if (sep.empty()) {
      for (std::size_t i = 0; i < n; ++i) dst = copy_piece(dst, strs[i]->data(), strs[i]->byte_len());
      return;
    }
    dst = copy_piece(dst, strs[0]->data(), strs[0]->byte_len());
    for (std::size_t i = 1; i < n; ++i) {
      dst = copy_piece(dst, sep.data(), sep.size());
      dst = copy_piece(dst, strs[i]->data(), strs[i]->byte_len());
    }
  };
  Value joined = vm.heap.alloc_str([&](StrObject& s) { s.assign_pieces(total, fill, ascii, chars); });
  vm.heap.charge_bytes(total);
  return VmResult::ok(joined);
}

VmResult m_str_split(Vm& vm, Args args, Kwargs kwargs) { return split_method(vm, args, kwargs, false); }
VmResult m_str_rsplit(Vm& vm, Args args, Kwargs kwargs) { return split_method(vm, args, kwargs, true); }
VmResult m_str_strip(Vm& vm, Args args, Kwargs) { return strip_method(vm, args, true, true); }
VmResult m_str_lstrip(Vm& vm, Args args, Kwargs) { return strip_method(vm, args, true, false); }
VmResult m_str_rstrip(Vm& vm, Args args, Kwargs) { return strip_method(vm, args, false, true); }

namespace {

// The first c in t at or after pos (at most t's size), else npos: a short
// text is scanned here, without a call.
[[gnu::always_inline]] inline std::size_t find_byte(std::string_view t, char c, std::size_t pos) {
  if (t.size() - pos <= 16) {
    for (; pos < t.size(); ++pos)
      if (t[pos] == c) return pos;
    return std::string_view::npos;
  }
  const void* at = std::memchr(t.data() + pos, c, t.size() - pos);
  return at ? std::size_t(static_cast<const char*>(at) - t.data()) : std::string_view::npos;
}

}  // namespace

VmResult m_str_replace(Vm& vm, Args args, Kwargs) {
  if (auto e = check_labelled_args(vm, args, {"replace", "old", "new"})) return fail(*e);
  auto self = str_view(vm, args[0], "self");
  if (!self) return fail(self.error());
  auto old = str_view(vm, args[1], "old");
  if (!old) return fail(old.error());
  auto repl = str_view(vm, args[2], "new");
  if (!repl) return fail(repl.error());
  auto count = optional_int_arg(vm, args, 3, "count");
  if (!count) return fail(count.error());
  if (old->empty()) return owned_result(vm, replace_str(*self, *old, *repl, *count));
  // A non-empty old: the matches are counted; with none (or a count of 0)
  // the result is the receiver's text unchanged, otherwise it is written
  // straight into its str, its counts known from the pieces.
  const std::string_view text = *self, from = *old, to = *repl;
  const std::uint64_t limit = *count && **count >= 0 ? std::uint64_t(**count) : UINT64_MAX;
  // A one-byte old is an ASCII character, never part of a wider one: it is
  // looked for byte by byte.
  const bool one_byte = from.size() == 1;
  auto next = [&](std::size_t pos) {
    return one_byte ? find_byte(text, from[0], pos) : text.find(from, pos);
  };
  std::uint64_t matches = 0;
  for (std::size_t at = next(0); at != std::string_view::npos && matches < limit; at = next(at + from.size()))
    ++matches;
  if (matches == 0) return VmResult::ok(same_text(vm, args[0]));
  const std::uint64_t kept = text.size() - matches * from.size();
  if (kept > kMaxTextBytes || (to.size() != 0 && matches > (kMaxTextBytes - kept) / to.size()))
    return fail(vm.new_error(ExceptionClass::overflow_error, "replace string is too long"));
  const std::uint64_t total = kept + matches * to.size();
  const StrObject& self_str = vm.heap.get(args[0]).str();
  const StrObject& from_str = vm.heap.get(args[1]).str();
  const StrObject& to_str = vm.heap.get(args[2]).str();
  const bool ascii = self_str.ascii && to_str.ascii;
  const std::uint64_t chars = self_str.chars - matches * from_str.chars + matches * to_str.chars;
  auto fill = [&](char* dst) {
    std::size_t pos = 0;
    for (std::uint64_t left = matches; left > 0; --left) {
      const std::size_t at = next(pos);
      dst = copy_piece(dst, text.data() + pos, at - pos);
      dst = copy_piece(dst, to.data(), to.size());
      pos = at + from.size();
    }
    copy_piece(dst, text.data() + pos, text.size() - pos);
  };
  if (total <= 1) {
    // The empty or one-byte result is the interned str.
    char one[1];
    fill(one);
    return VmResult::ok(vm.new_str(std::string_view(one, size_t(total))));
  }
  // Non-ASCII text whose wide characters may all be replaced away: the
  // flag is read off the result.
  const bool scan = !self_str.ascii && to_str.ascii;
  Value replaced = vm.heap.alloc_str([&](StrObject& s) {
    if (scan)
      s.assign_built(total, fill);
    else
      s.assign_pieces(total, fill, ascii, chars);
  });
  vm.heap.charge_bytes(total);
  return VmResult::ok(replaced);
}

VmResult m_str_startswith(Vm& vm, Args args, Kwargs) { return affix_method(vm, args, false); }
VmResult m_str_endswith(Vm& vm, Args args, Kwargs) { return affix_method(vm, args, true); }
VmResult m_str_find(Vm& vm, Args args, Kwargs) { return find_method(vm, args, false, false); }
VmResult m_str_rfind(Vm& vm, Args args, Kwargs) { return find_method(vm, args, true, false); }
VmResult m_str_index(Vm& vm, Args args, Kwargs) { return find_method(vm, args, false, true); }
VmResult m_str_rindex(Vm& vm, Args args, Kwargs) { return find_method(vm, args, true, true); }

VmResult m_str_count(Vm& vm, Args args, Kwargs) {
  auto a = search_args(vm, args, "count", "sub", true);
  if (!a) return fail(a.error());
  return VmResult::ok(vm.new_int(count_str(str_text(vm, args[0]), a->sub, a->start, a->end)));
}

// The ASCII bytes of w with the case of the letters from..from+25 flipped,
// eight at a time: a byte below 0x80 plus 0x80 - from reaches 0x80 exactly
// when it is at least from, and plus 0x80 - (from + 26) when it is past the
// range; no sum carries into the next byte.
inline uint64_t flip_ascii_case(uint64_t w, char from) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t at_least = w + kOnes * uint64_t(0x80 - from);
  const uint64_t past = w + kOnes * uint64_t(0x80 - (from + 26));
  return w ^ (((at_least & ~past) & (kOnes * 0x80)) >> 2);
}

// lower and upper of a str known to be ASCII: its letters map one byte to
// one byte, written straight into the new str. Anything else goes through
// the full case mapping.
VmResult ascii_case_method(Vm& vm, Args args, std::string_view label, bool upper,
                           std::string (*map)(std::string_view)) {
  const StrObject* s = args.size() == 1 ? vm.heap.str_of(args[0]) : nullptr;
  if (!s || !s->ascii || s->byte_len() <= 1) return map_method(vm, args, label, map);
  const std::string_view text = s->view();
  const char from = upper ? 'a' : 'A';
  vm.heap.charge_bytes(text.size());
  return VmResult::ok(vm.heap.alloc_str([&](StrObject& out) {
    out.assign_built(text.size(), [&](char* dst) {
      const char* src = text.data();
      size_t i = 0;
      for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, src + i, 8);
        w = flip_ascii_case(w, from);
        std::memcpy(dst + i, &w, 8);
      }
      for (; i < text.size(); ++i) {
        const char c = src[i];
        dst[i] = unsigned(c - from) < 26 ? char(c ^ 0x20) : c;
      }
    });
  }));
}

VmResult m_str_lower(Vm& vm, Args args, Kwargs) { return ascii_case_method(vm, args, "lower", false, lower_str); }
VmResult m_str_upper(Vm& vm, Args args, Kwargs) { return ascii_case_method(vm, args, "upper", true, upper_str); }
VmResult m_str_title(Vm& vm, Args args, Kwargs) { return map_method(vm, args, "title", title_str); }
VmResult m_str_capitalize(Vm& vm, Args args, Kwargs) { return map_method(vm, args, "capitalize", capitalize_str); }
VmResult m_str_swapcase(Vm& vm, Args args, Kwargs) { return map_method(vm, args, "swapcase", swapcase_str); }
// casefold is lower, label included.
VmResult m_str_casefold(Vm& vm, Args args, Kwargs) { return map_method(vm, args, "lower", lower_str); }

VmResult m_str_isdigit(Vm& vm, Args args, Kwargs) { return all_chars_method<str_isdigit>(vm, args, "isdigit"); }
VmResult m_str_isascii(Vm& vm, Args args, Kwargs) { return test_method(vm, args, "isascii", str_isascii); }
VmResult m_str_isdecimal(Vm& vm, Args args, Kwargs) { return all_chars_method<str_isdigit>(vm, args, "isdigit"); }
VmResult m_str_isnumeric(Vm& vm, Args args, Kwargs) { return all_chars_method<str_isdigit>(vm, args, "isdigit"); }
VmResult m_str_isalpha(Vm& vm, Args args, Kwargs) { return all_chars_method<str_isalpha>(vm, args, "isalpha"); }
VmResult m_str_isalnum(Vm& vm, Args args, Kwargs) { return all_chars_method<str_isalnum>(vm, args, "isalnum"); }
VmResult m_str_isspace(Vm& vm, Args args, Kwargs) { return all_chars_method<str_isspace>(vm, args, "isspace"); }
VmResult m_str_isupper(Vm& vm, Args args, Kwargs) { return test_method(vm, args, "isupper", str_isupper); }
VmResult m_str_islower(Vm& vm, Args args, Kwargs) { return test_method(vm, args, "islower", str_islower); }
VmResult m_str_isidentifier(Vm& vm, Args args, Kwargs) {
  return test_method(vm, args, "isidentifier", str_isidentifier);
}

VmResult m_str_partition(Vm& vm, Args args, Kwargs) { return partition_method(vm, args, false); }
VmResult m_str_rpartition(Vm& vm, Args args, Kwargs) { return partition_method(vm, args, true); }

VmResult m_str_splitlines(Vm& vm, Args args, Kwargs kwargs) {
  if (auto e = check_labelled_args(vm, args, {"splitlines"})) return fail(*e);
  auto self = str_view(vm, args[0], "self");
  if (!self) return fail(self.error());
  bool keepends = false;
  if (std::optional<Value> k = positional_or_kw(vm, args, 1, kwargs, "keepends")) {
    VmResult t = vm.truth(*k);
    if (t.is_err()) return t;
    keepends = t.value.is_true();
  }
  return VmResult::ok(str_list(vm, splitlines_str(*self, keepends)));
}

VmResult m_str_encode(Vm& vm, Args args, Kwargs kwargs) {
  if (auto e = check_labelled_args(vm, args, {"encode"})) return fail(*e);
  auto self = str_view(vm, args[0], "self");
  if (!self) return fail(self.error());
  auto choice = read_codec_args(vm, args, kwargs);
  if (!choice) return fail(choice.error());
  auto bytes = encode_text(*self, choice->encoding, choice->errors);
  if (!bytes) return fail(text_exception(vm, bytes.error()));
  return VmResult::ok(vm.heap.alloc(HeapObject::make_bytes(std::move(*bytes))));
}

VmResult m_str_zfill(Vm& vm, Args args, Kwargs) {
  if (auto e = check_labelled_args(vm, args, {"zfill", "zfill"})) return fail(*e);
  auto self = str_view(vm, args[0], "self");
  if (!self) return fail(self.error());
  auto width = vm.expect_int(args[1], "width");
  if (!width) return fail(width.error());
  return owned_result(vm, zfill_str(str_text(vm, args[0]), *width));
}

VmResult m_str_center(Vm& vm, Args args, Kwargs) { return pad_method(vm, args, "center", Pad::Center); }
VmResult m_str_ljust(Vm& vm, Args args, Kwargs) { return pad_method(vm, args, "ljust", Pad::Left); }
VmResult m_str_rjust(Vm& vm, Args args, Kwargs) { return pad_method(vm, args, "rjust", Pad::Right); }
VmResult m_str_removeprefix(Vm& vm, Args args, Kwargs) { return affix_remove_method(vm, args, false); }
VmResult m_str_removesuffix(Vm& vm, Args args, Kwargs) { return affix_remove_method(vm, args, true); }

VmResult m_str_expandtabs(Vm& vm, Args args, Kwargs) {
  if (auto e = check_labelled_args(vm, args, {"expandtabs"})) return fail(*e);
  auto self = str_view(vm, args[0], "self");
  if (!self) return fail(self.error());
  auto tabsize = optional_int_arg(vm, args, 1, "tabsize");
  if (!tabsize) return fail(tabsize.error());
  return owned_result(vm, expandtabs_str(*self, *tabsize));
}

}  // namespace tessaran
