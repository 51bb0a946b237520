// The well-known names, built-in types and exception classes every Vm holds,
// each as one X-macro list so the order (which other code relies on) is
// written once. Static names are interned at construction and compared by word.
#pragma once

#include <cstddef>

// X(member, text): the 126 static names, in interning order.
#define TESSARAN_STATIC_NAMES(X)                                              \
  X(init, "__init__") X(new_, "__new__") X(call, "__call__")                  \
  X(getattr, "__getattr__") X(getattribute, "__getattribute__")               \
  X(setattr, "__setattr__") X(delattr, "__delattr__") X(repr, "__repr__")     \
  X(str, "__str__") X(format, "__format__") X(eq, "__eq__") X(ne, "__ne__")   \
  X(lt, "__lt__") X(le, "__le__") X(gt, "__gt__") X(ge, "__ge__")             \
  X(hash, "__hash__") X(bool_, "__bool__") X(len, "__len__")                  \
  X(getitem, "__getitem__") X(setitem, "__setitem__")                         \
  X(delitem, "__delitem__") X(contains, "__contains__") X(iter, "__iter__")   \
  X(next, "__next__") X(reversed, "__reversed__") X(enter, "__enter__")       \
  X(exit, "__exit__") X(aenter, "__aenter__") X(aexit, "__aexit__")           \
  X(await, "__await__") X(aiter, "__aiter__") X(anext, "__anext__")           \
  X(add, "__add__") X(radd, "__radd__") X(sub, "__sub__")                     \
  X(rsub, "__rsub__") X(mul, "__mul__") X(rmul, "__rmul__")                   \
  X(truediv, "__truediv__") X(rtruediv, "__rtruediv__")                       \
  X(floordiv, "__floordiv__") X(rfloordiv, "__rfloordiv__")                   \
  X(mod, "__mod__") X(rmod, "__rmod__") X(pow, "__pow__")                     \
  X(rpow, "__rpow__") X(matmul, "__matmul__") X(neg, "__neg__")               \
  X(pos, "__pos__") X(invert, "__invert__") X(and_, "__and__")                \
  X(rand, "__rand__") X(or_, "__or__") X(ror, "__ror__") X(xor_, "__xor__")   \
  X(rxor, "__rxor__") X(lshift, "__lshift__") X(rshift, "__rshift__")         \
  X(iadd, "__iadd__") X(isub, "__isub__") X(imul, "__imul__")                 \
  X(ior, "__ior__") X(iand, "__iand__") X(index, "__index__")                 \
  X(int_, "__int__") X(float_, "__float__") X(missing, "__missing__")         \
  X(name, "__name__") X(qualname, "__qualname__") X(module_, "__module__")    \
  X(doc, "__doc__") X(class_, "__class__") X(dict, "__dict__")                \
  X(classcell, "__classcell__") X(mro, "__mro__") X(bases, "__bases__")       \
  X(package, "__package__") X(file, "__file__") X(all, "__all__")             \
  X(slots, "__slots__") X(path, "__path__") X(builtins, "__builtins__")       \
  X(traceback, "__traceback__") X(cause, "__cause__")                         \
  X(context, "__context__") X(suppress_context, "__suppress_context__")       \
  X(self, "__self__") X(func, "__func__") X(code, "__code__")                 \
  X(defaults, "__defaults__") X(closure, "__closure__")                       \
  X(globals, "__globals__") X(annotations, "__annotations__")                 \
  X(wrapped, "__wrapped__") X(main, "__main__") X(args, "args")               \
  X(keys, "keys") X(get, "get") X(send, "send") X(throw_, "throw")            \
  X(close, "close") X(value, "value") X(strings, "strings")                   \
  X(interpolations, "interpolations") X(expression, "expression")             \
  X(conversion, "conversion") X(format_spec, "format_spec")                   \
  X(start, "start") X(stop, "stop") X(step, "step") X(fget, "fget")           \
  X(fset, "fset") X(setter, "setter") X(getter, "getter")                     \
  X(deleter, "deleter") X(spec, "__spec__") X(loader, "__loader__")           \
  X(empty, "") X(object, "object") X(set_name, "__set_name__")                \
  X(init_subclass, "__init_subclass__") X(with_traceback, "with_traceback")   \
  X(class_getitem, "__class_getitem__") X(init_py, "__init__.py")             \
  X(kwdefaults, "__kwdefaults__")

// X(member, script name): the 35 built-in types the Vm keeps, in order.
#define TESSARAN_BUILTIN_TYPES(X)                                             \
  X(object, "object") X(type, "type") X(int_, "int") X(bool_, "bool")         \
  X(float_, "float") X(str, "str") X(bytes, "bytes")                          \
  X(bytearray, "bytearray") X(list, "list") X(tuple, "tuple")                 \
  X(dict, "dict") X(set, "set") X(frozenset, "frozenset")                     \
  X(none_type, "NoneType") X(function, "function") X(module_, "module")       \
  X(range, "range") X(slice, "slice") X(property, "property")                 \
  X(staticmethod, "staticmethod") X(classmethod, "classmethod")               \
  X(generator, "generator") X(coroutine, "coroutine")                         \
  X(async_generator, "async_generator") X(template_, "Template")              \
  X(interpolation, "Interpolation") X(iterator, "iterator") X(cell, "cell")   \
  X(not_implemented_type, "NotImplementedType") X(ellipsis, "ellipsis")       \
  X(code, "code") X(js_object, "JsObject") X(super, "super")                  \
  X(builtin_function, "builtin_function_or_method") X(method, "method")

