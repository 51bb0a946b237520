// PyDict sizes, order, tombstones and versions; built-in hashing and
// equality; the full protocol's errors and its user-hook path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <utility>

#include "test_host.h"
#include "vm/plain_eq.h"

namespace tessaran {
namespace {

using testing::make_vm;

// Shorthand for a small-int value. A loop variable also named i hides it, which is why some loops
// below call Value::small_int directly.
Value i(int32_t n) { return Value::small_int(n); }

TEST(PyDict, TableSizeAfterInserts) {
  auto vm = make_vm();
  // The expected sizes pin a load limit of floor(2 * cells / 3) entries: 5 in 8 cells, 10 in 16,
  // 21 in 32. The counts come in pairs around each limit, so the 6th, 11th and 22nd keys are the
  // ones that force a larger table. A dict with no keys has no cells at all.
  struct Case {
    int keys;
    uint32_t cells;
  } cases[] = {{0, 0}, {1, 8}, {5, 8}, {6, 16}, {10, 16}, {11, 32}, {21, 32}, {22, 64}};
  for (const Case& c : cases) {
    PyDict d;
    // The result of set is dropped on purpose; the key doubles as the value because only the sizes
    // matter here.
    for (int k = 0; k < c.keys; ++k) (void)d.set(vm->heap, i(k), i(k));
    EXPECT_EQ(d.table_size(), c.cells) << c.keys;
    EXPECT_EQ(d.len(), size_t(c.keys));
  }
}

TEST(PyDict, WithCapacity) {
  // Reserving must give the size that one-by-one inserts would reach. For 100 keys, 128 cells hold
  // floor(256 / 3) = 85, which is too few, so the answer is 256.
  struct Case {
    size_t n;
    uint32_t cells;
  } cases[] = {{0, 0}, {1, 8}, {5, 8}, {6, 16}, {11, 32}, {100, 256}};
  for (const Case& c : cases) EXPECT_EQ(PyDict::with_capacity(c.n).table_size(), c.cells) << c.n;
}

TEST(PyDict, InsertRemoveChurnStaysAtEightCells) {
  auto vm = make_vm();
  PyDict d;
  for (int k = 0; k < 100; ++k) {
    (void)d.set(vm->heap, i(k), i(k));
    // remove hands back the stored value, and the removed entry still takes up a slot. After five
    // rounds the 8-cell table has no room left, so the sixth insert must rebuild; sized by live
    // keys, it stays at 8 instead of doubling.
    EXPECT_EQ(d.remove(vm->heap, i(k)), i(k));
    ASSERT_EQ(d.table_size(), 8u) << k;
  }
  EXPECT_TRUE(d.empty());
}

TEST(PyDict, RemovalsNeverShrinkButRebuildCanCompact) {
  auto vm = make_vm();
  PyDict d;
  for (int k = 0; k < 20; ++k) (void)d.set(vm->heap, i(k), i(k));
  ASSERT_EQ(d.table_size(), 32u);
  // Leaves key 19 as the one live entry, behind 19 removed ones. The table must not shrink here,
  // since sizing happens on insert.
  for (int k = 0; k < 19; ++k) (void)d.remove(vm->heap, i(k));
  EXPECT_EQ(d.table_size(), 32u);
  EXPECT_EQ(d.entries().size(), 20u);  // removed entries stay until a rebuild
  // One pass is enough: the insert of key 100 takes the entry count from 20 to 21, the limit for
  // 32 cells.
  for (int k = 100; d.entries().size() < 21; ++k) (void)d.set(vm->heap, i(k), i(k));
  // The 21st entry fits (floor(64/3) = 21); the next insert rebuilds from the live count.
  (void)d.set(vm->heap, i(500), i(500));
  // Live keys are now 19, 100 and 500. Three keys fit in 8 cells, so this rebuild shrinks the
  // table where a rebuild sized by used entries would have kept it at 32 or grown it.
  EXPECT_EQ(d.table_size(), 8u);
  EXPECT_EQ(d.len(), 3u);
  // Key 19 has moved to a new entry position, so finding it shows that the rebuilt index points at
  // the right entries.
  EXPECT_EQ(d.get(vm->heap, i(19)), i(19));
}

TEST(PyDict, NumericKeysMerge) {
  auto vm = make_vm();
  PyDict d;
  EXPECT_FALSE(d.set(vm->heap, i(1), i(10)).replaced);
  // True equals 1 and hashes the same, so this replaces the value and hands back the old one, 10.
  auto r = d.set(vm->heap, kTrue, i(20));
  EXPECT_TRUE(r.replaced);
  EXPECT_EQ(r.old, i(10));
  (void)d.set(vm->heap, Value::number(1.0), i(30));
  ASSERT_EQ(d.len(), 1u);
  // Replacing changes the value but keeps the first key object: after storing under 1, True and
  // 1.0 the key is still the int 1, with the last value, 30.
  EXPECT_EQ(d.entries()[0].key, i(1));
  EXPECT_EQ(d.entries()[0].value, i(30));
}

TEST(PyDict, ReinsertMovesToTheEnd) {
  auto vm = make_vm();
  Value a = vm->intern("a"), b = vm->intern("b"), c = vm->intern("c");
  PyDict d;
  for (Value k : {a, b, c}) (void)d.set(vm->heap, k, kNone);
  (void)d.remove(vm->heap, b);
  (void)d.set(vm->heap, b, kNone);
  std::vector<Value> order;
  // entries() also yields removed entries, marked by an undefined key, so they have to be skipped.
  // The raw sequence is a, a hole, c, b.
  for (const DictEntry& e : d.entries())
    if (!e.key.is_undef()) order.push_back(e.key);
  EXPECT_EQ(order, (std::vector<Value>{a, c, b}));
}

// The version counts changes, and the numbers below are exact: each set or remove adds one, and
// each table build adds one more. Code that compares versions to notice changes depends on these
// steps.
TEST(PyDict, VersionRules) {
  auto vm = make_vm();
  PyDict d;
  EXPECT_EQ(d.version(), 0u);
  (void)d.set(vm->heap, i(1), kNone);  // insert + first build
  EXPECT_EQ(d.version(), 2u);
  (void)d.set(vm->heap, i(1), kTrue);  // replace
  EXPECT_EQ(d.version(), 3u);
  (void)d.remove(vm->heap, i(99));  // absent still counts
  EXPECT_EQ(d.version(), 4u);
  (void)d.remove(vm->heap, vm->new_list({}));  // unhashable too
  EXPECT_EQ(d.version(), 5u);
  // Five inserts add 5 to the version, and the sixth key overflows the 5 entries that 8 cells
  // allow, so the rebuild adds 1: 5 + 5 + 1 = 11.
  for (int k = 2; k <= 6; ++k) (void)d.set(vm->heap, i(k), kNone);  // the 6th key rebuilds
  EXPECT_EQ(d.version(), 11u);
  // A clone keeps the contents and table size but starts its own version at 0, so versions of two
  // dicts cannot be compared with each other. The insert into c below must not show up in d, which
  // proves that the storage is not shared.
  PyDict c = d.clone();
  EXPECT_EQ(c.version(), 0u);
  EXPECT_EQ(c.len(), d.len());
  EXPECT_EQ(c.table_size(), d.table_size());
  EXPECT_EQ(c.get(vm->heap, i(6)), kNone);
  (void)c.set(vm->heap, i(7), kNone);
  EXPECT_EQ(d.get(vm->heap, i(7)), std::nullopt);
}

TEST(PyDict, StrKeysByContent) {
  auto vm = make_vm();
  PyDict d;
  (void)d.set(vm->heap, vm->new_str("hello"), i(1));
  EXPECT_EQ(d.get(vm->heap, vm->new_str("hello")), i(1));
  EXPECT_EQ(d.get(vm->heap, vm->intern("hello")), i(1));
  EXPECT_EQ(d.get(vm->heap, vm->new_str("hellO")), std::nullopt);
}

TEST(PyDict, NaNKeyIsFoundByIdentity) {
  auto vm = make_vm();
  PyDict d;
  (void)d.set(vm->heap, Value::number(NAN), i(1));
  // As doubles, a NaN never equals a NaN, so a plain numeric comparison would lose this key. The
  // probe is also made with the opposite sign, and must still reach the same entry.
  EXPECT_EQ(d.get(vm->heap, Value::number(-NAN)), i(1));
}

TEST(PyDict, UnhashableKeys) {
  auto vm = make_vm();
  PyDict d;
  Value list = vm->new_list({});
  // Looking up an unhashable key is a quiet miss, while storing one is a broken precondition that
  // aborts. Callers of set must therefore check hashability first, as the full protocol does by
  // returning an error.
  EXPECT_EQ(d.get(vm->heap, list), std::nullopt);
  EXPECT_DEATH((void)d.set(vm->heap, list, kNone), "unhashable key reached PyDict::set");
}

TEST(PyDict, EntriesWithHash) {
  auto vm = make_vm();
  PyDict d;
  (void)d.set(vm->heap, i(1), kNone);
  (void)d.set(vm->heap, i(2), kNone);
  (void)d.insert_hashed(vm->heap, *vm->hash_value(i(1)), vm->new_str("x1"), kNone);
  // The str was filed under the hash of 1 by force, so entries 0 and 2 share that hash. Key 2 at
  // entry 1 must be left out, and the str must be included although its content differs: this call
  // compares hashes, not keys.
  auto got = d.entries_with_hash(*vm->hash_value(i(1)));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 0u);
  EXPECT_EQ(got[1].first, 2u);
}

// The candidates for one hash are found along its probe run: they must be
// exactly the live entries with that hash, in entry order, through removals,
// re-inserts and rebuilds, in tables of every size.
TEST(PyDict, EntriesWithHashMatchesAScan) {
  auto vm = make_vm();
  for (int keys : {3, 40, 700}) {
    PyDict d;
    // 7, 71 and 4103 agree in their low six bits but are different hashes, so a search that
    // matched on low bits alone would return too many entries.
    const uint64_t hashes[] = {7, 7 + 64, 7 + 4096, 12345};  // three share low bits
    for (int k = 0; k < keys; ++k) (void)d.insert_hashed(vm->heap, hashes[k % 4], i(k), kNone);
    // The find result is dereferenced unchecked, which holds because each key k was inserted under
    // hashes[k % 4] and has not been removed yet.
    for (int k = 0; k < keys; k += 3) (void)d.remove_at(*d.find(vm->heap, hashes[k % 4], i(k)));
    // Puts back every second removed key, now at the end of the entries. The odd multiples of 3
    // stay removed, so both holes and late arrivals are present when the checks run.
    for (int k = 0; k < keys; k += 6) (void)d.insert_hashed(vm->heap, hashes[k % 4], i(k), kNone);
    for (int round = 0; round < 2; ++round) {
      // The last hash, 99, belongs to no key, so its expected list is empty.
      for (uint64_t h : {hashes[0], hashes[1], hashes[2], hashes[3], uint64_t(99)}) {
        // The reference answer comes from a plain walk over the entries, which does not use the
        // index and so cannot share a mistake with the probing.
        std::vector<std::pair<size_t, Value>> want;
        auto entries = d.entries();
        for (size_t pos = 0; pos < entries.size(); ++pos)
          if (!entries[pos].key.is_undef() && entries[pos].hash == h) want.emplace_back(pos, entries[pos].key);
        EXPECT_EQ(d.entries_with_hash(h), want) << keys << " keys, hash " << h << ", round " << round;
      }
      // The first round runs before this call and the second after it, so the same checks also
      // cover entry positions that have shifted.
      d.compact();
    }
  }
  // A dict that never held a key has zero cells, so the search must cope with having no table to
  // probe.
  EXPECT_TRUE(PyDict().entries_with_hash(7).empty());
}

// Keys stored under one forced hash: only content decides, for strs of one
// length, tuples of the same or different words, and items equal as numbers.
TEST(PyDict, SameHashKeysAreMatchedByContent) {
  auto vm = make_vm();
  const uint64_t h = 42;
  Value ab = vm->new_str("ab"), cd = vm->new_str("cd");
  std::string long_text(40, 'x');
  Value long_a = vm->new_str(long_text), long_b = vm->new_str(long_text + "y");
  Value t12 = vm->new_tuple({i(1), i(2)}), t1s = vm->new_tuple({i(1), vm->new_str("ab")});
  Value tf = vm->new_tuple({Value::number(1.0), i(2)});
  PyDict d;
  // Each key serves as its own value. Since all six share hash 42, equality is the one thing that
  // keeps them apart, and a wrong match would replace an entry instead of adding one.
  for (Value k : {ab, cd, long_a, long_b, t12, t1s}) (void)d.insert_hashed(vm->heap, h, k, k);
  struct Case {
    const char* what;
    Value probe;
    std::optional<Value> want;
  } cases[] = {
      {"\"ab\" apart", vm->new_str("ab"), ab},
      {"\"cd\" apart", vm->new_str("cd"), cd},
      {"\"ac\"", vm->new_str("ac"), std::nullopt},
      {"\"a\"", vm->new_str("a"), std::nullopt},
      {"long", vm->new_str(long_text), long_a},
      {"long + y", vm->new_str(long_text + "y"), long_b},
      {"long + z", vm->new_str(long_text + "z"), std::nullopt},
      {"(1, 2) apart", vm->new_tuple({i(1), i(2)}), t12},
      {"(1, 3)", vm->new_tuple({i(1), i(3)}), std::nullopt},
      {"(1, 2, 3)", vm->new_tuple({i(1), i(2), i(3)}), std::nullopt},
      {"(1.0, 2)", tf, t12},
      {"(1, \"ab\") apart", vm->new_tuple({i(1), vm->new_str("ab")}), t1s},
      {"(1, \"ac\")", vm->new_tuple({i(1), vm->new_str("ac")}), std::nullopt},
      {"[1, 2]", vm->new_list({i(1), i(2)}), std::nullopt},
  };
  for (const Case& c : cases) {
    // The probe is looked up under the forced hash, not its own. That is how the list [1, 2],
    // which has no hash, can be tried against the tuple (1, 2) and must still miss.
    std::optional<size_t> pos = d.find(vm->heap, h, c.probe);
    std::optional<size_t> inline_pos = d.find_inline(vm->heap, h, c.probe);
    EXPECT_EQ(pos, inline_pos) << c.what;
    if (!c.want) {
      EXPECT_EQ(pos, std::nullopt) << c.what;
    } else {
      ASSERT_TRUE(pos) << c.what;
      // For the probe (1.0, 2) this is the stored (1, 2): the look-up leads to the entry's key,
      // not to the probe.
      EXPECT_EQ(d.entries()[*pos].key, *c.want) << c.what;
    }
  }
}

// Every length up to past the word-load cases, with one byte changed at
// each position in turn (and the texts inside larger buffers, so a read
// outside [p, p + n) would see other bytes).
TEST(PyDict, SameBytesEveryLengthAndPosition) {
  for (size_t n = 0; n <= 40; ++n) {
    // Eight filler bytes stand on each side of the text, 'a' in one buffer and 'b' in the other.
    // Reading even one byte too far would make equal texts compare as different.
    std::string a(n + 16, 'a'), b(n + 16, 'b');
    for (size_t k = 0; k < n; ++k) a[8 + k] = b[8 + k] = char('A' + k % 26);
    EXPECT_TRUE(same_bytes(a.data() + 8, b.data() + 8, n)) << n;
    for (size_t k = 0; k < n; ++k) {
      std::string c = b;
      // Flips a single bit, turning 'A' (0x41) into 'a' (0x61), so the smallest possible
      // difference must be noticed at each position.
      c[8 + k] ^= 0x20;
      EXPECT_FALSE(same_bytes(a.data() + 8, c.data() + 8, n)) << n << " at " << k;
    }
  }
}

// Strs of every length up to past the inline ones, each pair made in
// storage filled with different bytes beforehand (so whatever lies past
// the end of an inline text differs), equal and then with one byte
// changed at each position in turn.
TEST(PyDict, SameStrTextIgnoresBytesPastTheEnd) {
  alignas(StrObject) unsigned char room_a[sizeof(StrObject)];
  alignas(StrObject) unsigned char room_b[sizeof(StrObject)];
  // Fills the raw storage before building the object there with placement new. Nothing frees such
  // an object automatically, so the caller has to run its destructor before the storage is used
  // again.
  auto made_in = [](unsigned char* room, unsigned char fill, const std::string& text) {
    std::memset(room, fill, sizeof(StrObject));
    StrObject* s = new (room) StrObject();
    s->assign_text(text);
    return s;
  };
  for (size_t n = 0; n <= 48; ++n) {
    std::string text(n, 'x');
    for (size_t k = 0; k < n; ++k) text[k] = char('A' + k % 26);
    StrObject* a = made_in(room_a, 0x00, text);
    StrObject* b = made_in(room_b, 0xFF, text);
    // same_str_text is told the length and is called here just with texts that have it;
    // str_bytes_equal works the lengths out from the two objects.
    EXPECT_TRUE(same_str_text(*a, *b, n)) << n;
    EXPECT_TRUE(str_bytes_equal(*a, *b)) << n;
    // The inner loop builds its changed copies in room_b, so b must be destroyed first. The object
    // in room_a lives on until the end of this length.
    b->~StrObject();
    for (size_t k = 0; k < n; ++k) {
      std::string other = text;
      other[k] ^= 0x20;
      StrObject* c = made_in(room_b, 0xFF, other);
      EXPECT_FALSE(same_str_text(*a, *c, n)) << n << " at " << k;
      c->~StrObject();
    }
    a->~StrObject();
  }
}

// Look-ups of keys equal to the stored ones but made apart, through the
// quick path every subscript, get and membership test takes: strs of every
// length class, tuples of small ints and strs (short and long), and small
// ints among equal floats and bools; each answer checked against the
// general look-up and against the entry's own key.
TEST(PyDict, PlainKeyLookupsMatchTheGeneralOne) {
  auto vm = make_vm();
  auto s = [&](const std::string& t) { return vm->new_str(t); };
  const std::string long_text(30, 'q');
  // Each key's position in this list becomes its stored value, which the table of probes refers
  // to. No two keys are equal, otherwise a later one would overwrite an earlier value and shift
  // the expectations.
  std::vector<Value> stored = {
      s(""), s("a"), s("ab"), s("abcdefg"), s("abcdefgh"), s("abcdefghijklmnop"), s("abcdefghijklmnopq"),
      s(long_text), vm->new_tuple({Value::small_int(1), Value::small_int(2)}),
      vm->new_tuple({s("name"), Value::small_int(3)}), vm->new_tuple({s(long_text), s("b")}),
      vm->new_tuple({Value::small_int(1), Value::number(2.5)}), Value::small_int(7),
      Value::number(8.0), Value::boolean(true)};
  PyDict d;
  for (size_t i = 0; i < stored.size(); ++i) (void)d.set(vm->heap, stored[i], Value::small_int(int32_t(i)));
  // The misses differ from a stored key as little as possible, such as one last character, one
  // extra character or swapped tuple items. The number probes cross types: 8 finds 8.0 at 13, and
  // 1 finds True at 14.
  struct Case {
    Value probe;
    int want;  // the entry's value, or -1 for a miss
  } cases[] = {
      {s(""), 0}, {s("a"), 1}, {s("ab"), 2}, {s("abcdefg"), 3}, {s("abcdefgh"), 4},
      {s("abcdefghijklmnop"), 5}, {s("abcdefghijklmnopq"), 6}, {s(long_text), 7},
      {s("abcdefgx"), -1}, {s("abcdefghijklmnoq"), -1}, {s(long_text + "q"), -1},
      {vm->new_tuple({Value::small_int(1), Value::small_int(2)}), 8},
      {vm->new_tuple({Value::small_int(2), Value::small_int(1)}), -1},
      {vm->new_tuple({Value::number(1.0), Value::small_int(2)}), 8},
      {vm->new_tuple({s("name"), Value::small_int(3)}), 9}, {vm->new_tuple({s("namf"), Value::small_int(3)}), -1},
      {vm->new_tuple({s(long_text), s("b")}), 10}, {vm->new_tuple({s(long_text), s("c")}), -1},
      {vm->new_tuple({Value::small_int(1), Value::number(2.5)}), 11},
      {Value::small_int(7), 12}, {Value::number(7.0), 12}, {Value::small_int(8), 13},
      {Value::small_int(1), 14}, {Value::small_int(9), -1}};
  for (const Case& c : cases) {
    uint64_t pos = 0;
    // Every kind here but a float takes the quick path.
    const bool quick = find_plain_key(vm->heap, d, c.probe, pos);
    // The test is on the probe itself, so the tuple (1.0, 2) still counts as quick; the bare float
    // 7.0 is the case that must be declined.
    EXPECT_EQ(quick, !c.probe.is_double()) << c.want;
    const std::optional<uint64_t> h = hash_value(vm->heap, c.probe);
    ASSERT_TRUE(h);
    const std::optional<size_t> general = d.find(vm->heap, *h, c.probe);
    if (c.want < 0) {
      EXPECT_EQ(general, std::nullopt);
      if (quick) {
        EXPECT_EQ(pos, PyDict::kAbsent);
      }
      continue;
    }
    ASSERT_TRUE(general) << c.want;
    EXPECT_EQ(d.entries()[*general].value, Value::small_int(c.want));
    if (quick) {
      EXPECT_EQ(pos, *general) << c.want;
    }
  }
}

uint64_t mix(uint64_t v) { return hash_mix(v); }

TEST(Hashing, BuiltinHashes) {
  auto vm = make_vm();
  // Equal values must share a hash or dict look-ups would miss them: 2 and 2.0 agree, as do 2**40
  // and 2.0**40, and False agrees with -0.0. A negative int is mixed as its 64-bit two's
  // complement, so -1 goes in as all one bits.
  struct Case {
    const char* what;
    Value v;
    uint64_t hash;
  } cases[] = {
      {"None", kNone, 0x9E3779B9ull},
      {"()", vm->new_tuple({}), 0x345678ull},
      {"\"\"", vm->new_str(""), 0xCBF29CE484222325ull},
      {"b\"\"", vm->heap.alloc(HeapObject::make_bytes({})), 0xCBF29CE484222325ull},
      {"2.0", Value::number(2.0), mix(2)},
      {"2", i(2), mix(2)},
      {"-1", i(-1), mix(0xFFFFFFFFFFFFFFFFull)},
      {"-0.0", Value::number(-0.0), 0},
      {"False", kFalse, 0},
      {"True", kTrue, mix(1)},
      {"2**40", vm->new_int(1ll << 40), mix(1ull << 40)},
      {"2.0**40", Value::number(double(1ll << 40)), mix(1ull << 40)},
      {"0.5", Value::number(0.5), mix(0x3FE0000000000000ull)},
      {"frozenset()", vm->heap.alloc(HeapObject::make_dict(PyDict(), ObjectKind::FrozenSet)), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(vm->hash_value(c.v), c.hash) << c.what;
  // Works out the hash of (1,) by hand: start from the empty tuple's value, xor in the item's
  // hash, multiply, then add. The arithmetic is unsigned, so overflow wraps and is well defined.
  uint64_t t = (0x345678ull ^ mix(1)) * 1000003ull + 82520ull;
  EXPECT_EQ(vm->hash_value(vm->new_tuple({i(1)})), t);
}

TEST(Hashing, UnhashableKinds) {
  auto vm = make_vm();
  Value list = vm->new_list({});
  // Set and ByteArray are built by the same makers as the hashable FrozenSet and bytes, so the
  // object kind alone must decide. The tuple is unhashable because of the list inside it.
  Value cases[] = {
      list,
      vm->new_dict(PyDict()),
      vm->heap.alloc(HeapObject::make_dict(PyDict(), ObjectKind::Set)),
      vm->heap.alloc(HeapObject::make_bytes({}, ObjectKind::ByteArray)),
      vm->new_tuple({i(1), list}),
  };
  for (Value v : cases) EXPECT_EQ(vm->hash_value(v), std::nullopt) << debug_text(v);
}

TEST(Hashing, TupleHashIsKeptUntilItsItemsAreTouched) {
  auto vm = make_vm();
  Value list = vm->new_list({});
  Value t = vm->new_tuple({i(1), vm->new_str("a")});
  Value same = vm->new_tuple({i(1), vm->new_str("a")});
  std::optional<uint64_t> first = vm->hash_value(t);
  ASSERT_TRUE(first);
  EXPECT_EQ(vm->hash_value(t), first);
  EXPECT_EQ(vm->hash_value(same), first);
  // An outer tuple over the kept hash hashes as if computed afresh.
  Value outer = vm->new_tuple({t, i(2)});
  Value outer_fresh = vm->new_tuple({vm->new_tuple({i(1), vm->new_str("a")}), i(2)});
  EXPECT_EQ(vm->hash_value(outer), vm->hash_value(outer_fresh));
  // Native code filling a tuple in place drops what was kept.
  vm->heap.get_mut(t).tuple_items_mut()[0] = i(2);
  EXPECT_EQ(vm->hash_value(t), vm->hash_value(vm->new_tuple({i(2), vm->new_str("a")})));
  // Guards against a stale hash: without dropping the kept one, t would still answer with the hash
  // of (1, "a") after becoming (2, "a"), and dict look-ups would search in the wrong place.
  EXPECT_NE(vm->hash_value(t), first);
  // A failed hash keeps nothing: the tuple stays unhashable.
  Value bad = vm->new_tuple({i(1), list});
  // The second call matters, since it would expose a failure that had been stored as if it were a
  // real hash.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(vm->hash_value(bad), std::nullopt);
}

TEST(Hashing, DeepTupleIsBounded) {
  auto vm = make_vm();
  // Two separately built nests, deeper than the native stack could recurse.
  Value t = vm->new_tuple({}), u = vm->new_tuple({});
  for (int k = 0; k < 100000; ++k) {
    t = vm->new_tuple({t});
    u = vm->new_tuple({u});
  }
  // Past the depth limit the helpers give up without crashing: no hash here, and false from
  // keys_equal below although both nests have the same shape. Only vm->hash turns this into an
  // error the program can see.
  EXPECT_EQ(vm->hash_value(t), std::nullopt);
  EXPECT_FALSE(vm->keys_equal(t, u));
  auto h = vm->hash(t);
  ASSERT_FALSE(h);
  EXPECT_EQ(testing::message_of(*vm, h.error()), "maximum recursion depth exceeded");
  // Shallow nests still hash and compare.
  Value a = vm->new_tuple({}), b = vm->new_tuple({});
  for (int k = 0; k < 100; ++k) {
    a = vm->new_tuple({a});
    b = vm->new_tuple({b});
  }
  EXPECT_EQ(vm->hash_value(a), vm->hash_value(b));
  EXPECT_TRUE(vm->keys_equal(a, b));
}

TEST(Hashing, KeysEqual) {
  auto vm = make_vm();
  // Builds a set-like object as a dict whose values are all None. The kind is a parameter so that
  // a FrozenSet and a Set with the same keys can be compared.
  auto fs = [&](std::initializer_list<Value> keys, ObjectKind kind = ObjectKind::FrozenSet) {
    PyDict d;
    for (Value k : keys) (void)d.set(vm->heap, k, kNone);
    return vm->heap.alloc(HeapObject::make_dict(std::move(d), kind));
  };
  // Covers numbers equal across types, order-free comparison of frozensets, and pairs that must
  // stay apart: None and False, "1" and 1, and a FrozenSet and a Set holding the same key.
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {i(1), Value::number(1.0), true},
      {i(1), kTrue, true},
      {i(0), Value::number(-0.0), true},
      {Value::number(NAN), Value::number(NAN), true},
      {vm->new_str("ab"), vm->new_str("ab"), true},
      {vm->new_str("ab"), vm->new_str("ba"), false},
      {vm->new_tuple({i(1), vm->new_str("x")}), vm->new_tuple({Value::number(1.0), vm->new_str("x")}), true},
      {vm->new_tuple({i(1)}), vm->new_tuple({i(1), i(2)}), false},
      {fs({i(1), i(2)}), fs({i(2), i(1)}), true},
      {fs({i(1), i(2)}), fs({i(1)}), false},
      {fs({i(1)}), fs({i(1)}, ObjectKind::Set), false},
      {vm->new_int(1ll << 40), Value::number(double(1ll << 40)), true},
      {vm->new_str("1"), i(1), false},
      {kNone, kFalse, false},
  };
  for (const Case& c : cases) EXPECT_EQ(vm->keys_equal(c.a, c.b), c.equal) << debug_text(c.a);
}

TEST(FullProtocol, BuiltinKindsWithoutHooks) {
  auto vm = make_vm();
  Value d = vm->new_dict(PyDict());
  Value key = vm->new_str("k");
  ASSERT_FALSE(vm->dict_set_item(d, key, i(1)).error);
  DictFound f = vm->dict_lookup(d, vm->new_str("k"));
  ASSERT_EQ(f.kind, DictFound::Found);
  EXPECT_EQ(f.value, i(1));
  // Taken after the first insert, so the next check sees the replacement alone, which must add
  // exactly one.
  uint32_t v0 = vm->heap.get(d).dict().version();
  ASSERT_FALSE(vm->dict_set_item(d, key, i(2)).error);
  EXPECT_EQ(vm->heap.get(d).dict().version(), v0 + 1);
  EXPECT_EQ(vm->dict_get(d, key), i(2));
  EXPECT_EQ(vm->dict_entry_value(d, 0).value, i(2));
  // Position 5 is past the end and gives Missing rather than an invalid read. Position 0 gives the
  // same answer once its entry has been removed, so callers can probe old positions.
  EXPECT_EQ(vm->dict_entry_value(d, 5).kind, Vm::EntryValue::Missing);
  EXPECT_EQ(vm->dict_entry_value(kNone, 0).kind, Vm::EntryValue::NotContainer);
  // Removing an absent key leaves the version alone.
  uint32_t v1 = vm->heap.get(d).dict().version();
  // This differs from PyDict::remove, which raises the version even when the key is absent; the
  // protocol must therefore find the key before it removes anything.
  EXPECT_EQ(vm->dict_remove(d, i(7)).kind, DictFound::Absent);
  EXPECT_EQ(vm->heap.get(d).dict().version(), v1);
  DictFound r = vm->dict_remove(d, key);
  ASSERT_EQ(r.kind, DictFound::Found);
  EXPECT_EQ(r.value, i(2));
  EXPECT_EQ(vm->heap.get(d).dict().version(), v1 + 1);
  EXPECT_EQ(vm->dict_entry_value(d, 0).kind, Vm::EntryValue::Missing);
  // A container that is not a dict at all, here a list, is reported as Absent and not as an error.
  EXPECT_EQ(vm->dict_find(vm->new_list({}), key).kind, DictFound::Absent);
}

TEST(FullProtocol, UnhashableMessages) {
  auto vm = make_vm();
  Value d = vm->new_dict(PyDict());
  Value s = vm->heap.alloc(HeapObject::make_dict(PyDict(), ObjectKind::Set));
  Value list = vm->new_list({});
  struct Case {
    Value container;
    Value key;
    const char* message;
  } cases[] = {
      {d, list, "cannot use 'list' as a dict key (unhashable type: 'list')"},
      {s, list, "cannot use 'list' as a set element (unhashable type: 'list')"},
      {d, vm->new_tuple({list}), "cannot use 'tuple' as a dict key (unhashable type: 'tuple')"},
  };
  for (const Case& c : cases) {
    VmResult r = vm->dict_set_item(c.container, c.key, kNone);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(testing::message_of(*vm, r.value), c.message);
    // The error must come before any change, so a refused key leaves the container empty.
    EXPECT_TRUE(vm->heap.get(c.container).dict().empty());
  }
  auto h = vm->hash(list);
  ASSERT_FALSE(h);
  EXPECT_EQ(testing::message_of(*vm, h.error()), "unhashable type: 'list'");
}

// A stand-in semantics layer: instances whose attribute table has "h" hash to
// that int through a "user __hash__"; an "eq" entry makes __eq__ compare the
// two instances' "eq" values.
struct FakeSemantics {
  static inline Vm* vm = nullptr;
  static inline int eq_calls = 0;
  // Reads an attribute by interned name and gives kUndef when it is missing, which find uses to
  // tell whether an instance has the matching method.
  static Value attr(Value inst, const char* name) {
    return vm->heap.get(inst).instance().get(vm->heap, vm->intern(name)).value_or(kUndef);
  }
  static UserHashEq find(Vm&, Value v) {
    if (!vm->heap.is_kind(v, ObjectKind::Instance)) return {};
    // The numbers 1 and 2 merely stand for "a method is present". call1 ignores which one it is
    // given, and eq_truth is not passed one.
    return {attr(v, "h").is_undef() ? kUndef : i(1), attr(v, "eq").is_undef() ? kUndef : i(2)};
  }
  static VmResult call1(Vm&, Value, Value self) { return VmResult::ok(attr(self, "h")); }
  static inline Value mutate = kUndef;  // a dict that __eq__ reshapes once
  static VmResult eq_truth(Vm&, Value a, Value b) {
    ++eq_calls;
    if (!mutate.is_undef()) {
      // Clears mutate before touching the table, so later comparisons in the same operation do not
      // reshape it again.
      Value d = std::exchange(mutate, kUndef);
      PyDict& t = vm->heap.get_mut(d).dict();
      (void)t.remove(vm->heap, vm->intern("filler"));
      for (int k = 0; k < 40; ++k) (void)t.set(vm->heap, i(1000 + k), i(k));  // rebuilds, compacting
    }
    // attr may be used on instances only, so a value of another kind on the left is answered as
    // not equal before its attributes are read.
    if (!vm->heap.is_kind(a, ObjectKind::Instance)) return VmResult::ok(kFalse);
    return VmResult::ok(Value::boolean(attr(a, "eq") == attr(b, "eq")));
  }
  // These members are static and outlive each test, so the count and the pending mutation are
  // reset here along with the VM pointer. Each test using the hooks has to call this first.
  static void install(Vm& v) {
    vm = &v;
    eq_calls = 0;
    v.hooks.find_user_hash_eq = find;
    v.hooks.call1 = call1;
    v.hooks.eq_truth = eq_truth;
    mutate = kUndef;
  }
};

// Attribute names are interned, as they are in FakeSemantics::attr, so the two sides use the same
// keys.
Value instance(Vm& vm, std::initializer_list<std::pair<const char*, Value>> attrs) {
  PyDict d;
  for (auto& [k, v] : attrs) (void)d.set(vm.heap, vm.intern(k), v);
  return vm.heap.alloc(HeapObject::make_instance(std::move(d), kNone));
}

TEST(FullProtocol, UserHashAndEq) {
  auto vm = make_vm();
  FakeSemantics::install(*vm);
  Value five = instance(*vm, {{"h", i(5)}});
  // An int from the user's __hash__ is taken as it is: 5 gives 5, whereas the built-in int 5 would
  // be mixed.
  EXPECT_EQ(vm->hash(five), 5u);
  Value bad = instance(*vm, {{"h", vm->new_str("x")}});
  ASSERT_FALSE(vm->hash(bad));
  EXPECT_EQ(testing::message_of(*vm, vm->hash(bad).error()), "__hash__ method should return an integer");
  // Having __eq__ but no __hash__ makes an instance unhashable.
  Value eq_only = instance(*vm, {{"eq", i(1)}});
  ASSERT_FALSE(vm->hash(eq_only));
  // Not a built-in unhashable kind: the message is not rewritten for the container.
  VmResult r = vm->dict_set_item(vm->new_dict(PyDict()), eq_only, kNone);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(testing::message_of(*vm, r.value), "unhashable type: '?'");
}

TEST(FullProtocol, UserEqStopsAtFirstTrueInInsertionOrder) {
  auto vm = make_vm();
  FakeSemantics::install(*vm);
  Value d = vm->new_dict(PyDict());
  Value a = instance(*vm, {{"h", i(7)}, {"eq", i(1)}});
  Value b = instance(*vm, {{"h", i(7)}, {"eq", i(2)}});
  Value c = instance(*vm, {{"h", i(7)}, {"eq", i(2)}});
  ASSERT_FALSE(vm->dict_set_item(d, a, i(10)).error);
  ASSERT_FALSE(vm->dict_set_item(d, b, i(20)).error);
  ASSERT_FALSE(vm->dict_set_item(d, c, i(30)).error);  // equal to b: replaces b's value
  EXPECT_EQ(vm->heap.get(d).dict().len(), 2u);
  Value probe = instance(*vm, {{"h", i(7)}, {"eq", i(2)}});
  // The inserts above ran comparisons too, so the count is cleared to measure the look-up alone.
  FakeSemantics::eq_calls = 0;
  DictFound f = vm->dict_lookup(d, probe);
  ASSERT_EQ(f.kind, DictFound::Found);
  EXPECT_EQ(f.pos, 1u);
  EXPECT_EQ(f.value, i(30));
  // One call against a, which says no, then one against b, which says yes and ends the search. Any
  // other order or a missed early stop would change this count.
  EXPECT_EQ(FakeSemantics::eq_calls, 2);
  // A key whose class has no __eq__ finds a stored instance only by identity.
  Value plain = instance(*vm, {{"h", i(7)}});
  EXPECT_EQ(vm->dict_find(d, plain).kind, DictFound::Absent);
  EXPECT_EQ(vm->dict_lookup(d, a).value, i(10));
}

TEST(FullProtocol, UserEqThatReshapesTheTable) {
  auto vm = make_vm();
  FakeSemantics::install(*vm);
  Value d = vm->new_dict(PyDict());
  Value a = instance(*vm, {{"h", i(7)}, {"eq", i(1)}});
  ASSERT_FALSE(vm->dict_set_item(d, vm->intern("filler"), kNone).error);
  ASSERT_FALSE(vm->dict_set_item(d, a, i(10)).error);  // entry 1
  Value probe = instance(*vm, {{"h", i(7)}, {"eq", i(1)}});
  // Arms the one-time reshaping. It must come after the inserts above, or one of their comparisons
  // could use it up.
  FakeSemantics::mutate = d;
  // __eq__ removes the entry before a and grows the table: a moves to entry 0.
  ASSERT_FALSE(vm->dict_set_item(d, probe, i(99)).error);
  const PyDict& t = vm->heap.get(d).dict();
  // One a plus the 40 keys added during __eq__. A count of 42 would mean that the probe was
  // inserted as a new key instead of matching a.
  EXPECT_EQ(t.len(), 41u);
  EXPECT_EQ(t.entries()[0].key, a);
  // The match was found at entry 1, but a has moved to entry 0, so the position must be worked out
  // again after __eq__ returns. Writing to the old position would put 99 into key 1000's entry,
  // which is why its value is checked to be 0 still.
  EXPECT_EQ(t.entries()[0].value, i(99));
  EXPECT_EQ(t.entries()[1].key, i(1000));
  EXPECT_EQ(t.entries()[1].value, i(0));
}

}  // namespace
}  // namespace tessaran
