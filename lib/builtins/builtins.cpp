// install_builtins: the built-in classes with their tags, the exception
// classes, the builtins module with its constants and functions, and the
// native methods of the built-in types, all in their fixed order.
#include <fmt/format.h>

#include <algorithm>

#include "lib/builtins/lib_iteration.h"
#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "vm/vm.h"

namespace tessaran {

// Builds the class hierarchy and the `builtins` module of a Vm when install_builtins runs, working
// from constant tables that fix both content and order. new_builtin_type makes each class and
// works out its method resolution order from its first base, so a base has to exist before the
// classes derived from it. The resulting Values go into vm.types and vm.exceptions, which later
// steps index to bind names and to attach native methods through add_native_method. Natives are
// classified by function pointer, which decides how their arguments are read and whether they
// carry a quick form.
Value new_builtin_type(Vm& vm, std::string_view name, BuiltinTypeTag tag, std::span<const Value> bases) {
  auto c = Owned<ClassObject>::make();
  c->name = vm.intern(name);
  c->module = vm.intern("builtins");
  c->bases.assign(bases.begin(), bases.end());
  c->tag = tag;
  Value v = vm.alloc_permanent(HeapObject::make_class(std::move(c)));
  // The record is fetched from the heap again because `c` has been moved into it. The MRO can be
  // started no earlier than this, since its first entry is the class's own Value, which exists
  // only once the object is allocated.
  ClassObject& rec = *vm.heap.get_mut(v).cls();
  rec.mro.push_back(v);
  // With no bases the MRO stays at the class itself, which is the case for `object`. Otherwise the
  // first base's whole MRO is appended: bool over int gives [bool, int, object]. Further bases
  // would be kept in `bases` but add nothing here.
  if (!bases.empty() && vm.is_class(bases[0])) {
    std::span<const Value> rest = vm.class_mro(bases[0]);
    // Copied into a local vector so that the insert below doesn't read through a view into another
    // class's record while this class is being fetched for change.
    std::vector<Value> copy(rest.begin(), rest.end());
    vm.heap.get_mut(v).cls()->mro.insert(vm.heap.get_mut(v).cls()->mro.end(), copy.begin(), copy.end());
  }
  return v;
}

// Creates a new function object on every call, even when the same NativeFn is registered under
// several types, so a flag set on one type's method leaves the others alone. `args_in_place` is
// handed on to the function object; it must be true just for natives that meet the conditions
// stated at kArgsInPlace.
void add_native_method(Vm& vm, Value type, std::string_view static_name, NativeFn fn, bool args_in_place) {
  Value name = vm.intern(static_name);
  Value f = vm.new_builtin_function(static_name, fn, args_in_place);  // rooted
  // If `type` is not a class, nothing is bound and no error is reported, so callers must pass a
  // type that has already been created.
  if (vm.is_class(type)) (void)vm.heap.get_mut(type).cls()->dict.set(vm.heap, name, f);
}

namespace {

using BT = BuiltinType;
using Tag = BuiltinTypeTag;
using EC = ExceptionClass;

// The tag is stored apart from the type because the mapping is not one to one: code,
// builtin_function and method share Tag::function with function, while js_object and super carry
// Tag::object. A tag alone therefore doesn't identify the row it came from.
struct TypeRow {
  BT type;
  Tag tag;
};

// After object and type, in creation order; every base is object but bool's.
constexpr TypeRow kTypes[] = {
    {BT::int_, Tag::int_}, {BT::bool_, Tag::bool_}, {BT::float_, Tag::float_},
    {BT::str, Tag::str}, {BT::bytes, Tag::bytes}, {BT::bytearray, Tag::bytearray},
    {BT::list, Tag::list}, {BT::tuple, Tag::tuple}, {BT::dict, Tag::dict}, {BT::set, Tag::set},
    {BT::frozenset, Tag::frozenset}, {BT::none_type, Tag::none_type},
    {BT::function, Tag::function}, {BT::module_, Tag::module}, {BT::range, Tag::range},
    {BT::slice, Tag::slice}, {BT::property, Tag::property},
    {BT::staticmethod, Tag::staticmethod}, {BT::classmethod, Tag::classmethod},
    {BT::generator, Tag::generator}, {BT::coroutine, Tag::coroutine},
    {BT::async_generator, Tag::async_generator}, {BT::template_, Tag::template_},
    {BT::interpolation, Tag::interpolation}, {BT::iterator, Tag::iterator}, {BT::cell, Tag::cell},
    {BT::not_implemented_type, Tag::not_implemented_type}, {BT::ellipsis, Tag::ellipsis},
    {BT::code, Tag::function}, {BT::js_object, Tag::object}, {BT::super, Tag::object},
    {BT::builtin_function, Tag::function}, {BT::method, Tag::function},
};

// `base` is a position in kExceptions, not an ExceptionClass value, so inserting or moving a row
// shifts the meaning of every index that points at or past it. It must refer to an earlier row,
// since install_builtins creates the classes in one pass and reads the base's Value from
// vm.exceptions.
struct ExcRow {
  EC cls;
  int base;  // index into kExceptions; -1: object
};

// Creation order, each after its base.
constexpr ExcRow kExceptions[] = {
    {EC::base_exception, -1},     {EC::exception, 0},          {EC::system_exit, 0},
    {EC::keyboard_interrupt, 0},  {EC::generator_exit, 0},     {EC::type_error, 1},
    {EC::value_error, 1},         {EC::lookup_error, 1},       {EC::key_error, 7},
    {EC::index_error, 7},         {EC::attribute_error, 1},    {EC::runtime_error, 1},
    {EC::not_implemented_error, 11}, {EC::recursion_error, 11}, {EC::stop_iteration, 1},
    {EC::stop_async_iteration, 1}, {EC::arithmetic_error, 1},  {EC::zero_division_error, 16},
    {EC::overflow_error, 16},     {EC::name_error, 1},         {EC::unbound_local_error, 19},
    {EC::import_error, 1},        {EC::module_not_found_error, 21}, {EC::assertion_error, 1},
    {EC::os_error, 1},            {EC::timeout_error, 24},     {EC::unicode_error, 6},
    {EC::syntax_error, 1},        {EC::cancelled_error, 0},    {EC::warning, 1},
    {EC::deprecation_warning, 29}, {EC::user_warning, 29}, {EC::memory_error, 1},
};
// Catches a class added to the enumeration without a row here, or the reverse. It can't notice a
// wrong base index or a duplicated class, so those need checking by hand.
static_assert(std::size(kExceptions) == kExceptionClassCount);

// Builtins names of the exception classes, aliases included, in order.
struct ExcName {
  // The name a script sees in builtins, which may differ from the class's own name: for an alias
  // the class keeps the entry from kExceptionClassNames.
  const char* name;
  EC cls;
};
// Several rows may lead to one class. IOError and OSError are the same object, so a handler for
// either catches both; UnicodeDecodeError and UnicodeEncodeError likewise both stand for
// UnicodeError. No assertion ties this table to kExceptions, so a new class needs a row here to be
// reachable by name.
constexpr ExcName kExceptionNames[] = {
    {"BaseException", EC::base_exception}, {"Exception", EC::exception},
    {"SystemExit", EC::system_exit}, {"KeyboardInterrupt", EC::keyboard_interrupt},
    {"GeneratorExit", EC::generator_exit}, {"TypeError", EC::type_error},
    {"ValueError", EC::value_error}, {"LookupError", EC::lookup_error},
    {"KeyError", EC::key_error}, {"IndexError", EC::index_error},
    {"AttributeError", EC::attribute_error}, {"RuntimeError", EC::runtime_error},
    {"NotImplementedError", EC::not_implemented_error}, {"RecursionError", EC::recursion_error},
    {"StopIteration", EC::stop_iteration}, {"StopAsyncIteration", EC::stop_async_iteration},
    {"ArithmeticError", EC::arithmetic_error}, {"ZeroDivisionError", EC::zero_division_error},
    {"OverflowError", EC::overflow_error}, {"NameError", EC::name_error},
    {"UnboundLocalError", EC::unbound_local_error}, {"ImportError", EC::import_error},
    {"ModuleNotFoundError", EC::module_not_found_error}, {"AssertionError", EC::assertion_error},
    {"OSError", EC::os_error}, {"IOError", EC::os_error}, {"TimeoutError", EC::timeout_error},
    {"UnicodeError", EC::unicode_error}, {"UnicodeDecodeError", EC::unicode_error},
    {"UnicodeEncodeError", EC::unicode_error}, {"SyntaxError", EC::syntax_error},
    {"CancelledError", EC::cancelled_error}, {"Warning", EC::warning},
    {"DeprecationWarning", EC::deprecation_warning}, {"UserWarning", EC::user_warning},
    {"MemoryError", EC::memory_error},
};

// The builtins names of the classes, in order (after object and type).
constexpr BT kNamedTypes[] = {BT::int_, BT::bool_, BT::float_, BT::str, BT::bytes, BT::bytearray,
                              BT::list, BT::tuple, BT::dict, BT::set, BT::frozenset, BT::range,
                              BT::slice, BT::property, BT::staticmethod, BT::classmethod, BT::super};

// The name serves twice: as the function object's own name and as its key in the builtins
// dictionary.
struct FnRow {
  const char* name;
  NativeFn fn;
};

constexpr FnRow kFunctions[] = {
    {"print", b_print}, {"len", b_len}, {"repr", b_repr}, {"ascii", b_ascii},
    {"isinstance", b_isinstance}, {"issubclass", b_issubclass}, {"getattr", b_getattr},
    {"setattr", b_setattr}, {"hasattr", b_hasattr}, {"delattr", b_delattr},
    {"callable", b_callable}, {"id", b_id}, {"hash", b_hash}, {"sorted", b_sorted},
    {"sum", b_sum}, {"min", b_min}, {"max", b_max}, {"abs", b_abs}, {"round", b_round},
    {"enumerate", b_enumerate}, {"zip", b_zip}, {"map", b_map}, {"filter", b_filter},
    {"any", b_any}, {"all", b_all}, {"iter", b_iter}, {"next", b_next},
    {"reversed", b_reversed}, {"chr", b_chr}, {"ord", b_ord}, {"format", b_format},
    {"divmod", b_divmod}, {"pow", b_pow}, {"hex", b_hex}, {"oct", b_oct}, {"bin", b_bin},
    {"globals", b_globals}, {"compile", b_compile}, {"__match_seq__", b_match_seq},
    {"__match_map__", b_match_map}, {"__match_map_rest__", b_match_map_rest},
    {"__match_class__", b_match_class}, {"exec", b_exec}, {"vars", b_vars}, {"dir", b_dir},
    {"__import__", b_import}, {"__build_class__", b_build_class},
};
// A fixed count, to be changed together with the table, so that a row lost or added by accident
// stops the build.
static_assert(std::size(kFunctions) == 47);

// BaseException has no BuiltinType value, as it lives in vm.exceptions and not in vm.types. Rows
// for it set `exception`, and their `type` is then ignored; BT::object there is just a filler.
struct MethodRow {
  BT type;
  bool exception;  // the type is BaseException
  const char* name;
  NativeFn fn;
};

// Takes the bare enumerator and adds the BT:: prefix, with `exception` false. Rows for
// BaseException can't use it and are written out in full.
#define M(t, n, f) {BT::t, false, n, f}
// Many natives are shared: m_op_len serves str, list, tuple, dict and more, m_list_index also
// serves tuple, and m_generator_send also serves coroutines and async generators. A change to one
// of them reaches every type that lists it. The three BaseException rows are enough for all
// exception classes, because each of those has BaseException in its MRO, where its __init__ comes
// before the one on object.
constexpr MethodRow kMethods[] = {
    M(object, "__init__", native_noop), M(object, "__repr__", m_object_repr),
    M(object, "__str__", m_object_str), M(object, "__format__", m_object_format),
    M(object, "__eq__", m_object_eq), M(object, "__ne__", m_object_ne),
    M(object, "__hash__", m_object_hash), M(object, "__setattr__", m_object_setattr),
    M(object, "__getattribute__", m_object_getattribute), M(object, "__delattr__", m_object_delattr),
    M(object, "__init_subclass__", native_noop),
    M(type, "mro", m_type_mro),
    {BT::object, true, "__init__", m_exception_init},
    {BT::object, true, "with_traceback", m_exception_with_traceback},
    {BT::object, true, "add_note", m_exception_add_note},
    M(str, "join", m_str_join), M(str, "split", m_str_split), M(str, "rsplit", m_str_rsplit),
    M(str, "strip", m_str_strip), M(str, "lstrip", m_str_lstrip), M(str, "rstrip", m_str_rstrip),
    M(str, "replace", m_str_replace), M(str, "startswith", m_str_startswith),
    M(str, "endswith", m_str_endswith), M(str, "find", m_str_find), M(str, "rfind", m_str_rfind),
    M(str, "index", m_str_index), M(str, "rindex", m_str_rindex), M(str, "count", m_str_count),
    M(str, "lower", m_str_lower), M(str, "upper", m_str_upper), M(str, "title", m_str_title),
    M(str, "capitalize", m_str_capitalize), M(str, "swapcase", m_str_swapcase),
    M(str, "casefold", m_str_casefold), M(str, "isdigit", m_str_isdigit),
    M(str, "isascii", m_str_isascii), M(str, "isdecimal", m_str_isdecimal),
    M(str, "isnumeric", m_str_isnumeric), M(str, "isalpha", m_str_isalpha),
    M(str, "isalnum", m_str_isalnum), M(str, "isspace", m_str_isspace),
    M(str, "isupper", m_str_isupper), M(str, "islower", m_str_islower),
    M(str, "isidentifier", m_str_isidentifier), M(str, "format", m_str_format),
    M(str, "format_map", m_str_format_map), M(str, "partition", m_str_partition),
    M(str, "rpartition", m_str_rpartition), M(str, "splitlines", m_str_splitlines),
    M(str, "encode", m_str_encode), M(str, "zfill", m_str_zfill), M(str, "center", m_str_center),
    M(str, "ljust", m_str_ljust), M(str, "rjust", m_str_rjust),
    M(str, "removeprefix", m_str_removeprefix), M(str, "removesuffix", m_str_removesuffix),
    M(str, "expandtabs", m_str_expandtabs), M(str, "__getitem__", m_op_getitem),
    M(str, "__len__", m_op_len), M(str, "__contains__", m_op_contains),
    M(str, "__hash__", m_object_hash), M(str, "__eq__", m_op_eq), M(str, "__lt__", m_op_lt),
    M(str, "__add__", m_op_add), M(str, "__mul__", m_op_mul), M(str, "__mod__", m_op_mod),
    M(str, "__iter__", m_op_iter),
    M(list, "append", m_list_append), M(list, "extend", m_list_extend),
    M(list, "insert", m_list_insert), M(list, "pop", m_list_pop), M(list, "remove", m_list_remove),
    M(list, "index", m_list_index), M(list, "count", m_list_count), M(list, "clear", m_list_clear),
    M(list, "copy", m_list_copy), M(list, "reverse", m_list_reverse), M(list, "sort", m_list_sort),
    M(list, "__getitem__", m_op_getitem), M(list, "__setitem__", m_op_setitem),
    M(list, "__delitem__", m_op_delitem), M(list, "__len__", m_op_len),
    M(list, "__contains__", m_op_contains), M(list, "__iter__", m_op_iter),
    M(list, "__eq__", m_op_eq), M(list, "__add__", m_op_add), M(list, "__mul__", m_op_mul),
    M(tuple, "index", m_list_index), M(tuple, "count", m_list_count),
    M(tuple, "__getitem__", m_op_getitem), M(tuple, "__len__", m_op_len),
    M(tuple, "__contains__", m_op_contains), M(tuple, "__iter__", m_op_iter),
    M(tuple, "__eq__", m_op_eq), M(tuple, "__hash__", m_object_hash),
    M(tuple, "__add__", m_op_add), M(tuple, "__mul__", m_op_mul),
    M(dict, "get", m_dict_get), M(dict, "keys", m_dict_keys), M(dict, "values", m_dict_values),
    M(dict, "items", m_dict_items), M(dict, "pop", m_dict_pop), M(dict, "popitem", m_dict_popitem),
    M(dict, "setdefault", m_dict_setdefault), M(dict, "update", m_dict_update),
    M(dict, "clear", m_dict_clear), M(dict, "copy", m_dict_copy),
    M(dict, "fromkeys", m_dict_fromkeys), M(dict, "__getitem__", m_op_getitem),
    M(dict, "__setitem__", m_op_setitem), M(dict, "__delitem__", m_op_delitem),
    M(dict, "__len__", m_op_len), M(dict, "__contains__", m_op_contains),
    M(dict, "__iter__", m_op_iter), M(dict, "__eq__", m_op_eq), M(dict, "__or__", m_op_or),
#define SET_METHODS(t)                                                                            \
  M(t, "add", m_set_add), M(t, "remove", m_set_remove), M(t, "discard", m_set_discard),          \
      M(t, "pop", m_set_pop), M(t, "clear", m_set_clear), M(t, "copy", m_set_copy),              \
      M(t, "update", m_set_update), M(t, "union", m_set_union),                                  \
      M(t, "intersection", m_set_intersection), M(t, "difference", m_set_difference),            \
      M(t, "symmetric_difference", m_set_symmetric_difference), M(t, "issubset", m_set_issubset), \
      M(t, "issuperset", m_set_issuperset), M(t, "isdisjoint", m_set_isdisjoint),                \
      M(t, "__len__", m_op_len), M(t, "__contains__", m_op_contains), M(t, "__iter__", m_op_iter), \
      M(t, "__eq__", m_op_eq), M(t, "__or__", m_op_or)
    SET_METHODS(set), SET_METHODS(frozenset),
#undef SET_METHODS
    M(int_, "bit_length", m_int_bit_length), M(int_, "to_bytes", m_int_to_bytes),
    M(int_, "__index__", m_int_index), M(int_, "__int__", m_int_int),
    M(int_, "__hash__", m_object_hash), M(int_, "__eq__", m_op_eq), M(int_, "__lt__", m_op_lt),
    M(int_, "__add__", m_op_add), M(int_, "__sub__", m_op_sub), M(int_, "__mul__", m_op_mul),
    M(int_, "__neg__", m_op_neg),
    M(float_, "is_integer", m_float_is_integer), M(float_, "__hash__", m_object_hash),
    M(float_, "__eq__", m_op_eq), M(float_, "__lt__", m_op_lt), M(float_, "__add__", m_op_add),
    M(float_, "__sub__", m_op_sub), M(float_, "__mul__", m_op_mul), M(float_, "__neg__", m_op_neg),
#define BYTES_METHODS(t)                                                                          \
  M(t, "decode", m_bytes_decode), M(t, "hex", m_bytes_hex), M(t, "find", m_bytes_find),          \
      M(t, "startswith", m_bytes_startswith), M(t, "endswith", m_bytes_endswith),                \
      M(t, "join", m_bytes_join), M(t, "split", m_bytes_split), M(t, "strip", m_bytes_strip),    \
      M(t, "lstrip", m_bytes_lstrip), M(t, "rstrip", m_bytes_rstrip), M(t, "replace", m_bytes_replace)
    BYTES_METHODS(bytes), M(bytes, "__len__", m_op_len), M(bytes, "__getitem__", m_op_getitem),
    BYTES_METHODS(bytearray), M(bytearray, "append", m_bytearray_append),
    M(bytearray, "extend", m_bytearray_extend), M(bytearray, "__len__", m_op_len),
#undef BYTES_METHODS
    M(generator, "send", m_generator_send), M(generator, "throw", m_generator_throw),
    M(generator, "close", m_generator_close), M(generator, "__next__", m_generator_next),
    M(generator, "__iter__", m_op_iter),
    M(coroutine, "send", m_generator_send), M(coroutine, "throw", m_generator_throw),
    M(coroutine, "close", m_generator_close), M(coroutine, "__await__", m_op_iter),
    M(async_generator, "send", m_generator_send),
    M(async_generator, "throw", m_generator_throw),
    M(async_generator, "close", m_generator_close),
    M(async_generator, "__aiter__", m_op_iter), M(async_generator, "__anext__", m_async_generator_anext),
    M(async_generator, "_async_yielded", m_async_generator_async_yielded),
    M(iterator, "__next__", m_generator_next), M(iterator, "__iter__", m_op_iter),
    M(none_type, "__bool__", m_none_bool),
};
#undef M
// 220 through add_native_method, with type.__init__; type.__new__ besides.
static_assert(std::size(kMethods) + 1 == 220);

// The cheap natives that read their arguments in place (see
// NativeFunctionObject::args_in_place): they run no script code, or copy
// their arguments before they do.
constexpr NativeFn kArgsInPlace[] = {
    b_len, b_abs, b_min, b_max, b_isinstance,
    m_list_append, m_list_pop, m_list_insert, m_dict_get, m_dict_setdefault,
    m_str_isdigit, m_str_isascii, m_str_isdecimal, m_str_isnumeric, m_str_isalpha, m_str_isalnum,
    m_str_isspace, m_str_isupper, m_str_islower, m_str_isidentifier,
    m_str_lower, m_str_upper, m_str_startswith, m_str_endswith, m_str_strip, m_str_lstrip, m_str_rstrip,
};

// Looks the native up by address, so the answer holds wherever that function is registered: b_len
// gives true, b_sum false. The linear scan costs nothing at call time, because it runs during
// installation and the result is kept in the function object.
bool args_in_place(NativeFn fn) { return std::ranges::find(kArgsInPlace, fn) != std::end(kArgsInPlace); }

// The methods the call instructions answer themselves in their usual case.
NativeQuick quick_form(NativeFn fn) {
  // Matching is by function pointer, not by name: m_list_append gets a quick form, while
  // m_bytearray_append, also bound as `append`, falls through to None.
  if (fn == m_dict_get) return NativeQuick::DictGet;
  if (fn == m_set_add) return NativeQuick::SetAdd;
  if (fn == m_list_append) return NativeQuick::ListAppend;
  return NativeQuick::None;
}

}  // namespace

// The steps depend on one another and can't be reordered freely. Classes come first, since the
// naming and method steps read vm.types and vm.exceptions; the builtins dictionary must exist
// before steps 6 to 8 write to it; and the methods go on last, when every type they name has its
// slot filled.
void install_builtins(Vm& vm) {
  // What the core's calls of classes, iteration and properties reach here.
  vm.library.call_builtin_type = call_builtin_type;
  vm.library.step_builtin_cursor = step_builtin_cursor;
  vm.library.property_accessor = m_property_accessor;
  // The same native that kMethods binds as `send`, so the core's own resumption of a generator and
  // a script's call of the method run the same code.
  vm.library.generator_send = m_generator_send;

  // 1-2. object and type.
  Value object = new_builtin_type(vm, "object", Tag::object, {});
  // Stored by hand, as is `type` below, because neither has a row in kTypes; the method table
  // later looks both up through this array.
  vm.types[size_t(BT::object)] = object;
  Value type = new_builtin_type(vm, "type", Tag::type, std::span(&object, 1));
  vm.types[size_t(BT::type)] = type;
  Value new_fn = vm.new_builtin_function("type.__new__", m_type_new);
  // Wrapped as a staticmethod so that looking `__new__` up on a class doesn't bind a receiver; the
  // class is passed as an ordinary argument. add_native_method stores a bare function, which is
  // why this entry is set directly.
  Value new_static = vm.alloc_permanent(HeapObject::make_staticmethod(new_fn));
  (void)vm.heap.get_mut(type).cls()->dict.set(vm.heap, vm.intern("__new__"), new_static);
  // Registered here and not in kMethods, which is the extra one in the count asserted below that
  // table.
  add_native_method(vm, type, "__init__", native_noop);

  // 3. The other built-in types.
  for (const TypeRow& row : kTypes) {
    // bool's base is read from the slot filled by an earlier turn of this same loop, so int_ has
    // to stay ahead of bool_ in kTypes.
    Value base = row.type == BT::bool_ ? vm.types[size_t(BT::int_)] : object;
    vm.types[size_t(row.type)] =
        new_builtin_type(vm, kBuiltinTypeNames[size_t(row.type)], row.tag, std::span(&base, 1));
  }

  // 4. The exception classes.
  for (const ExcRow& row : kExceptions) {
    // The index is turned into a class through the table and then into a Value. For timeout_error,
    // base 24 is os_error, whose base 1 is exception, whose base 0 is base_exception, whose base
    // -1 is object; its MRO is therefore those five classes in that order, starting with itself.
    Value base = row.base < 0 ? object : vm.exceptions[size_t(kExceptions[row.base].cls)];
    vm.exceptions[size_t(row.cls)] = new_builtin_type(vm, kExceptionClassNames[size_t(row.cls)],
                                                      Tag::exception, std::span(&base, 1));
  }

  // 5. The builtins dictionary and module.
  vm.builtins = vm.alloc_permanent(HeapObject::make_dict(PyDict()));
  vm.dict_set(vm.builtins, vm.names.name, vm.intern("builtins"));
  // The module is given vm.builtins itself, so the names that steps 6 to 8 add to that dictionary
  // are the module's contents.
  Value module = vm.alloc_permanent(HeapObject::make_module(vm.intern("builtins"), vm.builtins));
  vm.dict_set(vm.sys_modules, vm.intern("builtins"), module);

  // 6. Class names.
  vm.dict_set(vm.builtins, vm.intern("object"), object);
  vm.dict_set(vm.builtins, vm.intern("type"), type);
  // The key is the same text the class was created with. Types left out of kNamedTypes, such as
  // none_type and generator, get no name in builtins and are reached through vm.types.
  for (BT t : kNamedTypes) vm.dict_set_text(vm.builtins, kBuiltinTypeNames[size_t(t)], vm.types[size_t(t)]);
  for (const ExcName& e : kExceptionNames) vm.dict_set_text(vm.builtins, e.name, vm.exceptions[size_t(e.cls)]);

  // 7. Constants.
  vm.dict_set_text(vm.builtins, "NotImplemented",
                   vm.alloc_permanent(HeapObject::make_singleton(ObjectKind::NotImplemented)));
  vm.dict_set_text(vm.builtins, "Ellipsis", vm.alloc_permanent(HeapObject::make_singleton(ObjectKind::Ellipsis)));
  // None and the booleans are plain Values and need no allocation, unlike the two singletons
  // above.
  vm.dict_set_text(vm.builtins, "None", kNone);
  vm.dict_set_text(vm.builtins, "True", Value::boolean(true));
  vm.dict_set_text(vm.builtins, "False", Value::boolean(false));
  vm.dict_set_text(vm.builtins, "__debug__", Value::boolean(true));

  // 8. Functions.
  for (const FnRow& f : kFunctions) {
    Value fn = vm.new_builtin_function(f.name, f.fn, args_in_place(f.fn));
    // Keeps the very function object that is bound as `len`, and likewise `next` below. vm.library
    // therefore still holds the original after a script binds the name to something else.
    if (f.fn == b_len) vm.library.len_function = fn;
    if (f.fn == b_next) vm.library.next_function = fn;
    vm.dict_set_text(vm.builtins, f.name, fn);
  }

  // 9. Native methods.
  Value base_exception = vm.exceptions[size_t(EC::base_exception)];
  for (const MethodRow& m : kMethods) {
    // The flag is tested first because vm.types[BT::object] would otherwise put the exception
    // methods on object itself.
    const Value type = m.exception ? base_exception : vm.types[size_t(m.type)];
    add_native_method(vm, type, m.name, m.fn, args_in_place(m.fn));
    if (const NativeQuick q = quick_form(m.fn); q != NativeQuick::None) {
      // add_native_method returns nothing, so the function object is read back from the class
      // under the interned name it was just stored with. value() relies on that store having taken
      // place.
      const Value f = vm.heap.get(type).cls()->dict.get(vm.heap, vm.intern(m.name)).value();
      vm.heap.get_mut(f).native().quick = q;
    }
  }

  // Errors raised by the runtime's own operations are real exception objects.
  install_engine_hooks(vm);
}

}  // namespace tessaran
