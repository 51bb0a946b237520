// Host call glue: exception arguments, kind tests through slot 0, counts per thread.
#include <gtest/gtest.h>

#include <thread>

#include "app/host_glue.h"
#include "lib/modules/native_host.h"
#include "lib/modules/runtime.h"
#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {
namespace {

TEST(HostGlue, ExceptionArguments) {
  auto vm = Vm::create(std::make_unique<NativeHost>(std::vector<std::filesystem::path>{}), install_runtime);
  Value te = vm->exception_class(ExceptionClass::type_error);
  Value empty_error = host_error(*vm, te, "");
  ASSERT_EQ(vm->exception_object(empty_error).args.size(), 1u);
  EXPECT_EQ(vm->heap.as_str(vm->exception_object(empty_error).args[0]), std::optional<std::string_view>(""));
  EXPECT_TRUE(vm->exception_object(host_result(*vm, te, "")).args.empty());
  Value r = host_result(*vm, te, "boom");
  ASSERT_EQ(vm->exception_object(r).args.size(), 1u);
  EXPECT_EQ(vm->heap.as_str(vm->exception_object(r).args[0]), std::optional<std::string_view>("boom"));
  EXPECT_EQ(vm->exception_object(r).cls, te);
  // An int is no str, and asking does not touch a heap object.
  EXPECT_EQ(heap_slot(vm->heap, Value::small_int(5)).kind(), ObjectKind::Free);
  Value b = host_alloc(*vm, HeapObject::make_bytes({1, 2}));
  EXPECT_EQ(heap_slot(vm->heap, b).kind(), ObjectKind::Bytes);
}

TEST(HostGlue, CountsArePerThread) {
  HostOpCounts before = host_op_counts();
  count_http_op();
  count_db_op();
  std::uint64_t other = 99;
  std::thread([&] { other = host_op_counts().http + host_op_counts().db; }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(host_op_counts().http, before.http + 1);
  EXPECT_EQ(host_op_counts().db, before.db + 1);
}

// Bytes from outside (a body frame, a message) bring a collection due after
// about a megabyte on a small heap, where the heap's own pace (one count per
// 256 bytes, a floor of 20,000) would let 5 MB of them become garbage first.
TEST(HostGlue, PayloadsBringACollectionDue) {
  auto vm = Vm::create(std::make_unique<NativeHost>(std::vector<std::filesystem::path>{}), install_runtime);
  Heap& heap = vm->heap;
  constexpr std::size_t kFrame = 16 * 1024;
  for (int round = 0; round < 2; ++round) {  // the count starts again after each collection
    vm->collect_garbage();
    ASSERT_EQ(heap.threshold(), Heap::kInitialThreshold);  // a small heap: the floor
    ASSERT_FALSE(heap.collection_due());
    std::size_t made = 0;
    while (!heap.collection_due() && made < (8u << 20)) {
      (void)host_alloc_bytes(*vm, std::vector<std::uint8_t>(kFrame, 7));
      made += kFrame;
    }
    EXPECT_GE(made, std::size_t{1} << 20);
    EXPECT_LE(made, std::size_t{2} << 20);
  }
  // A str made elsewhere counts the same way.
  vm->collect_garbage();
  host_note_payload(*vm, 512 * 1024);
  EXPECT_FALSE(heap.collection_due());
  host_note_payload(*vm, 2u << 20);
  EXPECT_TRUE(heap.collection_due());
  // With the collector switched off nothing is brought due.
  vm->collect_garbage();
  heap.set_enabled(false);
  host_note_payload(*vm, 64u << 20);
  EXPECT_FALSE(heap.collection_due());
  heap.set_enabled(true);
}

}  // namespace
}  // namespace tessaran
