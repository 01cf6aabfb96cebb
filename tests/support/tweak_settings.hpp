#pragma once
// The settings that catalogue tweaks reach on a PC, with their values now: what a test
// compares to see that tweaks were restored to the user's own values.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tt/platform/platform.hpp"
#include "tt/tweaks/catalogue.hpp"
#include "tt/tweaks/plan.hpp"

namespace tt::testing {

// Every setting the tweaks reach on `p`, by its display text, with its value (nothing
// for an absent one). A tweak that cannot be planned or read fails the test.
inline std::map<std::string, std::optional<tweaks::Value>> tweak_settings(const platform::Platform& p,
                                                                           const std::vector<std::string>& ids) {
  std::map<std::string, std::optional<tweaks::Value>> out;
  for (const std::string& id : ids) {
    const tweaks::Tweak* tweak = tweaks::find_tweak(tweaks::init_builtin_spec().tweaks, id);
    EXPECT_NE(tweak, nullptr) << id;
    if (tweak == nullptr) continue;
    auto steps = tweaks::plan_steps(p, tweak->ops);
    EXPECT_TRUE(steps) << steps.error();
    for (const auto& step : steps.value_or(std::vector<tweaks::PlanStep>{})) {
      auto value = tweaks::read_target_state(p, tweak->ops, step.target);
      EXPECT_TRUE(value) << value.error();
      out[tweaks::display_target(step.target)] = value.value_or(std::nullopt);
    }
  }
  return out;
}

}  // namespace tt::testing