// X(member, class name): the 33 exception classes the Vm keeps, in order.
#define TESSARAN_EXCEPTION_CLASSES(X)                                         \
  X(base_exception, "BaseException") X(exception, "Exception")                \
  X(type_error, "TypeError") X(value_error, "ValueError")                     \
  X(key_error, "KeyError") X(index_error, "IndexError")                       \
  X(attribute_error, "AttributeError") X(runtime_error, "RuntimeError")       \
  X(not_implemented_error, "NotImplementedError")                             \
  X(stop_iteration, "StopIteration")                                          \
  X(stop_async_iteration, "StopAsyncIteration")                               \
  X(zero_division_error, "ZeroDivisionError")                                 \
  X(arithmetic_error, "ArithmeticError") X(lookup_error, "LookupError")       \
  X(name_error, "NameError") X(unbound_local_error, "UnboundLocalError")      \
  X(import_error, "ImportError")                                              \
  X(module_not_found_error, "ModuleNotFoundError")                            \
  X(assertion_error, "AssertionError") X(overflow_error, "OverflowError")     \
  X(os_error, "OSError") X(unicode_error, "UnicodeError")                     \
  X(recursion_error, "RecursionError") X(timeout_error, "TimeoutError")       \
  X(generator_exit, "GeneratorExit") X(syntax_error, "SyntaxError")           \
  X(cancelled_error, "CancelledError")                                        \
  X(keyboard_interrupt, "KeyboardInterrupt") X(system_exit, "SystemExit")     \
  X(warning, "Warning") X(deprecation_warning, "DeprecationWarning")          \
  X(user_warning, "UserWarning") X(memory_error, "MemoryError")

namespace tessaran {

// Each entry expands to +1 and both of its arguments are dropped, so a list of three entries
// becomes 0 +1 +1 +1 = 3, a constant the compiler can use as an array bound.
#define TESSARAN_COUNT(m, t) +1
// The leading 0 keeps the expression valid even for an empty list. This count sizes
// kStaticNameTexts, which is filled from the same list, so bound and initialisers cannot drift
// apart.
inline constexpr std::size_t kStaticNameCount = 0 TESSARAN_STATIC_NAMES(TESSARAN_COUNT);
// Also one past the last BuiltinType: enumerators run from 0 (object) to 34 (method), so a loop
// over all types stops before this value.
inline constexpr std::size_t kBuiltinTypeCount = 0 TESSARAN_BUILTIN_TYPES(TESSARAN_COUNT);
// Likewise one past the last ExceptionClass, memory_error, whose value is 32.
inline constexpr std::size_t kExceptionClassCount = 0 TESSARAN_EXCEPTION_CLASSES(TESSARAN_COUNT);
#undef TESSARAN_COUNT
// Adding or removing an entry stops the build until the number here is changed as well. Only the
// length is checked: two swapped entries still compile, although every index taken from their
// positions changes meaning.
static_assert(kStaticNameCount == 126);
// An entry put in the middle shifts all those after it; a new one right behind object, for
// example, would move type from 1 to 2. Appending at the end leaves the existing indexes as they
// are.
static_assert(kBuiltinTypeCount == 35);
// The order is not base before derived: KeyError is entry 4 while LookupError is entry 13, and
// ZeroDivisionError (11) precedes ArithmeticError (12). Code walking this list cannot assume that
// a class's base has already been passed.
static_assert(kExceptionClassCount == 33);

// Index of each built-in type in Vm::types.
enum class BuiltinType : unsigned char {
// Keeps the member and drops the text. Members such as int_, bool_ and template_ end in an
// underscore because the bare words are C++ keywords and could not be enumerators.
#define TESSARAN_ENUM(m, t) m,
  // No entry has an explicit value, so each enumerator equals its position in the list: object is
  // 0, type 1, int_ 2. The comma after the last one is allowed in an enum, and 35 values fit
  // easily in an unsigned char.
  TESSARAN_BUILTIN_TYPES(TESSARAN_ENUM)
#undef TESSARAN_ENUM
};

// Index of each exception class in Vm::exceptions.
enum class ExceptionClass : unsigned char {
// The helper can be defined anew because it was undefined after the first enum; without that, a
// later change to just one of the two definitions would be a conflicting redefinition.
#define TESSARAN_ENUM(m, t) m,
  // Positions match kExceptionClassNames in the same way: type_error is 2, and entry 2 of that
  // array is "TypeError".
  TESSARAN_EXCEPTION_CLASSES(TESSARAN_ENUM)
#undef TESSARAN_ENUM
};

// Script names, indexed like the enums and the static names.
extern const char* const kStaticNameTexts[kStaticNameCount];
// BuiltinType is a scoped enum, so it must be cast to an integer to index this array. The text can
// differ from the member's spelling: none_type gives "NoneType" and builtin_function gives
// "builtin_function_or_method".
extern const char* const kBuiltinTypeNames[kBuiltinTypeCount];
// The extern matters for the definition too: a const array at namespace scope has internal linkage
// by default, and names.cpp gets external linkage by seeing this declaration first. The entries
// point to string literals, which last for the whole program and must not be freed.
extern const char* const kExceptionClassNames[kExceptionClassCount];

}  // namespace tessaran
