#pragma once

// A package built with Cap'n Proto's builders on top of the minimal valid package and read back
// through Application::read, for tests of operations on read packages.

#include <functional>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace kiv_package::testing {

inline Application read_built(const std::function<void(wire::Application::Builder)>& fill) {
  capnp::MallocMessageBuilder message;
  fill(minimal_package(message));
  auto app = read_bytes(frame(message));
  EXPECT_TRUE(app) << app.error();
  return app ? std::move(*app) : Application{};
}

}  // namespace kiv_package::testing
