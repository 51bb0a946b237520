// The interpreter loop, calls, exceptions and tracebacks, on code objects
// built by hand.
#include <gtest/gtest.h>

#include "builder.h"

namespace tessaran::test {
namespace {

using O = Opcode;

// The operand stack and the frame list must both be empty once the module returns. A loop that
// left one value behind per pass would still give 100000, but it would fail here.
TEST(Interp, CountingLoop) {
  auto vm = make_vm();
  RunResult r = run_module(*vm, call_module("count", counting_function(), 100000));
  ASSERT_FALSE(r.raised) << r.text;
  EXPECT_EQ(r.value, Value::small_int(100000));
  EXPECT_TRUE(vm->stack.empty());
  EXPECT_TRUE(vm->frames.empty());
}

TEST(Interp, RecursiveCall) {
  auto vm = make_vm();
  RunResult r = run_module(*vm, call_module("fib", fib_function(), 20));
  ASSERT_FALSE(r.raised) << r.text;
  EXPECT_EQ(r.value, Value::small_int(6765));
  // fib(20) is 6765. The native depth must be back at 0 after thousands of nested returns, or
  // later calls on the same Vm would start closer to the recursion limit.
  EXPECT_EQ(vm->native_depth, 0u);
  EXPECT_TRUE(vm->stack.empty());
}

TEST(Interp, SmallIntAdditionOverflowsIntoBoxedInt) {
  auto vm = make_vm();
  CodeSpec m;
  // INT32_MAX + 1 is 2147483648, one past what a 32-bit small int holds, so the sum has to come
  // back as a reference to a heap integer. Wrapping round to a negative small int would fail the
  // is_ref check.
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(INT32_MAX)));
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(1)));
  m.emit(O::BinaryOp, 0);
  m.emit(O::ReturnValue);
  RunResult r = run_module(*vm, m);
  ASSERT_FALSE(r.raised) << r.text;
  ASSERT_TRUE(r.value.is_ref());
  // The test's own sum is widened to int64_t first, because adding 1 to INT32_MAX as an int would
  // overflow.
  EXPECT_EQ(vm->heap.get(r.value).big_int(), int64_t{INT32_MAX} + 1);
}

TEST(Interp, UnboundLocalAndDeleteFast) {
  auto vm = make_vm();
  CodeSpec f;
  f.varnames = {"x"};
  f.emit(O::DeleteFast, 0);  // never raises
  f.emit(O::LoadFast, 0);
  f.emit(O::ReturnValue);
  RunResult r = run_module(*vm, call_module("f", f, 0));
  // f takes no argument: the call itself is refused first.
  EXPECT_NE(r.text.find("f() takes 0 positional arguments but 1 were given"), std::string::npos);
  // The second module calls f with no arguments, so the body does run. DeleteFast on the unbound x
  // passes quietly, and the error comes from the LoadFast after it.
  CodeSpec m;
  define(m, "f", f);
  m.emit(O::LoadName, m.name_index("f"));
  m.emit(O::Call, 0);
  m.emit(O::ReturnValue);
  r = run_module(*vm, m);
  EXPECT_NE(r.text.find("UnboundLocalError: cannot access local variable 'x' where it is not "
                        "associated with a value\n"),
            std::string::npos)
      << r.text;
}

// Calls `fn` (named f) with positional ints and keyword ints; gives the last
// line of the traceback text, or "ok".
std::string bind_outcome(CodeSpec fn, std::vector<int64_t> pos,
                         std::vector<std::pair<std::string, int64_t>> kw, Value* result = nullptr,
                         Vm* use = nullptr) {
  // Without `use`, the Vm belongs to this function and dies when it returns. A heap value handed
  // out through `result` can therefore be read only if the caller passed its own Vm; a small int
  // needs no heap.
  std::unique_ptr<Vm> own;
  Vm* vm = use;
  if (!vm) {
    own = make_vm();
    vm = own.get();
  }
  CodeSpec m;
  define(m, fn.name, fn);
  m.emit(O::LoadName, m.name_index(fn.name));
  // The push order is the call convention: the callee, the positional values, the keyword values
  // in the order given, then one tuple of the keyword names on top.
  for (auto p : pos) m.emit(O::LoadConst, m.konst(ConstSpec::integer(p)));
  std::vector<ConstSpec> names;
  for (auto& [n, v] : kw) {
    m.emit(O::LoadConst, m.konst(ConstSpec::integer(v)));
    names.push_back(ConstSpec::str(n));
  }
  if (kw.empty()) {
    m.emit(O::Call, static_cast<uint32_t>(pos.size()));
  } else {
    // The operand of CallKw counts values and leaves out the names tuple. One positional and one
    // keyword, as in f(1, a=2), give CallKw 2 with the tuple ("a",) above the two values.
    m.emit(O::LoadConst, m.konst(ConstSpec::tuple(names)));
    m.emit(O::CallKw, static_cast<uint32_t>(pos.size() + kw.size()));
  }
  m.emit(O::ReturnValue);
  RunResult r = run_module(*vm, m);
  if (result) *result = r.value;
  if (!r.raised) return "ok";
  std::string t = r.text;
  // The traceback text ends in a newline. It has to go first, or rfind would stop at it and the
  // result would be an empty string instead of the last line.
  t.pop_back();
  return t.substr(t.rfind('\n') + 1);
}

// Builds a function that just returns None, so whatever a call reports comes from binding its
// arguments. `argc` includes the positional-only parameters, and `vars` lists the names in slot
// order: positional, keyword-only, then the *args and **kw names.
CodeSpec signature(const std::string& name, std::vector<std::string> vars, uint32_t argc,
                   uint32_t posonly = 0, uint32_t kwonly = 0, uint32_t flags = 0) {
  CodeSpec f;
  f.name = name;
  f.varnames = std::move(vars);
  f.argcount = argc;
  f.posonlyargcount = posonly;
  f.kwonlyargcount = kwonly;
  f.flags = flags;
  f.emit(O::LoadConst, f.konst(ConstSpec::none()));
  f.emit(O::ReturnValue);
  return f;
}

