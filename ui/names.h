// The names the UI modules compare by identity or look up, interned once by
// the module inits into Vm::ui (core_names and view_names), in the order the
// modules list them.
#pragma once

#include <cstddef>

#include "vm/vm.h"

namespace tessaran::ui {

#define TESSARAN_CORE_NAMES(X)                                                                   \
  X(parent, "_parent") X(owned, "_owned") X(cleanups, "_cleanups") X(context, "_context")         \
  X(disposed, "_disposed") X(name, "name") X(value, "_value") X(equal, "_equal")                 \
  X(observers, "_observers") X(fn, "_fn") X(sources, "_sources") X(state, "_state")              \
  X(queued, "_queued") X(not_ready, "_not_ready") X(pure, "_pure") X(render, "_render")          \
  X(urgent, "_urgent") X(target, "_target") X(effect, "_effect") X(cleanup, "_cleanup")          \
  X(parked, "_parked") X(loading, "_loading") X(error, "_error") X(scopes, "_scopes")            \
  X(observer_slots, "_observer_slots") X(slots, "_slots") X(saved, "_saved")                     \
  X(deferred, "_deferred") X(default_, "default") X(handle, "handle") X(add, "add")              \
  X(remove, "remove") X(append, "append") X(start, "_start") X(read_async, "_read_async")        \
  X(release, "_release") X(dispose, "dispose") X(committed, "_committed")

#define TESSARAN_VIEW_NAMES(X)                                                                   \
  X(tag, "tag") X(attrs, "attrs") X(children, "children") X(value, "value") X(nodes, "nodes")    \
  X(specs, "specs") X(html, "html") X(tid, "_tid") X(template_, "template")                      \
  X(hydration, "hydration") X(hydration_markers, "hydration_markers")                            \
  X(current_renderer, "_current_renderer") X(handlers, "_handlers") X(dispatcher, "_dispatcher") \
  X(stream, "_stream") X(ns, "ns")

enum class CoreName : unsigned char {
#define TESSARAN_ENUM(m, t) m,
  TESSARAN_CORE_NAMES(TESSARAN_ENUM)
#undef TESSARAN_ENUM
};
enum class ViewName : unsigned char {
#define TESSARAN_ENUM(m, t) m,
  TESSARAN_VIEW_NAMES(TESSARAN_ENUM)
#undef TESSARAN_ENUM
};

// Fills the names when they are still unset (both inits call these, and the
// graph may run before _core is imported, from _view).
void intern_core_names(Vm& vm);
void intern_view_names(Vm& vm);

inline Value name_of(Vm& vm, CoreName n) { return vm.ui.core_names[size_t(n)]; }
inline Value name_of(Vm& vm, ViewName n) { return vm.ui.view_names[size_t(n)]; }

}  // namespace tessaran::ui
