// The classification of attribute keys and the commands one attribute value
// gives.
#include "tests/unit/ui/dom_sim.h"
#include "tests/unit/ui/ui_fixture.h"
#include "ui/view.h"

namespace tessaran::testing {
namespace {

using ui::AttrKind;

TEST(AttrKeys, KindAndTargetName) {
  struct Case {
    const char* key;
    AttrKind kind;
    const char* target;
  };
  const Case cases[] = {
      {"class", AttrKind::class_attr, "class"},     {"cls", AttrKind::class_attr, "class"},
      {"class_", AttrKind::class_attr, "class"},    {"ref", AttrKind::ref, "ref"},
      {"class_active", AttrKind::class_toggle, "active"}, {"class:is_on", AttrKind::class_toggle, "is-on"},
      {"style_font_size", AttrKind::style, "font-size"}, {"style:color", AttrKind::style, "color"},
      {"data_user_id", AttrKind::attribute, "data-user-id"}, {"on_", AttrKind::attribute, "on"},
      {"on_click", AttrKind::event, "click"},       {"on:scroll", AttrKind::event, "scroll"},
      {"oncapture_focus", AttrKind::capture_event, "focus"}, {"oncapture:", AttrKind::attribute, "oncapture:"},
      {"prop_value", AttrKind::property, "value"},  {"prop:inner_html", AttrKind::property, "inner_html"},
      {"bind_value", AttrKind::binding, "value"},   {"bind:", AttrKind::attribute, "bind:"},
      {"attr:data_x", AttrKind::attribute, "data-x"}, {"attr:", AttrKind::attribute, "attr:"},
      {"for_", AttrKind::attribute, "for"},         {"type_", AttrKind::attribute, "type"},
      {"aria_label", AttrKind::attribute, "aria-label"}, {"", AttrKind::attribute, ""},
      {"style_", AttrKind::attribute, "style"},     {"href", AttrKind::attribute, "href"},
  };
  for (const Case& c : cases) {
    ui::ParsedKey p = ui::classify_attr_key(c.key);
    EXPECT_EQ(int(p.kind), int(c.kind)) << c.key;
    EXPECT_EQ(p.target, c.target) << c.key;
  }
}

class AttrWrites : public UiTest {};

TEST_F(AttrWrites, CommandsForOneValue) {
  struct Case {
    AttrKind kind;
    const char* target;
    Value value;
    const char* want;
  };
  const Case cases[] = {
      {AttrKind::attribute, "disabled", kFalse, "08 01000000 08000000 64697361626c6564"},
      {AttrKind::attribute, "disabled", kTrue, "07 01000000 08000000 64697361626c6564 00000000"},
      {AttrKind::attribute, "hidden", Value::small_int(0), "08 01000000 06000000 68696464656e"},
      {AttrKind::attribute, "value", kNone, "09 01000000 05000000 76616c7565 00000000"},
      {AttrKind::property, "checked", kTrue, "0a 01000000 07000000 636865636b6564 01"},
      {AttrKind::attribute, "title", kNone, "08 01000000 05000000 7469746c65"},
      {AttrKind::attribute, "title", Value::small_int(7), "07 01000000 05000000 7469746c65 01000000 37"},
      {AttrKind::attribute, "title", kTrue, "07 01000000 05000000 7469746c65 00000000"},
      {AttrKind::class_toggle, "on", Value::small_int(2), "0b 01000000 02000000 6f6e 01"},
      {AttrKind::style, "color", kFalse, "0d 01000000 05000000 636f6c6f72"},
      {AttrKind::style, "color", kNone, "0d 01000000 05000000 636f6c6f72"},
      {AttrKind::style, "top", Value::small_int(0), "0c 01000000 03000000 746f70 01000000 30"},
      {AttrKind::event, "click", kTrue, ""},
  };
  for (const Case& c : cases) {
    vm->ui.dom.bytes.clear();
    ASSERT_TRUE(ui::write_attr_command(*vm, 1, c.kind, c.target, c.value).is_ok()) << c.target;
    EXPECT_EQ(hex(vm->ui.dom.bytes), unspaced(c.want)) << c.target;
  }
}

TEST_F(AttrWrites, StaticAttributesAndTheKeyCache) {
  EXPECT_TRUE(ui::is_static_attr(*vm, str("href"), str("x")));
  EXPECT_TRUE(ui::is_static_attr(*vm, str("class"), str("x")));
  EXPECT_FALSE(ui::is_static_attr(*vm, str("class"), vm->new_dict(PyDict())));
  EXPECT_FALSE(ui::is_static_attr(*vm, str("on_click"), str("x")));
  // A cached key's word reused by another text is classified afresh.
  Value k = str("style_top");
  EXPECT_EQ(int(ui::parse_attr_key(*vm, k).kind), int(AttrKind::style));
  vm->ui.attr_keys[k.bits()].key = "on_click";
  EXPECT_EQ(int(ui::parse_attr_key(*vm, k).kind), int(AttrKind::style));
}

}  // namespace
}  // namespace tessaran::testing
