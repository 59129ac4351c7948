/*
 * Checks window listing against a private Xvfb display and against an environment with no X
 * display. The fixture starts the display and connects a client that creates windows and sets root
 * properties; a source opened on the same display then lists them over its own connection, so each
 * test sets up its windows before it asks for a listing. The last test needs no X server, but it
 * changes process-wide environment variables and has to put them back.
 */
#include "platform/ui/top_level_windows.h"

#include "platform/testing/x11_test_display.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace varnis::platform {
namespace {

using testing::X11TestClient;

// The result points into list, so the list must outlive it; passing a temporary would leave the
// pointer dangling. With duplicate captions the first one wins.
const TopLevelWindow* FindCaption(const TopLevelWindowList& list, std::string_view caption) {
  for (const TopLevelWindow& w : list.windows)
    if (w.caption == caption) return &w;
  return nullptr;
}

class X11WindowSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies may
    // dereference client_ without a check.
    if (!testing::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
    client_.emplace(xvfb_.name());
    ASSERT_TRUE(client_->ok());
  }

  testing::XvfbDisplay xvfb_;
  // Optional because the connection can only be made once the display is known to run. Declared
  // after xvfb_, so it is destroyed first, while the server still exists.
  std::optional<X11TestClient> client_;
};

// Without a window manager the root's children and grandchildren are the
// top-level windows; captions and classes come in UTF-8 whatever their type.
TEST_F(X11WindowSourceTest, ListsTheTreeToDepthTwoWithCaptionsAndClasses) {
  client_->CreateWindow({.netWmName = "Setup \xE2\x80\x93 V\xC3\xA4rnis 4", .wmName = "Setup - Varnis 4",
                         .instanceName = "setup.tmp", .className = "TWizardForm"});
  // The single byte E9 is not valid UTF-8 by itself; the listing must return it as the two bytes
  // C3 A9.
  client_->CreateWindow({.wmName = "Caf\xE9", .instanceName = "b", .className = "B"});
  const auto frame = client_->CreateWindow({.instanceName = "frame"});
  const auto inner = client_->CreateWindow({.netWmName = "Inner", .parent = frame});
  // Third level: frame is a child of the root, inner a grandchild, and this window lies one below
  // the depth limit.
  client_->CreateWindow({.netWmName = "Too deep", .parent = inner});
  const auto gone = client_->CreateWindow({.netWmName = "Closed again"});
  client_->DestroyWindow(gone);

  auto source = OpenX11WindowSource(xvfb_.name());
  const TopLevelWindowList list = source->ListTopLevelWindows();
  ASSERT_TRUE(list.available) << list.reason;
  EXPECT_TRUE(list.reason.empty());

  const TopLevelWindow* setup = FindCaption(list, "Setup \xE2\x80\x93 V\xC3\xA4rnis 4");
  ASSERT_NE(setup, nullptr) << "_NET_WM_NAME wins over WM_NAME";
  EXPECT_EQ(setup->instanceName, "setup.tmp");
  EXPECT_EQ(setup->className, "TWizardForm");
  const TopLevelWindow* latin1 = FindCaption(list, "Caf\xC3\xA9");
  ASSERT_NE(latin1, nullptr) << "WM_NAME of type STRING is Latin-1";
  EXPECT_EQ(latin1->className, "B");
  EXPECT_NE(FindCaption(list, "Inner"), nullptr) << "a client one level below its frame";
  EXPECT_EQ(FindCaption(list, "Too deep"), nullptr);
  EXPECT_EQ(FindCaption(list, "Closed again"), nullptr);
  EXPECT_TRUE(std::any_of(list.windows.begin(), list.windows.end(),
                          [](const TopLevelWindow& w) { return w.instanceName == "frame" && w.caption.empty(); }));
}

// Where a window manager publishes its client list, that list is the answer:
// frames and other windows of the tree are left out.
TEST_F(X11WindowSourceTest, PrefersTheWindowManagersClientList) {
  const auto managed = client_->CreateWindow({.netWmName = "Managed", .instanceName = "m", .className = "M"});
  client_->CreateWindow({.netWmName = "Unmanaged"});
  auto source = OpenX11WindowSource(xvfb_.name());

  client_->SetClientList({managed});
  TopLevelWindowList list = source->ListTopLevelWindows();
  ASSERT_TRUE(list.available);
  ASSERT_EQ(list.windows.size(), 1u);
  EXPECT_EQ(list.windows[0], (TopLevelWindow{"Managed", "m", "M"}));

  // An empty list differs from a missing one: both windows still exist, so falling back to the
  // tree would find them here.
  client_->SetClientList({});
  list = source->ListTopLevelWindows();
  EXPECT_TRUE(list.available);
  EXPECT_TRUE(list.windows.empty()) << "a manager with no clients";

  client_->RemoveClientList();
  list = source->ListTopLevelWindows();
  EXPECT_NE(FindCaption(list, "Unmanaged"), nullptr);
}

// Not being able to look is reported as such, never as "no windows".
TEST(DesktopWindowSource, WithoutAnXDisplayTheListingIsUnavailable) {
  const TopLevelWindowList bad = OpenX11WindowSource(":")->ListTopLevelWindows();
  EXPECT_FALSE(bad.available);
  EXPECT_NE(bad.reason.find("\":\""), std::string::npos) << bad.reason;

  struct Saved {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}};
  // The values are copied into strings because later setenv and unsetenv calls may invalidate the
  // pointers getenv returned. An empty optional marks a variable that was not set, which is
  // restored by unsetting it.
  for (Saved& s : saved)
    if (const char* v = std::getenv(s.name)) s.value = v;

  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  const TopLevelWindowList wayland = OpenDesktopWindowSource()->ListTopLevelWindows();
  unsetenv("WAYLAND_DISPLAY");
  const TopLevelWindowList none = OpenDesktopWindowSource()->ListTopLevelWindows();
  for (const Saved& s : saved) {
    if (s.value) setenv(s.name, s.value->c_str(), 1);
    else unsetenv(s.name);
  }

  EXPECT_FALSE(wayland.available);
  EXPECT_NE(wayland.reason.find("Wayland"), std::string::npos) << wayland.reason;
  EXPECT_FALSE(none.available);
  EXPECT_NE(none.reason.find("DISPLAY"), std::string::npos) << none.reason;
}

}  // namespace
}  // namespace varnis::platform
