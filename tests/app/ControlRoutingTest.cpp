// The routing of input by control name: what each kind of control takes.
#include "WizardFixture.h"

namespace kvr::test {
namespace {

TEST_F(WizardTest, EachKindOfControlTakesOnlyItsOwnInput) {
  TfrmKVRSetup& f = Create();
  f.NextButtonClick();
  ASSERT_TRUE(f.Click("RadioUpdate"));
  f.NextButtonClick();
  ASSERT_EQ(f.ActivePage, TPage::Sheet4);
  ASSERT_TRUE(f.Click("rbUpdateFromInet"));
  const struct {
    const char* name;
    bool click;
    bool text;
  } cases[] = {
      {"Label7", false, false},           // a label takes nothing
      {"edProxyAddr", false, false},      // an edit takes no click; disabled without proxy
      {"cbUpdUseProxy", true, false},     // a check box is clicked, never typed into
      {"edProxyAddr", false, true},       // enabled now, by the check box's click
      {"rbUpdateFromFile", true, false},  // a radio button is clicked
      {"UpdateEdit", false, true},        // enabled by the radio button
      {"edUpdateURL", false, false},      // read-only and hidden
      {"UpdateButton", true, false},      // a button is clicked (the dialog is cancelled)
      {"NoSuchControl", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.Click(c.name), c.click) << c.name;
    EXPECT_EQ(f.EnterText(c.name, "proxy"), c.text) << c.name;
  }
  EXPECT_EQ(f.UpdateEdit.Text, "proxy");
  EXPECT_EQ(Globals.UpdateFileName, "proxy");  // the edit's change handler ran
  EXPECT_FALSE(f.rbUpdateFromInet.Checked);    // the radio group stays exclusive
}

}  // namespace
}  // namespace kvr::test
