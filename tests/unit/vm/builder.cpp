/*
 * Turns plain CodeSpec data into CodeObjects, runs them on a test Vm and supplies small ready-made
 * functions to run. A spec needs no Vm until build_code, which interns its names, recurses into
 * nested specs and then builds the constants that point at them by index. define adds a nested
 * function to a module spec along with the instructions that bind it, call_module appends a call
 * to it, and run_module executes a module spec as __main__.
 */
#include "builder.h"
#include "lib/modules/runtime.h"
#include "test_host.h"

namespace tessaran::test {

namespace {

Value build_const(Vm& vm, const ConstSpec& c, const std::vector<CodeRef>& nested) {
  switch (c.kind) {
    case ConstSpec::None: return Value::none();
    case ConstSpec::True: return Value::boolean(true);
    case ConstSpec::False: return Value::boolean(false);
    case ConstSpec::Int: return vm.permanent_int(c.i);
    case ConstSpec::Float: return Value::number(c.f);
    // Length decides the storage: 40 bytes is still interned, 41 goes to a permanent string.
    case ConstSpec::Str: return c.s.size() <= 40 ? vm.intern(c.s) : vm.permanent_str(c.s);
    case ConstSpec::Bytes: return vm.permanent_bytes(c.s);
    case ConstSpec::Tuple: {
      std::vector<Value> items;
      for (const auto& i : c.items) items.push_back(build_const(vm, i, nested));
      return vm.permanent_tuple(std::move(items));
    }
    // c.i indexes the nested code already built for the same code object. at() throws on a bad
    // index, and a negative one becomes huge in the cast and throws too.
    case ConstSpec::Code: return vm.permanent_code(nested.at(static_cast<size_t>(c.i)));
    case ConstSpec::Undef: return Value::undef();
    default: return Value::none();
  }
}

std::vector<Value> interned(Vm& vm, const std::vector<std::string>& l) {
  std::vector<Value> out;
  for (const auto& s : l) out.push_back(vm.intern(s));
  return out;
}

}  // namespace

CodeRef build_code(Vm& vm, const CodeSpec& s) {
  auto c = std::make_shared<CodeObject>();
  c->name = s.name;
  c->qualname = s.qualname;
  c->filename = std::make_shared<const std::string>(s.filename);
  c->firstlineno = s.firstlineno;
  c->argcount = s.argcount;
  c->posonlyargcount = s.posonlyargcount;
  c->kwonlyargcount = s.kwonlyargcount;
  c->flags = s.flags;
  // The spec pairs are (op, arg) but the instruction is initialised with arg first, hence the
  // swap.
  for (auto [op, arg] : s.code) c->instructions.push_back({arg, op});
  for (auto [i, l] : s.lines) c->line_table.push_back({i, l});
  for (const auto& h : s.handlers)
    c->exception_table.push_back({h.start, h.end, h.handler, h.depth, h.handled_depth});
  c->names = interned(vm, s.names);
  c->varnames = interned(vm, s.varnames);
  c->cellvars = interned(vm, s.cellvars);
  c->freevars = interned(vm, s.freevars);
  for (auto [slot, cell] : s.cell_pairs) c->cell_pairs.push_back({slot, cell});
  // Nested code must be built before the constants, because a Code constant is looked up in
  // c->nested.
  for (const auto& n : s.nested) c->nested.push_back(build_code(vm, n));
  for (const auto& k : s.constants) c->constants.push_back(build_const(vm, k, c->nested));
  return c;
}

std::unique_ptr<Vm> make_vm() {
  auto vm = Vm::create(std::make_unique<tessaran::testing::TestHost>(), install_runtime);
  install_engine_hooks(*vm);
  const char* stress = std::getenv("TESSARAN_GC_STRESS");
  // Unset, empty or starting with '0' leaves stress off, so "01" is off and "1" is on.
  if (stress && *stress && *stress != '0') vm->heap.set_stress(true);
  return vm;
}

RunResult run_module(Vm& vm, const CodeSpec& spec, Value* globals_out) {
  CodeRef code = build_code(vm, spec);
  Value module = vm.new_module("__main__");
  vm.dict_set_text(vm.sys_modules, "__main__", module);
  Value globals = vm.module_dict(module);
  // Handed out before the run, so the caller can inspect the globals even when the module raises.
  if (globals_out) *globals_out = globals;
  VmResult r = vm.run_code(code, globals, globals);
  RunResult out{r.is_err(), r.value, ""};
  if (r.is_err()) out.text = vm.format_exception(r.value);
  return out;
}

using O = Opcode;

void define(CodeSpec& m, const std::string& name, CodeSpec fn) {
  fn.name = name;
  if (fn.qualname == "<module>") fn.qualname = name;
  fn.filename = m.filename;
  m.nested.push_back(std::move(fn));
  // Taken after the push, so the first function defined in m gets index 0.
  uint32_t k = static_cast<uint32_t>(m.nested.size() - 1);
  m.emit(O::LoadConst, m.konst(ConstSpec::code(k)));
  m.emit(O::LoadConst, m.konst(ConstSpec::str(name)));
  m.emit(O::MakeFunction, 0);
  m.emit(O::StoreName, m.name_index(name));
}

CodeSpec counting_function() {
  CodeSpec f;
  f.argcount = 1;
  f.varnames = {"n", "i"};
  f.emit(O::LoadConst, f.konst(ConstSpec::integer(0)));
  f.emit(O::StoreFast, 1);
  uint32_t top = f.emit(O::LoadFast, 1);
  f.emit(O::LoadFast, 0);
  f.emit(O::CompareOp, 0);
  // The exit address is not known yet; 0 holds its place until patch fills it in after the loop
  // body.
  uint32_t exit = f.emit(O::PopJumpIfFalse, 0);
  f.emit(O::LoadFast, 1);
  f.emit(O::LoadConst, f.konst(ConstSpec::integer(1)));
  f.emit(O::BinaryOp, 0);
  f.emit(O::StoreFast, 1);
  f.emit(O::Jump, top);
  f.patch(exit, f.here());
  f.emit(O::LoadFast, 1);
  f.emit(O::ReturnValue);
  return f;
}

CodeSpec fib_function() {
  CodeSpec f;
  f.argcount = 1;
  f.varnames = {"n"};
  uint32_t two = f.konst(ConstSpec::integer(2)), one = f.konst(ConstSpec::integer(1));
  f.emit(O::LoadFast, 0);
  f.emit(O::LoadConst, two);
  f.emit(O::CompareOp, 0);
  uint32_t j = f.emit(O::PopJumpIfFalse, 0);
  f.emit(O::LoadFast, 0);
  f.emit(O::ReturnValue);
  f.patch(j, f.here());
  // Recursion goes through the global name, so this function must be defined as "fib". For n = 2
  // the test 2 < 2 fails and the result is fib(1) + fib(0) = 1 + 0.
  uint32_t fib = f.name_index("fib");
  f.emit(O::LoadGlobal, fib);
  f.emit(O::LoadFast, 0);
  f.emit(O::LoadConst, one);
  f.emit(O::BinaryOp, 1);
  f.emit(O::Call, 1);
  f.emit(O::LoadGlobal, fib);
  f.emit(O::LoadFast, 0);
  f.emit(O::LoadConst, two);
  f.emit(O::BinaryOp, 1);
  f.emit(O::Call, 1);
  f.emit(O::BinaryOp, 0);
  f.emit(O::ReturnValue);
  return f;
}

CodeSpec call_module(const std::string& name, CodeSpec fn, int64_t arg) {
  CodeSpec m;
  define(m, name, std::move(fn));
  m.emit(O::LoadName, m.name_index(name));
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(arg)));
  m.emit(O::Call, 1);
  m.emit(O::ReturnValue);
  return m;
}

std::string str_of(Vm& vm, Value v) {
  auto t = vm.heap.as_str(v);
  return t ? std::string(*t) : "";
}

}  // namespace tessaran::test
