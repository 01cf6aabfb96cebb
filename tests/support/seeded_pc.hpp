#pragma once
// The simulated gaming PC of the stand-in, in memory: the engine's tests run against it.

#include <gtest/gtest.h>

#include "power_linux.hpp"
#include "registry_linux.hpp"
#include "support/test_platform.hpp"

namespace tt::testing {

class SeededPc : public ::testing::Test {
 protected:
  explicit SeededPc(std::string_view registry_seed = platform::linux_backend::registry_seed())
      : registry(registry_seed), pc({&registry, &power, nullptr, nullptr}) {}

  platform::linux_backend::StandInRegistry registry;
  platform::linux_backend::StandInPower power{platform::linux_backend::power_seed()};
  TestPlatform pc;
  const platform::Platform& p = pc.get();
};

}  // namespace tt::testing
