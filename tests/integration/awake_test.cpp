// Keep-awake through the real program: one holder while on, released by off.
#include <gtest/gtest.h>

#include "tests/support/support.hpp"

using test_support::HeadlessApp;

namespace {

bool awake_becomes(HeadlessApp& app, bool wanted) {
  return test_support::eventually([&] { return app.state()["awake"] == wanted; });
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(KeepAwake, OnOnOffStartsOneHolderAndReleasesIt) {
  HeadlessApp app;
  ASSERT_TRUE(app.ready()) << app.err();
  EXPECT_EQ(app.invoke("keep_awake", {{"on", false}}).status, 200);  // off while off: nothing
  EXPECT_EQ(app.invoke("keep_awake", {{"on", true}}).status, 200);
  EXPECT_EQ(app.invoke("keep_awake", {{"on", true}}).status, 200);
  EXPECT_TRUE(awake_becomes(app, true));
  EXPECT_EQ(app.invoke("keep_awake", {{"on", false}}).status, 200);
  EXPECT_TRUE(awake_becomes(app, false));
  // on, off, on: a new holder for the second on.
  EXPECT_EQ(app.invoke("keep_awake", {{"on", true}}).status, 200);
  EXPECT_TRUE(awake_becomes(app, true));
  // Still on at the end: the program releases it before its shell goes.
  const auto stopped = app.stop();
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(count(stopped.err, "keep-awake ON"), 2u) << stopped.err;
  EXPECT_EQ(count(stopped.err, "keep-awake OFF"), 2u) << stopped.err;
}

}  // namespace
