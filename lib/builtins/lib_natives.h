// The native functions of the builtins module and the native methods of the
// built-in types, declared in one place so that install_builtins can store
// them in their fixed order. Each file that implements a group says so above
// the group.
#pragma once

#include <span>

#include "vm/engine.h"
#include "vm/object.h"
#include "vm/result.h"
#include "vm/value.h"

namespace tessaran {

#define TESSARAN_NATIVE_DECL(fn) VmResult fn(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs);

// Builtins: output and text (lib_builtins.cpp).
#define TESSARAN_NATIVES_OUTPUT(X) X(b_print) X(b_len) X(b_repr) X(b_ascii)

// Builtins: objects, attributes and code (lib_objects.cpp).
#define TESSARAN_NATIVES_OBJECTS(X)                                                        \
  X(b_isinstance) X(b_issubclass) X(b_getattr) X(b_setattr) X(b_hasattr) X(b_delattr)     \
  X(b_callable) X(b_id) X(b_hash) X(b_format) X(b_globals) X(b_compile) X(b_exec)          \
  X(b_vars) X(b_dir) X(b_import) X(b_build_class)

// Builtins: pattern matching (lib_match.cpp).
#define TESSARAN_NATIVES_MATCH(X) X(b_match_seq) X(b_match_map) X(b_match_map_rest) X(b_match_class)

// Builtins: numbers, ordering and iteration (lib_iteration.cpp).
#define TESSARAN_NATIVES_NUMBERS(X)                                                        \
  X(b_sorted) X(b_sum) X(b_min) X(b_max) X(b_abs) X(b_round) X(b_enumerate) X(b_zip)       \
  X(b_map) X(b_filter) X(b_any) X(b_all) X(b_iter) X(b_next) X(b_reversed) X(b_chr)       \
  X(b_ord) X(b_divmod) X(b_pow) X(b_hex) X(b_oct) X(b_bin)

// Shared operator methods, one implementation per name (lib_opmethods.cpp).
#define TESSARAN_NATIVES_OPS(X)                                                            \
  X(m_op_eq) X(m_op_lt) X(m_op_add) X(m_op_sub) X(m_op_mul) X(m_op_mod) X(m_op_or)         \
  X(m_op_neg) X(m_op_len) X(m_op_iter) X(m_op_getitem) X(m_op_setitem) X(m_op_delitem)     \
  X(m_op_contains)

// object, type, BaseException, NoneType, the shared __hash__ and the property
// accessors (lib_object_methods.cpp).
#define TESSARAN_NATIVES_OBJECT_METHODS(X)                                                 \
  X(m_object_repr) X(m_object_str) X(m_object_format) X(m_object_eq) X(m_object_ne)        \
  X(m_object_hash) X(m_object_setattr) X(m_object_getattribute) X(m_object_delattr)        \
  X(m_type_new) X(m_type_mro) X(m_exception_init) X(m_exception_with_traceback)            \
  X(m_exception_add_note) X(m_none_bool) X(m_property_accessor)

// list and tuple (lib_list.cpp).
#define TESSARAN_NATIVES_LIST(X)                                                           \
  X(m_list_append) X(m_list_extend) X(m_list_insert) X(m_list_pop) X(m_list_remove)        \
  X(m_list_index) X(m_list_count) X(m_list_clear) X(m_list_copy) X(m_list_reverse)         \
  X(m_list_sort)

// dict, set and frozenset (lib_dict.cpp).
#define TESSARAN_NATIVES_DICT(X)                                                           \
  X(m_dict_get) X(m_dict_keys) X(m_dict_values) X(m_dict_items) X(m_dict_pop)              \
  X(m_dict_popitem) X(m_dict_setdefault) X(m_dict_update) X(m_dict_clear) X(m_dict_copy)   \
  X(m_dict_fromkeys) X(m_set_add) X(m_set_remove) X(m_set_discard) X(m_set_pop)            \
  X(m_set_clear) X(m_set_copy) X(m_set_update) X(m_set_union) X(m_set_intersection)        \
  X(m_set_difference) X(m_set_symmetric_difference) X(m_set_issubset) X(m_set_issuperset)  \
  X(m_set_isdisjoint)

// int and float (lib_number.cpp).
#define TESSARAN_NATIVES_NUMBER(X) \
  X(m_int_bit_length) X(m_int_to_bytes) X(m_int_index) X(m_int_int) X(m_float_is_integer)

// str (lib_str.cpp).
#define TESSARAN_NATIVES_STR(X)                                                            \
  X(m_str_join) X(m_str_split) X(m_str_rsplit) X(m_str_strip) X(m_str_lstrip)              \
  X(m_str_rstrip) X(m_str_replace) X(m_str_startswith) X(m_str_endswith) X(m_str_find)     \
  X(m_str_rfind) X(m_str_index) X(m_str_rindex) X(m_str_count) X(m_str_lower)              \
  X(m_str_upper) X(m_str_title) X(m_str_capitalize) X(m_str_swapcase) X(m_str_casefold)    \
  X(m_str_isdigit) X(m_str_isascii) X(m_str_isdecimal) X(m_str_isnumeric)                  \
  X(m_str_isalpha) X(m_str_isalnum) X(m_str_isspace) X(m_str_isupper) X(m_str_islower)     \
  X(m_str_isidentifier) X(m_str_partition) X(m_str_rpartition) X(m_str_splitlines)         \
  X(m_str_encode) X(m_str_zfill) X(m_str_center) X(m_str_ljust) X(m_str_rjust)             \
  X(m_str_removeprefix) X(m_str_removesuffix) X(m_str_expandtabs)

// str.format and str.format_map (lib_format.cpp).
#define TESSARAN_NATIVES_FORMAT(X) X(m_str_format) X(m_str_format_map)

// bytes and bytearray (lib_bytes.cpp).
#define TESSARAN_NATIVES_BYTES(X)                                                          \
  X(m_bytes_decode) X(m_bytes_hex) X(m_bytes_find) X(m_bytes_startswith)                   \
  X(m_bytes_endswith) X(m_bytes_join) X(m_bytes_split) X(m_bytes_strip) X(m_bytes_lstrip)  \
  X(m_bytes_rstrip) X(m_bytes_replace) X(m_bytearray_append) X(m_bytearray_extend)

// generator, coroutine, async_generator and iterator (lib_generator.cpp);
// send, throw and close serve all three kinds.
#define TESSARAN_NATIVES_GENERATOR(X)                                                      \
  X(m_generator_send) X(m_generator_throw) X(m_generator_close) X(m_generator_next)        \
  X(m_async_generator_anext) X(m_async_generator_async_yielded)

TESSARAN_NATIVES_OUTPUT(TESSARAN_NATIVE_DECL)
TESSARAN_NATIVES_OBJECTS(TESSARAN_NATIVE_DECL)
TESSARAN_NATIVES_MATCH(TESSARAN_NATIVE_DECL)
TESSARAN_NATIVES_NUMBERS(TESSARAN_NATIVE_DECL)
TESSARAN_NATIVES_OPS(TESSARAN_NATIVE_DECL)
TESSARAN_NATIVES_OBJECT_METHODS(TESSARAN_NATIVE_DECL)
TESSARAN_NATIVES_LIST(TESSARAN_NATIVE_DECL)
TESSARAN_NATIVES_DICT(TESSARAN_NATIVE_DECL)
TESSARAN_NATIVES_NUMBER(TESSARAN_NATIVE_DECL)
TESSARAN_NATIVES_STR(TESSARAN_NATIVE_DECL)
TESSARAN_NATIVES_FORMAT(TESSARAN_NATIVE_DECL)
TESSARAN_NATIVES_BYTES(TESSARAN_NATIVE_DECL)
TESSARAN_NATIVES_GENERATOR(TESSARAN_NATIVE_DECL)

#undef TESSARAN_NATIVE_DECL

// The constructor behind a call of a built-in class (or of a subclass of one,
// cls being the class called), selected by its tag (lib_constructors.cpp).
VmResult call_builtin_type(Vm& vm, Value cls, BuiltinTypeTag tag, std::span<const Value> args,
                           std::span<const KwArg> kwargs);
// Its two halves: object, super, type, property, staticmethod, classmethod
// and the exception classes (lib_class_constructors.cpp); every other tag
// (lib_value_constructors.cpp).
VmResult construct_class_kind(Vm& vm, Value cls, BuiltinTypeTag tag, std::span<const Value> args,
                              std::span<const KwArg> kwargs);
VmResult construct_value_kind(Vm& vm, Value cls, BuiltinTypeTag tag, std::span<const Value> args,
                              std::span<const KwArg> kwargs);

// A new built-in class: interned name, module "builtins", the given tag, the
// MRO of its first base after itself; a permanent root.
Value new_builtin_type(Vm& vm, std::string_view name, BuiltinTypeTag tag, std::span<const Value> bases);

// The built-in classes, exception classes, builtins module, native methods
// and the core's LibraryHooks, into a new Vm (install_runtime's first step).
void install_builtins(Vm& vm);

// Makes, roots and (when type is a class) stores a native method under its
// static name, without advancing any class version.
void add_native_method(Vm& vm, Value type, std::string_view static_name, NativeFn fn, bool args_in_place = false);

}  // namespace tessaran
