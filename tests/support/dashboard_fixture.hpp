// A logged-in temporary home and a fake dashboard, for command tests.
#pragma once

#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "support/fake_dashboard.hpp"

namespace pvx::testing {

class DashboardTest : public ::testing::Test {
 protected:
  DashboardTest() { home.login(server.url(), kKey); }

  static constexpr const char* kKey = "test-admin-key";
  FakeDashboard server;
  TempHome home;

  // The only request the command sent.
  RecordedRequest onlyRequest() const {
    auto all = server.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? RecordedRequest{} : all.front();
  }
};

}  // namespace pvx::testing