TEST(Calls, BindingErrors) {
  struct Case {
    CodeSpec fn;
    std::vector<int64_t> pos;
    std::vector<std::pair<std::string, int64_t>> kw;
    std::string expected;
  };
  // The two h cases differ by one flag. The positional-only `a` given as a keyword is unexpected
  // without **kw; with **kw it is absorbed there, and the complaint becomes the missing
  // positional. In f(1, 2, z=3) both the count and the keyword are wrong, and the count is
  // reported first.
  std::vector<Case> cases = {
      {signature("f", {"a"}, 1), {1, 2}, {}, "TypeError: f() takes 1 positional argument but 2 were given"},
      {signature("g", {}, 0), {1}, {}, "TypeError: g() takes 0 positional arguments but 1 were given"},
      {signature("h", {"a", "b"}, 2, 1), {}, {{"a", 1}, {"b", 2}},
       "TypeError: h() got an unexpected keyword argument 'a'"},
      {signature("h", {"a", "b", "kw"}, 2, 1, 0, kCoVarkw), {}, {{"a", 1}, {"b", 2}},
       "TypeError: h() missing required positional argument: 'a'"},
      {signature("k", {"a", "b"}, 2), {}, {}, "TypeError: k() missing required positional argument: 'a'"},
      {signature("f", {"a"}, 1), {1}, {{"a", 2}}, "TypeError: f() got multiple values for argument 'a'"},
      {signature("f", {"a"}, 1), {1, 2}, {{"z", 3}}, "TypeError: f() takes 1 positional argument but 2 were given"},
      {signature("m", {"x"}, 0, 0, 1), {}, {}, "TypeError: m() missing required keyword-only argument: 'x'"},
      {signature("f", {"a"}, 1), {}, {{"b", 1}}, "TypeError: f() got an unexpected keyword argument 'b'"},
      {signature("v", {"a", "args"}, 1, 0, 0, kCoVarargs), {1, 2, 3}, {}, "ok"},
      {signature("f", {"a", "b"}, 2), {}, {{"b", 1}, {"a", 2}}, "ok"},
  };
  for (auto& c : cases) EXPECT_EQ(bind_outcome(c.fn, c.pos, c.kw), c.expected) << c.expected;
}

TEST(Calls, DefaultsStarArgsAndKwargs) {
  // def p(a, b=5, *args, c, d=7, **kw): return (a, b, c, d, args, kw["e"])
  CodeSpec p;
  p.name = "p";
  // Slot order differs from source order: the keyword-only c and d come before args and kw,
  // although *args is written ahead of them in the signature.
  p.varnames = {"a", "b", "c", "d", "args", "kw"};
  p.argcount = 2;
  p.kwonlyargcount = 2;
  p.flags = kCoVarargs | kCoVarkw;
  for (uint32_t i : {0u, 1u, 2u, 3u, 4u}) p.emit(O::LoadFast, i);
  // kw["e"] is read inside p, so the returned tuple holds the plain value and the test needn't
  // look into the mapping.
  p.emit(O::LoadFast, 5);
  p.emit(O::LoadConst, p.konst(ConstSpec::str("e")));
  p.emit(O::BinarySubscr);
  p.emit(O::BuildTuple, 6);
  p.emit(O::ReturnValue);
  // Defaults: MakeFunction with flags 1 (tuple (5,)) and 2 ({d: 7}).
  CodeSpec m;
  m.nested.push_back(p);
  // MakeFunction expects its inputs in this order from the bottom: the defaults tuple, the
  // keyword-default map, the code, the name. ConstSpec::code(0) refers to nested[0], which is why
  // p is pushed there first.
  m.emit(O::LoadConst, m.konst(ConstSpec::tuple({ConstSpec::integer(5)})));
  m.emit(O::LoadConst, m.konst(ConstSpec::str("d")));
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(7)));
  m.emit(O::BuildMap, 1);
  m.emit(O::LoadConst, m.konst(ConstSpec::code(0)));
  m.emit(O::LoadConst, m.konst(ConstSpec::str("p")));
  // The operand 3 is 1 | 2, saying that both the defaults tuple and the keyword-default map lie
  // beneath the code. With one of the bits missing, that input would be left out of the function.
  m.emit(O::MakeFunction, 3);
  m.emit(O::StoreName, m.name_index("p"));
  // This is p(1, c=3, e=9). CallKw 3 covers one positional and two keyword values; b and d are
  // omitted so that their defaults are used, and e matches no parameter, so it lands in kw.
  m.emit(O::LoadName, m.name_index("p"));
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(1)));
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(3)));
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(9)));
  m.emit(O::LoadConst, m.konst(ConstSpec::tuple({ConstSpec::str("c"), ConstSpec::str("e")})));
  m.emit(O::CallKw, 3);
  m.emit(O::ReturnValue);
  auto vm = make_vm();
  RunResult r = run_module(*vm, m);
  ASSERT_FALSE(r.raised) << r.text;
  const auto& items = vm->heap.get(r.value).items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0], Value::small_int(1));
  // b = 5 comes from the defaults tuple and d = 7 from the map. The single positional went to a,
  // which leaves args an empty tuple.
  EXPECT_EQ(items[1], Value::small_int(5));
  EXPECT_EQ(items[2], Value::small_int(3));
  EXPECT_EQ(items[3], Value::small_int(7));
  EXPECT_EQ(vm->tuple_size(items[4]), 0u);
  EXPECT_EQ(items[5], Value::small_int(9));
}

TEST(Calls, NotCallable) {
  auto vm = make_vm();
  CodeSpec m;
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(5)));
  m.emit(O::Call, 0);
  m.emit(O::ReturnValue);
  RunResult r = run_module(*vm, m);
  EXPECT_NE(r.text.find("TypeError: 'int' object is not callable\n"), std::string::npos) << r.text;
}

CodeSpec endless_recursion() {
  CodeSpec f;
  // The function finds itself by the global name r at run time, so the module has to define it
  // under exactly that name.
  f.emit(O::LoadGlobal, f.name_index("r"));
  f.emit(O::Call, 0);
  f.emit(O::ReturnValue);
  return f;
}

TEST(Calls, RecursionLimitInLoop) {
  auto vm = make_vm();
  CodeSpec m;
  define(m, "r", endless_recursion());
  m.emit(O::LoadName, m.name_index("r"));
  m.emit(O::Call, 0);
  m.emit(O::ReturnValue);
  RunResult r = run_module(*vm, m);
  ASSERT_TRUE(r.raised);
  // The search is for a capital R, so it lands on the class name and not on the "recursion" inside
  // the message. Comparing the rest of the text also proves that nothing follows it. If the word
  // were absent, substr would throw.
  EXPECT_EQ(r.text.substr(r.text.rfind("Recursion")), "RecursionError: maximum recursion depth exceeded\n");
  // One row per frame that was left (the repeated rows of r are distinct
  // frames but the same name and line, so they merge into one).
  EXPECT_NE(r.text.find("in <module>"), std::string::npos);
  // The error passes through a very deep pile of frames, and unwinding must release the frames,
  // their stack room and the depth count together.
  EXPECT_TRUE(vm->frames.empty());
  EXPECT_TRUE(vm->stack.empty());
  EXPECT_EQ(vm->native_depth, 0u);
}

// A native function that calls its argument back through Vm::call.
VmResult reenter(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  // args[0] is called with no arguments. Its result or error goes straight back to the caller, so
  // a RecursionError raised far down travels up through each native level.
  return vm.call(args[0], {}, {});
}

