// Scripted settings: probing, planning and writing them through a fake PowerShell.

#include <gtest/gtest.h>

#include "support/test_platform.hpp"
#include "tt/tweaks/plan.hpp"

namespace tt::tweaks {
namespace {

using platform::ChildRun;

ScriptOp game_mode() {
  return ScriptOp{"mode", "PROBE-MODE", "APPLY-MODE", "UNDO-MODE", "on", {"off", "auto"}};
}

TEST(ProbeScriptState, KnownStatesEmptyOutputAndTheRest) {
  const std::string long_state(100, 'x');
  const std::string long_accented = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\xC3\xA9";  // é, two bytes each
    return s;
  }();
  struct Case {
    platform::SysResult<ChildRun> probe;
    Result<std::optional<Value>> state;
  };
  const Case cases[] = {
      {ChildRun{0, "on\r\n", ""}, std::optional<Value>("on")},
      {ChildRun{0, " auto ", ""}, std::optional<Value>("auto")},
      {ChildRun{0, "\n", ""}, std::optional<Value>()},
      {ChildRun{0, "ON", ""}, fail("Unexpected current state \"ON\"")},
      {ChildRun{0, long_state, ""}, fail("Unexpected current state \"" + std::string(60, 'x') + "\"")},
      {ChildRun{0, long_accented, ""}, fail("Unexpected current state \"" + long_accented.substr(0, 120) + "\"")},
      {ChildRun{1, "", "denied"}, fail("Script exited with code 1: denied")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.probe->out));
    testing::TestPlatform pc;
    pc.launcher.answer("PROBE-MODE", c.probe);
    EXPECT_EQ(probe_script_state(pc.get(), game_mode()), c.state);
  }
}

TEST(PlanSteps, AScriptOperationIsPlannedWheneverItsProbeFindsAState) {
  const std::vector<Op> ops{game_mode(), ScriptOp{"other", "PROBE-OTHER", "A", "U", "1", {}}};
  struct Case {
    std::string mode_output;
    std::string other_output;
    Result<std::vector<PlanStep>> plan;
  };
  const Case cases[] = {
      {"on", "",  // already as wanted: planned all the same; nothing printed: no step
       std::vector<PlanStep>{{ScriptTarget{"mode"}, Value("on")}}},
      {"off", "1",
       std::vector<PlanStep>{{ScriptTarget{"mode"}, Value("on")}, {ScriptTarget{"other"}, Value("1")}}},
      {"off", "2", fail("Unexpected current state \"2\"")},  // the planned first step is dropped
  };
  for (const Case& c : cases) {
    testing::TestPlatform pc;
    pc.launcher.answer("PROBE-MODE", 0, c.mode_output);
    pc.launcher.answer("PROBE-OTHER", 0, c.other_output);
    EXPECT_EQ(plan_steps(pc.get(), ops), c.plan) << c.mode_output << "/" << c.other_output;
  }
}

TEST(WriteTarget, AScriptStateRunsApplyOrUndoOrIsRefused) {
  const std::vector<Op> ops{game_mode(), ScriptOp{"both", "P", "APPLY-BOTH", "UNDO-BOTH", "x", {"x", "y"}}};
  const std::string long_state(100, 'z');
  struct Case {
    std::string key;
    Value value;
    Result<void> result;
    std::string script;  // the one run, if any
    std::vector<platform::EnvVar> env;
  };
  const std::vector<Case> cases{
      {"mode", Value("on"), {}, "APPLY-MODE", {}},
      {"mode", Value("auto"), {}, "UNDO-MODE", {{"TT_VALUE", "auto"}}},
      {"both", Value("x"), {}, "APPLY-BOTH", {}},  // wanted and allowed: apply wins
      {"mode", Value("sideways"), fail("Refusing to set unexpected state \"sideways\""), "", {}},
      {"mode", Value(long_state), fail("Refusing to set unexpected state \"" + long_state + "\""), "", {}},
      {"mode", Value(std::uint32_t{1}), fail("Script settings only take text states"), "", {}},
      {"nope", Value("on"), fail("Unknown setting nope"), "", {}},
      {"nope", Value(std::uint32_t{1}), fail("Script settings only take text states"), "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + ::testing::PrintToString(c.value));
    testing::TestPlatform pc;
    EXPECT_EQ(write_target(pc.get(), ops, ScriptTarget{c.key}, c.value), c.result);
    const auto calls = pc.launcher.calls();
    if (c.script.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_TRUE(calls[0].args.back().ends_with(c.script)) << calls[0].args.back();
      EXPECT_EQ(calls[0].env, c.env);
    }
  }
}

TEST(WriteTarget, AFailingScriptIsTheResultAndItsOutputIsIgnoredOtherwise) {
  const std::vector<Op> ops{game_mode()};
  testing::TestPlatform pc;
  pc.launcher.answer("APPLY-MODE", 1, "", "Access denied\n");
  pc.launcher.answer("UNDO-MODE", 0, "lots of output");
  EXPECT_EQ(write_target(pc.get(), ops, ScriptTarget{"mode"}, Value("on")),
            fail("Script exited with code 1: Access denied"));
  EXPECT_TRUE(write_target(pc.get(), ops, ScriptTarget{"mode"}, Value("off")));
}

TEST(WriteTarget, APowerTargetTakesOnlyNumbersAndIsRefusedBeforeAnythingRuns) {
  testing::TestPlatform pc;  // its power management answers nothing: a call would fail otherwise
  EXPECT_EQ(write_target(pc.get(), {}, PowerTarget{"a", "b", true}, Value("0")),
            fail("Power settings only take numeric values"));
  EXPECT_EQ(write_target(pc.get(), {}, PowerTarget{"a", "b", true}, Value(RawValue{4, {0, 0, 0, 0}})),
            fail("Power settings only take numeric values"));
}

TEST(ReadTargetState, AScriptTargetIsLookedUpAndProbed) {
  const std::vector<Op> ops{PowerOp{}, game_mode(), ScriptOp{"mode", "PROBE-SHADOWED", "", "", "on", {}}};
  testing::TestPlatform pc;
  pc.launcher.answer("PROBE-MODE", 0, "off\n");
  EXPECT_EQ(read_target_state(pc.get(), ops, ScriptTarget{"mode"}), Result<std::optional<Value>>(Value("off")));
  EXPECT_EQ(read_target_state(pc.get(), ops, ScriptTarget{"gone"}), fail("Unknown setting gone"));
  EXPECT_EQ(find_script_op(ops, "mode").value()->probe, "PROBE-MODE") << "the first with the key";
}

TEST(JoinRegPath, PutsABackslashBetweenOnlyAfterAPrefix) {
  EXPECT_EQ(join_reg_path("", "SYSTEM"), "SYSTEM");
  EXPECT_EQ(join_reg_path("SYSTEM", "Enum"), "SYSTEM\\Enum");
  EXPECT_EQ(join_reg_path("A\\B", ""), "A\\B\\");
}

}  // namespace
}  // namespace tt::tweaks
