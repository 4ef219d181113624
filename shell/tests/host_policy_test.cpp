/*
 * Tests the window and failure decisions as plain functions, with sizes, boxes and flags passed
 * in, so no real window or web view is needed. One group checks the wording of the fatal message,
 * another the size and position of the first window, and the last a table of what each web view
 * failure leads to. The tables carry a description that is printed when a case fails.
 */
#include "host_policy.h"

#include <gtest/gtest.h>

#include <array>

namespace mivora::shell {
namespace {

TEST(FailureDialog, SaysWhatFailedAndTheCode) {
  // The code does not fit a positive int32, so the cast makes it negative; the text must still
  // show the eight hex digits and no minus sign. Without a code, as below, the whole error line is
  // left out.
  EXPECT_EQ(failure_dialog_text("the window's web view could not be created", static_cast<std::int32_t>(0x80070005)),
            "Mivora cannot go on: the window's web view could not be created.\n\nError code: 0x80070005");
  EXPECT_EQ(failure_dialog_text("the WebView2 runtime did not answer within 30 seconds", std::nullopt),
            "Mivora cannot go on: the WebView2 runtime did not answer within 30 seconds.");
}

// The first window on a laptop's screen: 1000 x 720 with its frame where that
// fits, else the work area's room, never below the page's minimum.
TEST(FirstWindow, FitsTheWorkArea) {
  const Size wanted{1000, 720};
  const Size minimum{640, 460};
  // The frame is taken off the work area first, then the smaller value wins: 728 - 39 = 689 for
  // the height, and 900 - 16 = 884 for the width. On 600 x 400 the room is 584 x 361, so the
  // minimum of 640 x 460 takes over, even though the window then overflows.
  const struct {
    const char* what;
    Size frame, work, client;
  } cases[] = {
      {"a large screen", {16, 39}, {1920, 1040}, {1000, 720}},
      {"1366 x 768 above a task bar", {16, 39}, {1366, 728}, {1000, 689}},
      {"1920 x 1080 at 150 % (1280 x 680 logical)", {16, 39}, {1280, 680}, {1000, 641}},
      {"1024 x 600", {16, 39}, {1024, 600}, {1000, 561}},
      {"narrower than the page", {16, 39}, {900, 1000}, {884, 720}},
      {"exactly fits", {16, 39}, {1016, 759}, {1000, 720}},
      {"smaller than the minimum", {16, 39}, {600, 400}, {640, 460}},
      {"no frame (the window manager adds it)", {0, 0}, {1024, 700}, {1000, 700}},
  };
  for (const auto& c : cases) {
    const Size got = client_size_in_work_area(wanted, c.frame, c.work, minimum);
    EXPECT_EQ(got.width, c.client.width) << c.what;
    EXPECT_EQ(got.height, c.client.height) << c.what;
  }
  // A wanted size under the minimum is kept as it is.
  const Size small = client_size_in_work_area({300, 200}, {0, 0}, {1920, 1080}, minimum);
  EXPECT_EQ(small.width, 300);
  EXPECT_EQ(small.height, 200);
}

TEST(FirstWindow, MovedInsideTheWorkArea) {
  const Box work{0, 0, 1366, 728};
  // Boxes are left, top, right, bottom, and a move keeps the size. Past the right, 1616 is 250
  // beyond 1366, so both edges shift by 250, to 350 and 1366. A window larger than the area is
  // aligned to its top left corner, so the overflow falls to the right and bottom.
  const struct {
    const char* what;
    Box window, placed;
  } cases[] = {
      {"inside", {100, 50, 1116, 778 - 100}, {100, 50, 1116, 678}},
      {"past the bottom", {26, 26, 1042, 754}, {26, 0, 1042, 728}},
      {"past the right", {600, 10, 1616, 700}, {350, 10, 1366, 700}},
      {"above and left", {-30, -5, 986, 705}, {0, 0, 1016, 710}},
      {"larger than the work area", {40, 40, 1500, 900}, {0, 0, 1460, 860}},
  };
  for (const auto& c : cases) {
    const Box got = moved_into(c.window, work);
    EXPECT_EQ((std::array{got.left, got.top, got.right, got.bottom}),
              (std::array{c.placed.left, c.placed.top, c.placed.right, c.placed.bottom}))
        << c.what;
  }
  // A second monitor's work area, left of the first.
  const Box left_monitor{-1280, 0, 0, 984};
  // The bottom, 1059, is 75 below 984, so the top goes from 300 to 225. The negative left edge is
  // already inside this monitor and must not be pulled to 0.
  const Box got = moved_into({-1200, 300, -184, 1059}, left_monitor);
  EXPECT_EQ(got.top, 225);
  EXPECT_EQ(got.left, -1200);
}

// One policy for both hosts.
TEST(ViewFailures, WhatEachLeadsTo) {
  using F = ViewFailure;
  using A = FailureAction;
  // The flags say, in order, that the page has loaded, that a restart is under way, and that the
  // view was recreated a short while ago.
  const ViewCondition loaded{true, false, false};
  const ViewCondition before_load{false, false, false};
  const ViewCondition restarting{true, true, false};
  const ViewCondition recreated{true, false, true};
  // Recovery is tried only from a loaded page that is not restarting: a render exit reloads, a
  // browser exit recreates the view. A second browser exit soon after is fatal, which stops an
  // endless cycle of recreating, while a render exit after a recreated view still just reloads.
  const struct {
    const char* what;
    F failure;
    ViewCondition condition;
    A action;
  } cases[] = {
      {"unresponsive", F::render_unresponsive, loaded, A::ignore},
      {"unresponsive before the load", F::render_unresponsive, before_load, A::ignore},
      {"unresponsive while restarting", F::render_unresponsive, restarting, A::ignore},
      {"another process", F::other_process, loaded, A::ignore},
      {"another process before the load", F::other_process, before_load, A::ignore},
      {"render exit", F::render_exited, loaded, A::reload_with_notice},
      {"render exit after a recreated view", F::render_exited, recreated, A::reload_with_notice},
      {"render exit before the load", F::render_exited, before_load, A::fatal},
      {"render exit while restarting", F::render_exited, restarting, A::fatal},
      {"browser exit", F::browser_exited, loaded, A::recreate_view},
      {"browser exit before the load", F::browser_exited, before_load, A::fatal},
      {"browser exit while restarting", F::browser_exited, restarting, A::fatal},
      {"browser exit again within a minute", F::browser_exited, recreated, A::fatal},
      {"the document fails to load", F::page_failed, before_load, A::fatal},
      {"the document fails to load while restarting", F::page_failed, restarting, A::fatal},
      {"the document fails to load again later", F::page_failed, loaded, A::fatal},
  };
  for (const auto& c : cases) EXPECT_EQ(c.action, failure_action(c.failure, c.condition)) << c.what;
}

}  // namespace
}  // namespace mivora::shell