TEST(Calls, RecursionLimitThroughNativeCalls) {
  auto vm = make_vm();
  // Here g calls reenter, which calls Vm::call, which runs g again, so the C++ stack grows with
  // the depth. The low limit of 50 ends the recursion after few native frames.
  vm->recursion_limit = 50;
  // The function is placed in builtins, where the LoadGlobal in g finds it after missing it in the
  // module's globals.
  vm->dict_set_text(vm->builtins, "reenter", vm->new_builtin_function("reenter", reenter));
  CodeSpec g;
  g.emit(O::LoadGlobal, g.name_index("reenter"));
  g.emit(O::LoadGlobal, g.name_index("g"));
  g.emit(O::Call, 1);
  g.emit(O::ReturnValue);
  CodeSpec m;
  define(m, "g", g);
  m.emit(O::LoadName, m.name_index("g"));
  m.emit(O::Call, 0);
  m.emit(O::ReturnValue);
  RunResult r = run_module(*vm, m);
  ASSERT_TRUE(r.raised);
  EXPECT_EQ(r.text.substr(r.text.rfind("Recursion")), "RecursionError: maximum recursion depth exceeded\n");
  // Native depth is raised and lowered along this path, so an error return that skipped the
  // decrement would leave it above 0.
  EXPECT_EQ(vm->native_depth, 0u);
  EXPECT_TRUE(vm->stack.empty());
}

// class A: def __init__(self, v): self.v = v; return <ret>; then A(42).v,
// run through the in-loop constructor frame.
VmResult run_constructor_frame(Vm& vm, ConstSpec ret) {
  CodeSpec init;
  init.name = "__init__";
  init.argcount = 2;
  init.varnames = {"self", "v"};
  // StoreAttr takes the object from the top and the value from beneath it, so v is loaded before
  // self.
  init.emit(O::LoadFast, 1);
  init.emit(O::LoadFast, 0);
  init.emit(O::StoreAttr, init.name_index("v"));
  init.emit(O::LoadConst, init.konst(ret));
  init.emit(O::ReturnValue);
  CodeSpec m;
  m.emit(O::LoadName, m.name_index("A"));
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(42)));
  m.emit(O::Call, 1);
  m.emit(O::LoadAttr, m.name_index("v"));
  m.emit(O::ReturnValue);
  CodeRef code = build_code(vm, m);
  Value module = vm.new_module("__main__");
  Value globals = vm.module_dict(module);
  vm.dict_set_text(vm.sys_modules, "__main__", module);
  Value cls = vm.new_class("A", {vm.type(BuiltinType::object)});
  // The class is held by a C++ local at first, which the collector does not know about. Making it
  // a permanent root keeps it alive through the allocations that follow.
  vm.heap.permanent_roots.push_back(cls);
  vm.dict_set_text(globals, "A", cls);
  // __init__ is defined by the module body into globals; move it to A.
  CodeSpec setup;
  // The setup code runs in the same globals as the main code and returns the function it has just
  // defined, so the value can be set on the class from C++.
  define(setup, "__init__", init);
  setup.emit(O::LoadName, setup.name_index("__init__"));
  setup.emit(O::ReturnValue);
  VmResult fn = vm.run_code(build_code(vm, setup), globals, globals);
  // This is EXPECT and not ASSERT because a fatal gtest assertion returns without a value, which
  // does not compile in a function returning VmResult.
  EXPECT_FALSE(fn.is_err());
  (void)vm.setattr(cls, vm.intern("__init__"), fn.value);
  return vm.run_code(code, globals, globals);
}

TEST(Calls, ConstructorFrameGivesTheInstance) {
  auto vm = make_vm();
  VmResult r = run_constructor_frame(*vm, ConstSpec::none());
  ASSERT_FALSE(r.is_err()) << vm->format_exception(r.value);
  // The module reads .v from whatever the call pushed. __init__ returned None, so 42 shows both
  // that self.v was set and that the caller received the instance in place of that None.
  EXPECT_EQ(r.value, Value::small_int(42));
  EXPECT_TRUE(vm->stack.empty());
}

TEST(Calls, ConstructorFrameRefusesAResultOtherThanNone) {
  auto vm = make_vm();
  VmResult r = run_constructor_frame(*vm, ConstSpec::integer(1));
  ASSERT_TRUE(r.is_err());
  EXPECT_NE(vm->format_exception(r.value).find("TypeError: __init__() should return None, not 'int'"),
            std::string::npos)
      << vm->format_exception(r.value);
  // The error arises when __init__ returns, after its body has run to the end. The pending
  // instance and the caller's operands must still be cleared from the stack.
  EXPECT_TRUE(vm->stack.empty());
  EXPECT_TRUE(vm->frames.empty());
}

TEST(Exceptions, RaiseThreeCallsDeep) {
  CodeSpec c;
  c.firstlineno = 1;
  c.line(2);
  c.emit(O::LoadGlobal, c.name_index("ValueError"));
  c.emit(O::LoadConst, c.konst(ConstSpec::str("deep")));
  c.emit(O::Call, 1);
  c.emit(O::Raise, 1);
  // Makes a function that starts on line `first` and calls `callee` on line `line`. Keeping the
  // two numbers different shows whether a traceback row uses the line of the call or that of the
  // definition.
  auto caller = [](const std::string& callee, uint32_t first, uint32_t line) {
    CodeSpec f;
    f.firstlineno = first;
    f.line(line);
    f.emit(O::LoadGlobal, f.name_index(callee));
    f.emit(O::Call, 0);
    f.emit(O::PopTop);
    f.emit(O::LoadConst, f.konst(ConstSpec::none()));
    f.emit(O::ReturnValue);
    return f;
  };
  CodeSpec m;
  // The filename is set on the module spec alone, yet the rows expected for a, b and c name t.py
  // as well.
  m.filename = "t.py";
  define(m, "c", c);
  define(m, "b", caller("c", 3, 4));
  define(m, "a", caller("b", 5, 6));
  m.line(8);
  m.emit(O::LoadName, m.name_index("a"));
  m.emit(O::Call, 0);
  m.emit(O::ReturnValue);
  auto vm = make_vm();
  RunResult r = run_module(*vm, m);
  ASSERT_TRUE(r.raised);
  EXPECT_EQ(r.text,
            "Traceback (most recent call last):\n"
            "  File \"t.py\", line 8, in <module>\n"
            "  File \"t.py\", line 6, in a\n"
            "  File \"t.py\", line 4, in b\n"
            "  File \"t.py\", line 2, in c\n"
            "ValueError: deep\n");
  EXPECT_TRUE(vm->handled.empty());
}

