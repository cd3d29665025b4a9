// What a form looks like: the frame and title, the rows with their values, the help column, the
// key help and the status row.
#include <gtest/gtest.h>

#include "tests/host/forms/form_fixture.h"

namespace {

class FormLayout : public EngineTest {};

TEST_F(FormLayout, SmokeDrawsAForm) {
  TestForm form(strings, u"Main");
  form.Add(Subtitle(u"Devices"));
  form.Add(CheckBox(u"Enable", 1, u"Turns it on"));
  keys.Then([&] { std::printf("%s", screen.Dump().c_str()); }).Scan(SCAN_ESC);
  ASSERT_TRUE(Show(form).has_value());
  EXPECT_EQ(input.Action, PAINTER_ACTION_FORM_EXIT);
}

}  // namespace
