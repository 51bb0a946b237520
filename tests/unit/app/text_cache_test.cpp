// The shared request texts: a hit is the same object, a slot taken by
// another text never answers for the old one, and what the cache holds
// outlives collections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/text_cache.h"
#include "lib/modules/native_host.h"
#include "lib/modules/runtime.h"
#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {
namespace {

std::unique_ptr<Vm> bare_vm() {
  return Vm::create(std::make_unique<NativeHost>(std::vector<std::filesystem::path>{}), install_runtime);
}

std::string text_of(Vm& vm, Value v) { return std::string(*vm.heap.as_str(v)); }

TEST(TextCache, TextsAreSharedAndAlwaysTheirOwn) {
  auto vm = bare_vm();
  TextCache c;
  c.attach(*vm);
  Value get = c.text(*vm, "GET");
  EXPECT_EQ(c.text(*vm, "GET").bits(), get.bits());
  // Far more texts than slots: every answer holds the text asked for,
  // whatever it displaced.
  std::vector<std::string> texts;
  for (int i = 0; i < 3 * int(TextCache::kTexts); ++i) texts.push_back("/items/" + std::to_string(i));
  for (int round = 0; round < 2; ++round)
    for (const std::string& t : texts) ASSERT_EQ(text_of(*vm, c.text(*vm, t)), t);
  // Too long to keep: a new str each time, with its text.
  std::string long_text(TextCache::kLongest + 1, 'x');
  Value a = c.text(*vm, long_text);
  TempRoots roots(vm->temp_roots);
  roots.push(a);
  Value b = c.text(*vm, long_text);
  EXPECT_NE(a.bits(), b.bits());
  EXPECT_EQ(text_of(*vm, b), long_text);
  EXPECT_EQ(text_of(*vm, c.text(*vm, "")), "");
}

TEST(TextCache, PairsMatchBothTexts) {
  auto vm = bare_vm();
  TextCache c;
  c.attach(*vm);
  struct Case {
    std::string name, value;
  } cases[] = {{"host", "a"}, {"host", "b"}, {"accept", "a"}, {"a", "host"}, {"x", std::string(200, 'v')}};
  for (int round = 0; round < 2; ++round)
    for (const Case& k : cases) {
      Value p = c.pair(*vm, k.name, k.value);
      auto items = vm->heap.get(p).tuple_items();
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(text_of(*vm, items[0]), k.name);
      EXPECT_EQ(text_of(*vm, items[1]), k.value);
    }
  Value p = c.pair(*vm, "host", "a");
  EXPECT_EQ(c.pair(*vm, "host", "a").bits(), p.bits());
  // The name of a pair is the shared text of that name.
  EXPECT_EQ(vm->heap.get(p).tuple_items()[0].bits(), c.text(*vm, "host").bits());
  for (int i = 0; i < 4 * int(TextCache::kPairs); ++i) {
    std::string v = "v" + std::to_string(i);
    Value q = c.pair(*vm, "h", v);
    ASSERT_EQ(text_of(*vm, vm->heap.get(q).tuple_items()[1]), v);
  }
}

TEST(TextCache, HeldObjectsOutliveCollections) {
  auto vm = bare_vm();
  TextCache c;
  c.attach(*vm);
  Value t = c.text(*vm, "user-agent");
  Value p = c.pair(*vm, "accept", "*/*");
  Value e = c.empty_bytes();
  // Garbage in between, so that freed slots would be handed out again.
  for (int i = 0; i < 1000; ++i) (void)vm->new_str("garbage text number " + std::to_string(i));
  (void)vm->collect_garbage();
  for (int i = 0; i < 1000; ++i) (void)vm->new_str("more garbage text " + std::to_string(i));
  EXPECT_EQ(c.text(*vm, "user-agent").bits(), t.bits());
  EXPECT_EQ(text_of(*vm, t), "user-agent");
  EXPECT_EQ(c.pair(*vm, "accept", "*/*").bits(), p.bits());
  EXPECT_TRUE(vm->heap.is_kind(e, ObjectKind::Bytes));
  EXPECT_TRUE(vm->heap.get(e).bytes().empty());
}

}  // namespace
}  // namespace tessaran