// try: raise ValueError("outer")
// except ValueError:
//     try: raise RuntimeError("inner")
//     except RuntimeError: caught = 1
//     raise TypeError("t")            (or: raise TypeError("t") from <cause>)
CodeSpec nested_handlers(int raise_arg) {
  // raise_arg picks the final raise: 1 is a plain raise, 2 adds None as the cause, and 3 adds the
  // outer exception as the cause. Mode 3 exists only in this helper; the instruction it emits is
  // Raise 2.
  CodeSpec m;
  m.filename = "t.py";
  auto raise_new = [&](const char* cls, const char* msg) {
    m.emit(O::LoadGlobal, m.name_index(cls));
    m.emit(O::LoadConst, m.konst(ConstSpec::str(msg)));
    m.emit(O::Call, 1);
  };
  m.line(2);
  raise_new("ValueError", "outer");
  m.emit(O::Raise, 1);
  uint32_t h1 = m.here();
  // A handler row gives the first protected instruction, the one just past the last, the target,
  // and the stack depth to cut back to before the exception is pushed. Here [0, h1) is protected
  // at depth 0, so the handler starts with [outer].
  m.handlers.push_back({0, h1, h1, 0, 0});
  m.line(3);
  m.emit(O::DupTop);
  m.emit(O::LoadGlobal, m.name_index("ValueError"));
  // The check replaces the class with a truth value and leaves the copy under it: [outer, outer,
  // bool]. After the jump pops the bool, both branches still hold that copy, so both begin with
  // PopTop.
  m.emit(O::CheckExcMatch);
  // The target 0 is a placeholder. The index is kept in no1 and patched once the no-match code has
  // been emitted at the end.
  uint32_t no1 = m.emit(O::PopJumpIfFalse, 0);
  m.emit(O::PopTop);  // stack: [outer]
  uint32_t t2 = m.here();
  m.line(4);
  raise_new("RuntimeError", "inner");
  m.emit(O::Raise, 1);
  uint32_t h2 = m.here();
  // Depth 1 keeps the outer exception on the stack while the inner handler runs, which then starts
  // with [outer, inner]. A depth of 0 would discard outer, which the later `from` form still
  // needs.
  m.handlers.insert(m.handlers.begin(), {t2, h2, h2, 1, 1});  // inner row first
  m.line(5);
  m.emit(O::DupTop);
  m.emit(O::LoadGlobal, m.name_index("RuntimeError"));
  m.emit(O::CheckExcMatch);
  uint32_t no2 = m.emit(O::PopJumpIfFalse, 0);
  m.emit(O::PopTop);
  m.emit(O::PopTop);  // stack: [outer]
  // This ends the handling of inner and leaves outer as the one being handled. It must come before
  // the TypeError is raised, or that exception would take inner as its context instead of outer.
  m.emit(O::PopExcept, 1);
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(1)));
  m.emit(O::StoreName, m.name_index("caught"));
  m.line(8);
  raise_new("TypeError", "t");
  if (raise_arg == 2) {
    m.emit(O::LoadConst, m.konst(ConstSpec::none()));  // from None
  } else if (raise_arg == 3) {
    // The stack is [outer, t] at this point, while Raise 2 wants the cause on top. The swap gives
    // [t, outer].
    m.emit(O::RotTwo);  // cause: the outer exception below it -> stack [t, outer]
    raise_arg = 2;
  }
  m.emit(O::Raise, static_cast<uint32_t>(raise_arg));
  // With no match, the copy is dropped and the original exception below it is raised again, so it
  // carries on outwards.
  m.patch(no1, m.here());
  m.emit(O::PopTop);
  m.emit(O::Reraise);
  m.patch(no2, m.here());
  m.emit(O::PopTop);
  m.emit(O::Reraise);
  return m;
}

TEST(Exceptions, HandlerInsideHandler) {
  auto vm = make_vm();
  Value globals;
  RunResult r = run_module(*vm, nested_handlers(1), &globals);
  ASSERT_TRUE(r.raised);
  EXPECT_EQ(vm->dict_value_text(globals, "caught"), Value::small_int(1));
  // Two exceptions are printed, not three: the RuntimeError was caught and its handling ended, so
  // it is no part of the chain. The context is printed before the exception that it led to.
  EXPECT_EQ(r.text,
            "Traceback (most recent call last):\n"
            "  File \"t.py\", line 2, in <module>\n"
            "ValueError: outer\n"
            "\nDuring handling of the above exception, another exception occurred:\n\n"
            "Traceback (most recent call last):\n"
            "  File \"t.py\", line 8, in <module>\n"
            "TypeError: t\n");
  EXPECT_TRUE(vm->handled.empty());
  EXPECT_TRUE(vm->stack.empty());
}

TEST(Exceptions, RaiseFromNoneAndFromCause) {
  auto vm = make_vm();
  RunResult r = run_module(*vm, nested_handlers(2));
  ASSERT_TRUE(r.raised);
  // `from None` keeps the outer exception out of the text although it was being handled at the
  // time. suppress_context is the flag that records this.
  EXPECT_EQ(r.text,
            "Traceback (most recent call last):\n"
            "  File \"t.py\", line 8, in <module>\n"
            "TypeError: t\n");
  EXPECT_TRUE(vm->exception_object(r.value).suppress_context);
  r = run_module(*vm, nested_handlers(3));
  ASSERT_TRUE(r.raised);
  EXPECT_NE(r.text.find("ValueError: outer\n\nThe above exception was the direct cause of the "
                        "following exception:\n\nTraceback"),
            std::string::npos)
      << r.text;
}

TEST(Exceptions, BareRaiseOutsideHandlerAndBadExceptClass) {
  auto vm = make_vm();
  CodeSpec m;
  m.emit(O::Raise, 0);
  RunResult r = run_module(*vm, m);
  EXPECT_NE(r.text.find("RuntimeError: No active exception to reraise\n"), std::string::npos);
  CodeSpec n;
  n.emit(O::LoadConst, n.konst(ConstSpec::integer(5)));
  n.emit(O::Raise, 1);
  r = run_module(*vm, n);
  EXPECT_NE(r.text.find("TypeError: exceptions must derive from BaseException\n"), std::string::npos);
  // except 42: raises TypeError when an exception reaches it
  CodeSpec k;
  k.emit(O::LoadGlobal, k.name_index("ValueError"));
  k.emit(O::Raise, 1);
  // The row covers instructions 0 and 1, the load and the raise, and the handler starts at 2. No
  // DupTop is needed, since the check itself raises and the ReturnValue after it is not reached.
  k.handlers.push_back({0, 2, 2, 0, 0});
  k.emit(O::LoadConst, k.konst(ConstSpec::integer(42)));
  k.emit(O::CheckExcMatch);
  k.emit(O::ReturnValue);
  r = run_module(*vm, k);
  EXPECT_NE(r.text.find("TypeError: catching classes that do not inherit from BaseException is not allowed\n"),
            std::string::npos)
      << r.text;
}

// def f(x):
//     try:
//         if x == 0: return "ret"
//         if x == 1: raise ValueError("boom")
//         r = "fell"
//     finally:
//         log.append(x)
//     return r
CodeSpec finally_function() {
  CodeSpec f;
  f.argcount = 1;
  f.varnames = {"x", "r"};
  // The body of `finally` is emitted three times, for the return, the fall-through and the
  // exception path. It leaves the stack as it found it, so a pending return value or exception
  // beneath stays in place.
  auto finally_body = [&]() {
    f.emit(O::LoadGlobal, f.name_index("log"));
    f.emit(O::LoadFast, 0);
    // The operand says how far down the list is once the item has been popped: 1 is directly
    // beneath. A loop with an iterator above the list needs 2.
    f.emit(O::ListAppend, 1);
    f.emit(O::PopTop);
  };
  uint32_t start = f.here();
  f.emit(O::LoadFast, 0);
  f.emit(O::LoadConst, f.konst(ConstSpec::integer(0)));
  f.emit(O::CompareOp, 2);
  uint32_t j1 = f.emit(O::PopJumpIfFalse, 0);
  // The return value is pushed before the finally body runs and waits under it, so ReturnValue
  // finds it on top again afterwards.
  f.emit(O::LoadConst, f.konst(ConstSpec::str("ret")));
  uint32_t end1 = f.here();  // the return path's finally is not protected
  finally_body();
  f.emit(O::ReturnValue);
  f.patch(j1, f.here());
  // The second protected range starts after the return path's copy of the body. A single range
  // across both would send an error from that copy to the handler and run the body a second time.
  uint32_t start2 = f.here();
  f.emit(O::LoadFast, 0);
  f.emit(O::LoadConst, f.konst(ConstSpec::integer(1)));
  f.emit(O::CompareOp, 2);
  uint32_t j2 = f.emit(O::PopJumpIfFalse, 0);
  f.emit(O::LoadGlobal, f.name_index("ValueError"));
  f.emit(O::LoadConst, f.konst(ConstSpec::str("boom")));
  f.emit(O::Call, 1);
  f.emit(O::Raise, 1);
  f.patch(j2, f.here());
  f.emit(O::LoadConst, f.konst(ConstSpec::str("fell")));
  f.emit(O::StoreFast, 1);
  uint32_t end2 = f.here();
  finally_body();
  f.emit(O::LoadFast, 1);
  f.emit(O::ReturnValue);
  uint32_t handler = f.here();
  // Both ranges share one handler at depth 0. The rows leave out the two inline finally copies,
  // and the handler lies outside both ranges, so an error inside it cannot lead back to it.
  f.handlers.push_back({start, end1, handler, 0, 0});
  f.handlers.push_back({start2, end2, handler, 0, 0});
  finally_body();
  // The exception's handling is closed first. The exception value is still on the stack, and
  // Reraise takes it from there.
  f.emit(O::PopExcept, 0);
  f.emit(O::Reraise);
  return f;
}

TEST(Exceptions, FinallyOnEveryExit) {
  auto vm = make_vm();
  CodeSpec m;
  m.emit(O::BuildList, 0);
  m.emit(O::StoreName, m.name_index("log"));
  define(m, "f", finally_function());
  // The two calls that return normally come first, since x = 1 raises out of the module and ends
  // it. That order gives the log 0, 2, 1.
  for (int x : {0, 2}) {
    m.emit(O::LoadName, m.name_index("f"));
    m.emit(O::LoadConst, m.konst(ConstSpec::integer(x)));
    m.emit(O::Call, 1);
    m.emit(O::StoreName, m.name_index("r" + std::to_string(x)));
  }
  m.emit(O::LoadName, m.name_index("f"));
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(1)));
  m.emit(O::Call, 1);
  m.emit(O::ReturnValue);
  Value globals;
  RunResult r = run_module(*vm, m, &globals);
  ASSERT_TRUE(r.raised);
  EXPECT_NE(r.text.find("ValueError: boom\n"), std::string::npos);
  // The globals are read after a run that raised, so what the module stored before the failure
  // must still be there.
  EXPECT_EQ(str_of(*vm, vm->dict_value_text(globals, "r0")), "ret");
  EXPECT_EQ(str_of(*vm, vm->dict_value_text(globals, "r2")), "fell");
  const auto& log = vm->heap.get(vm->dict_value_text(globals, "log")).items();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], Value::small_int(0));
  EXPECT_EQ(log[1], Value::small_int(2));
  EXPECT_EQ(log[2], Value::small_int(1));
  EXPECT_TRUE(vm->handled.empty());
}

TEST(Exceptions, ReRaiseOnTheSameLineAddsOneRow) {
  auto vm = make_vm();
  CodeSpec m;
  m.filename = "t.py";
  m.line(3);
  m.emit(O::LoadGlobal, m.name_index("ValueError"));
  m.emit(O::Raise, 1);
  m.handlers.push_back({0, 2, 2, 0, 0});
  m.emit(O::Reraise);
  define(m, "unused", signature("unused", {}, 0));
  // Run as a function so rows carry the same name value and merge.
  CodeSpec outer;
  outer.filename = "t.py";
  m.name = "f";
  define(outer, "f", m);
  outer.line(9);
  outer.emit(O::LoadName, outer.name_index("f"));
  outer.emit(O::Call, 0);
  outer.emit(O::ReturnValue);
  RunResult r = run_module(*vm, outer);
  // The class was raised without arguments, so the last line is the bare name with no colon or
  // message.
  EXPECT_EQ(r.text,
            "Traceback (most recent call last):\n"
            "  File \"t.py\", line 9, in <module>\n"
            "  File \"t.py\", line 3, in f\n"
            "ValueError\n");
}

TEST(Exceptions, ContextCycleIsPrintedOnce) {
  auto vm = make_vm();
  Value a = vm->new_exception(vm->exc_class(ExceptionClass::value_error), "a");
  Value b = vm->new_exception(vm->exc_class(ExceptionClass::key_error), "b");
  // Each exception is the other's context. A printer that followed the links without remembering
  // what it had printed would not end.
  vm->exception_object_mut(a).context = b;
  vm->exception_object_mut(b).context = a;
  std::string text = vm->format_exception(a);
  EXPECT_NE(text.find("ValueError: a\n"), std::string::npos);
  // The size bound catches a printer that goes round the loop a number of times before it stops.
  EXPECT_LT(text.size(), 400u);
}

TEST(Interp, LineTableAndHandlerLookup) {
  auto vm = make_vm();
  CodeSpec s = signature("f", {}, 0);
  s.firstlineno = 7;
  s.lines = {{1, 9}};
  // The ranges are [0, 1) and [0, 2). Instruction 0 lies in both and the earlier row wins, which
  // is why inner rows have to come first; 1 lies in the second alone, and 2 in neither.
  s.handlers = {{0, 1, 1, 0, 0}, {0, 2, 1, 0, 0}};
  CodeRef c = build_code(*vm, s);
  EXPECT_EQ(line_of(*c, 0), 7u);
  EXPECT_EQ(line_of(*c, 1), 9u);
  EXPECT_EQ(handler_for(*c, 0), &c->exception_table[0]);
  EXPECT_EQ(handler_for(*c, 1), &c->exception_table[1]);
  EXPECT_EQ(handler_for(*c, 2), nullptr);
  c->flags = kCoVarargs | kCoGenerator;
  // co_flags gives Python's own flag numbers: 0x04 for *args plus 0x20 for a generator is 0x24,
  // and below, 0x08 for **kw plus 0x80 for a coroutine is 0x88.
  EXPECT_EQ(co_flags(*c), 0x24u);
  c->flags = kCoVarkw | kCoCoroutine;
  EXPECT_EQ(co_flags(*c), 0x88u);
  EXPECT_NE(disassemble(*c).find("LoadConst"), std::string::npos);
}

TEST(Interp, GlobalCacheSeesRebindingAndOtherGlobals) {
  auto vm = make_vm();
  CodeSpec m;
  m.emit(O::LoadGlobal, m.name_index("x"));
  m.emit(O::ReturnValue);
  CodeRef code = build_code(*vm, m);
  Value g1 = vm->new_dict_value(), g2 = vm->new_dict_value();
  vm->heap.permanent_roots.push_back(g1);
  vm->heap.permanent_roots.push_back(g2);
  vm->dict_set_text(g1, "x", Value::small_int(1));
  vm->dict_set_text(g2, "x", Value::small_int(2));  // same version as g1
  // Equal versions are the point of the test. A cache that compared the version and not which dict
  // it belongs to would answer 1 for g2 as well.
  ASSERT_EQ(vm->dict_version(g1), vm->dict_version(g2));
  EXPECT_EQ(vm->run_code(code, g1, g1).value, Value::small_int(1));
  EXPECT_EQ(vm->run_code(code, g1, g1).value, Value::small_int(1));  // cache hit
  EXPECT_EQ(vm->run_code(code, g2, g2).value, Value::small_int(2));  // not a stale hit
  // The store moves the version of g1 on, so the value 1 remembered for it no longer counts.
  vm->dict_set_text(g1, "x", Value::small_int(3));
  EXPECT_EQ(vm->run_code(code, g1, g1).value, Value::small_int(3));
  // A builtin shadowed later by a global.
  CodeSpec b;
  b.emit(O::LoadGlobal, b.name_index("ValueError"));
  b.emit(O::ReturnValue);
  CodeRef bc = build_code(*vm, b);
  EXPECT_EQ(vm->run_code(bc, g1, g1).value, vm->exc_class(ExceptionClass::value_error));
  // The cached answer came from builtins, but it held only while g1 lacked the name. Adding the
  // name to g1 must therefore end the hit, although builtins did not change.
  vm->dict_set_text(g1, "ValueError", Value::small_int(4));
  EXPECT_EQ(vm->run_code(bc, g1, g1).value, Value::small_int(4));
  vm->dict_pop(g1, vm->intern("ValueError"));
  // With x gone from g1 and absent from builtins, the lookup has to fail. A cache that outlived
  // the removal would still give 3.
  vm->dict_pop(g1, vm->intern("x"));
  VmResult r = vm->run_code(code, g1, g1);
  ASSERT_TRUE(r.is_err());
  EXPECT_NE(vm->format_exception(r.value).find("NameError: name 'x' is not defined\n"), std::string::npos);
}

TEST(Interp, GlobalCacheAfterDictSlotReuse) {
  auto vm = make_vm();
  vm->heap.set_stress(false);
  CodeSpec m;
  m.emit(O::LoadGlobal, m.name_index("x"));
  m.emit(O::ReturnValue);
  CodeRef code = build_code(*vm, m);
  // g is deliberately not made a root, since the collection below has to free it.
  Value g = vm->new_dict_value();
  vm->dict_set_text(g, "x", Value::small_int(1));
  EXPECT_EQ(vm->run_code(code, g, g).value, Value::small_int(1));
  uint32_t version = vm->dict_version(g);
  ASSERT_GT(vm->collect_garbage(), 0u);  // g is unreachable now
  // The next dict reuses g's slot and reaches the same version.
  Value h = vm->new_dict_value();
  // Values compare by heap reference here, so equality means that h occupies the slot g had. With
  // the version equal too, slot and version together cannot tell the dicts apart, and a cache
  // relying on them would return 1.
  ASSERT_EQ(h, g);
  vm->dict_set_text(h, "x", Value::small_int(2));
  ASSERT_EQ(vm->dict_version(h), version);
  EXPECT_EQ(vm->run_code(code, h, h).value, Value::small_int(2));
}

TEST(Interp, UnpackingMessages) {
  auto vm = make_vm();
  auto run_unpack = [&](std::vector<int64_t> items, O op, uint32_t arg) {
    CodeSpec m;
    for (auto i : items) m.emit(O::LoadConst, m.konst(ConstSpec::integer(i)));
    m.emit(O::BuildList, static_cast<uint32_t>(items.size()));
    m.emit(op, arg);
    // UnpackEx packs two counts into its operand, one in the low 16 bits and one above them, and
    // yields one more value for the starred list. For 1 + (1 << 16) that makes 1 + 1 + 1 = 3
    // values to collect.
    m.emit(O::BuildTuple, op == O::UnpackSequence ? arg : (arg & 0xffff) + (arg >> 16) + 1);
    m.emit(O::ReturnValue);
    return run_module(*vm, m);
  };
  EXPECT_NE(run_unpack({1, 2, 3}, O::UnpackSequence, 2).text.find("ValueError: too many values to unpack (expected 2)\n"),
            std::string::npos);
  EXPECT_NE(run_unpack({1}, O::UnpackSequence, 2).text.find("ValueError: not enough values to unpack (expected 2, got 1)\n"),
            std::string::npos);
  EXPECT_NE(run_unpack({1}, O::UnpackEx, 1 + (1 << 16)).text.find(
                "ValueError: not enough values to unpack (expected at least 2, got 1)\n"),
            std::string::npos);
  RunResult ok = run_unpack({1, 2, 3, 4}, O::UnpackEx, 1 + (1 << 16));
  ASSERT_FALSE(ok.raised) << ok.text;
  const auto& t = vm->heap.get(ok.value).items();  // (a, [b, c], d) with a on top first
  // Unpacking leaves the first target on top, and BuildTuple fills from the bottom up, so the
  // tuple is reversed. [1, 2, 3, 4] splits into 1, [2, 3] and 4, and comes back as (4, [2, 3], 1).
  EXPECT_EQ(t[0], Value::small_int(4));
  EXPECT_EQ(vm->heap.get(t[1]).items().size(), 2u);
  EXPECT_EQ(t[2], Value::small_int(1));
}

TEST(Interp, RangeIterationBackwards) {
  auto vm = make_vm();
  CodeSpec m;
  m.emit(O::BuildList, 0);
  m.emit(O::LoadName, m.name_index("rng"));
  m.emit(O::GetIter);
  uint32_t loop = m.emit(O::ForIter, 0);
  // The stack is [list, iterator, item]. After the item is popped, the list is second from the
  // top, hence the operand 2.
  m.emit(O::ListAppend, 2);
  m.emit(O::Jump, loop);
  // On exhaustion ForIter jumps here with the iterator gone, so the list is on top for the return.
  m.patch(loop, m.here());
  m.emit(O::ReturnValue);
  CodeRef code = build_code(*vm, m);
  Value g = vm->new_dict_value();
  vm->heap.permanent_roots.push_back(g);
  // This gives 10, 7, 4, 1. The next value, -2, is past the stop of 0, so there are four items and
  // the last is 1.
  Value rng = vm->new_range(10, 0, -3);
  vm->heap.permanent_roots.push_back(rng);
  vm->dict_set_text(g, "rng", rng);
  VmResult r = vm->run_code(code, g, g);
  ASSERT_FALSE(r.is_err()) << vm->format_exception(r.value);
  const auto& items = vm->heap.get(r.value).items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], Value::small_int(10));
  EXPECT_EQ(items[3], Value::small_int(1));
  // A range ending next to the 64-bit limit stops after its last value.
  Value edge = vm->new_range(INT64_MAX - 2, INT64_MAX, 2);
  vm->heap.permanent_roots.push_back(edge);
  vm->dict_set_text(g, "rng", edge);
  r = vm->run_code(code, g, g);
  ASSERT_FALSE(r.is_err());
  EXPECT_EQ(vm->heap.get(r.value).items().size(), 1u);
}

TEST(Interp, GlobalCacheSeesABuiltinReplaced) {
  auto vm = make_vm();
  CodeSpec m;
  m.emit(O::LoadGlobal, m.name_index("ValueError"));
  m.emit(O::ReturnValue);
  CodeRef code = build_code(*vm, m);
  Value g = vm->new_dict_value();
  vm->heap.permanent_roots.push_back(g);
  EXPECT_EQ(vm->run_code(code, g, g).value, vm->exc_class(ExceptionClass::value_error));
  EXPECT_EQ(vm->run_code(code, g, g).value, vm->exc_class(ExceptionClass::value_error));  // hit
  Value old = vm->dict_value_text(vm->builtins, "ValueError");
  // Only builtins changes here. The version of g stays the same, so a cache that watched the
  // globals alone would keep giving the class.
  vm->dict_set_text(vm->builtins, "ValueError", Value::small_int(7));
  EXPECT_EQ(vm->run_code(code, g, g).value, Value::small_int(7));
  vm->dict_set_text(vm->builtins, "ValueError", old);
  EXPECT_EQ(vm->run_code(code, g, g).value, old);
}

// A frame's room on the value stack: its locals plus the deepest operand
// stack along any path (jump paths and handlers included, dead code not).
TEST(FrameSize, LocalsPlusTheDeepestReachablePath) {
  auto vm = make_vm();
  struct Case {
    const char* what;
    CodeSpec spec;
    uint32_t want;
  };
  std::vector<Case> cases;
  {
    CodeSpec c;
    c.varnames = {"a", "b"};
    for (int i = 0; i < 3; ++i) c.emit(O::LoadConst, c.konst(ConstSpec::none()));
    c.emit(O::BuildTuple, 3);
    c.emit(O::ReturnValue);
    // Two locals and three constants waiting for BuildTuple make 5.
    cases.push_back({"straight line", c, 2 + 3});
  }
  {
    CodeSpec c;  // the loop body holds the iterator and an item
    c.emit(O::LoadConst, c.konst(ConstSpec::tuple({ConstSpec::integer(1)})));
    c.emit(O::GetIter);
    // The target 5 is the LoadConst after the loop, and Jump 2 comes back to this instruction. The
    // peak of 2 is reached on the path into the body, where the item sits on the iterator.
    c.emit(O::ForIter, 5);
    c.emit(O::PopTop);
    c.emit(O::Jump, 2);
    c.emit(O::LoadConst, c.konst(ConstSpec::none()));
    c.emit(O::ReturnValue);
    cases.push_back({"for loop", c, 2});
  }
  {
    CodeSpec c;  // a handler starts at its row's depth plus the exception
    c.emit(O::LoadConst, c.konst(ConstSpec::none()));
    c.emit(O::ReturnValue);
    c.emit(O::DupTop);
    c.emit(O::PopTop);
    c.emit(O::Reraise);
    // The straight path needs one slot. The handler at 2 starts with 3 values plus the exception,
    // and DupTop adds one, so the size must come from the handler: 5.
    c.handlers.push_back({0, 2, 2, 3, 0});
    cases.push_back({"handler", c, 3 + 1 + 1});
  }
  {
    CodeSpec c;  // nothing reaches what follows the return
    c.emit(O::LoadConst, c.konst(ConstSpec::none()));
    c.emit(O::ReturnValue);
    // These five pushes cannot be reached. A scan that simply walked the code from start to end
    // would report 5 instead of 1.
    for (int i = 0; i < 5; ++i) c.emit(O::LoadConst, 0);
    c.emit(O::BuildTuple, 5);
    c.emit(O::ReturnValue);
    cases.push_back({"dead code", c, 1});
  }
  for (const Case& c : cases) {
    CodeRef code = build_code(*vm, c.spec);
    EXPECT_EQ(compute_frame_size(*code), c.want) << c.what;
  }
}

// Code built by hand has no size yet: its first run finds it, and a deep
// operand stack then fits (the sanitizer build sees any push past the room).
TEST(FrameSize, FoundOnTheFirstRunOfHandBuiltCode) {
  auto vm = make_vm();
  constexpr uint32_t kDepth = 300;
  CodeSpec m;
  for (uint32_t i = 0; i < kDepth; ++i) m.emit(O::LoadConst, m.konst(ConstSpec::integer(i)));
  m.emit(O::BuildTuple, kDepth);
  m.emit(O::ReturnValue);
  CodeRef code = build_code(*vm, m);
  // build_code leaves the size unset. The run below has to find it before the frame gets its room,
  // and it stores the result in the code object.
  EXPECT_EQ(code->frame_size, CodeObject::kFrameSizeUnknown);
  Value g = vm->new_dict_value();
  vm->heap.permanent_roots.push_back(g);
  VmResult r = vm->run_code(code, g, g);
  ASSERT_FALSE(r.is_err());
  // There are no locals, so the size is just the 300 constants that are on the stack together
  // before BuildTuple.
  EXPECT_EQ(code->frame_size, kDepth);
  ASSERT_EQ(vm->tuple_size(r.value), kDepth);
  for (uint32_t i = 0; i < kDepth; ++i) EXPECT_EQ(vm->tuple_item(r.value, i), Value::small_int(int32_t(i)));
}

}  // namespace
}  // namespace tessaran::test

namespace tessaran::test {
namespace {

using O = Opcode;

// ImportName with a package context; gives "ok:<module name>" or the last
// traceback line.
std::string import_outcome(Vm& vm, const char* package, int64_t level, const std::string& name) {
  CodeSpec m;
  // ImportName finds the level beneath and the from-list on top. None there stands for an import
  // without a from-list.
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(level)));
  m.emit(O::LoadConst, m.konst(ConstSpec::none()));
  m.emit(O::ImportName, m.name_index(name));
  m.emit(O::ReturnValue);
  Value g = vm.new_dict_value();
  vm.heap.permanent_roots.push_back(g);
  // A null package leaves __package__ out of the globals altogether, which is how the cases
  // without a known parent arise.
  if (package) vm.dict_set_text(g, "__package__", vm.new_str(package));
  VmResult r = vm.run_code(build_code(vm, m), g, g);
  if (r.is_err()) {
    std::string t = vm.format_exception(r.value);
    t.pop_back();
    return t.substr(t.rfind('\n') + 1);
  }
  return "ok:" + str_of(vm, vm.heap.get(r.value).module().name);
}

TEST(Interp, RelativeImports) {
  auto vm = make_vm();
  // The modules are registered beforehand under their full names, so the imports resolve from
  // sys_modules.
  for (const char* n : {"a", "a.b", "x"})
    vm->dict_set_text(vm->sys_modules, n, vm->new_module(n));
  struct Case { const char* package; int64_t level; std::string name, expected; };
  // Level 1 means the package itself, and one more level drops one name from its end: "a.b" at
  // level 2 gives a. For "a", level 2 leaves nothing, so "x" resolves as the top-level x while an
  // empty name has no parent to give. Level 3 goes beyond the top.
  std::vector<Case> cases = {
      {nullptr, 1, "", "ModuleNotFoundError: attempted relative import with no known parent package"},
      {"a", 2, "", "ModuleNotFoundError: attempted relative import with no known parent package"},
      {"a", 3, "", "ModuleNotFoundError: attempted relative import beyond top-level package"},
      {"a", 2, "x", "ok:x"},
      {"a.b", 2, "", "ok:a"},
      {"a", 1, "b", "ok:a.b"},
      {nullptr, 0, "a.b", "ok:a"},  // plain import of a dotted name gives the top package
  };
  for (const auto& c : cases)
    EXPECT_EQ(import_outcome(*vm, c.package, c.level, c.name), c.expected) << c.name << " " << c.level;
}

TEST(Interp, SetsMapsAndKeywordMappings) {
  auto vm = make_vm();
  CodeSpec m;  // {1, 2, 1} | {3} gives 3 members; {"k": 1, **{"j": 2}} has 2 entries
  for (int64_t v : {1, 2, 1}) m.emit(O::LoadConst, m.konst(ConstSpec::integer(v)));
  m.emit(O::BuildSet, 3);
  m.emit(O::LoadConst, m.konst(ConstSpec::tuple({ConstSpec::integer(3)})));
  // The operand 1 places the set directly beneath the tuple being merged, and the set stays on the
  // stack. The duplicate 1 was dropped by BuildSet, so the members are 1, 2 and 3.
  m.emit(O::SetUpdate, 1);
  m.emit(O::LoadConst, m.konst(ConstSpec::str("k")));
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(1)));
  m.emit(O::BuildMap, 1);
  m.emit(O::LoadConst, m.konst(ConstSpec::str("j")));
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(2)));
  m.emit(O::BuildMap, 1);
  // The upper map is merged into the one beneath it, which stays. BuildTuple then collects two
  // values, the set and the merged map.
  m.emit(O::DictUpdate, 1);
  m.emit(O::BuildTuple, 2);
  m.emit(O::ReturnValue);
  RunResult r = run_module(*vm, m);
  ASSERT_FALSE(r.raised) << r.text;
  const auto& t = vm->heap.get(r.value).items();
  EXPECT_EQ(vm->heap.get(t[0]).dict().len(), 3u);
  EXPECT_EQ(vm->heap.get(t[1]).dict().len(), 2u);
  // f(**{1: 2}) refuses the key.
  CodeSpec c;
  c.emit(O::LoadGlobal, c.name_index("ValueError"));
  // CallEx takes the callee, a tuple of positional arguments and, with operand 1, a mapping of
  // keywords on top. The empty tuple is needed even though no positional is passed.
  c.emit(O::BuildTuple, 0);
  c.emit(O::LoadConst, c.konst(ConstSpec::integer(1)));
  c.emit(O::LoadConst, c.konst(ConstSpec::integer(2)));
  c.emit(O::BuildMap, 1);
  c.emit(O::CallEx, 1);
  c.emit(O::ReturnValue);
  r = run_module(*vm, c);
  EXPECT_NE(r.text.find("TypeError: keywords must be strings\n"), std::string::npos) << r.text;
  // A list in a set is refused with the container's message.
  CodeSpec u;
  u.emit(O::BuildList, 0);
  u.emit(O::BuildSet, 1);
  u.emit(O::ReturnValue);
  r = run_module(*vm, u);
  EXPECT_NE(r.text.find("unhashable type: 'list'"), std::string::npos) << r.text;
}

}  // namespace
}  // namespace tessaran::test

namespace tessaran::test {
namespace {

TEST(Interp, ProfilerSamplesEvery64thInstruction) {
  auto vm = make_vm();
  vm->profiler = Owned<Profiler>::make();
  CodeSpec m;  // 6,400 Nops and a return: 6,402 instructions
  for (int i = 0; i < 6400; ++i) m.emit(Opcode::Nop);
  m.emit(Opcode::LoadConst, m.konst(ConstSpec::none()));
  m.emit(Opcode::ReturnValue);
  RunResult r = run_module(*vm, m);
  ASSERT_FALSE(r.raised) << r.text;
  // A tick is counted per instruction: 6400 Nops, the load and the return. 6402 / 64 is 100 with 2
  // left over, so 100 samples are taken.
  EXPECT_EQ(vm->profiler->tick, 6402u);
  EXPECT_EQ(vm->profiler->samples, 100u);
  // All the samples fall in the module's own frame, so they share a single entry instead of making
  // one per sample.
  ASSERT_EQ(vm->profiler->entries.size(), 1u);
  EXPECT_EQ(vm->profiler->entries[0].name, "<module>");
}

}  // namespace
}  // namespace tessaran::test
