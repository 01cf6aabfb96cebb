// Reading macro plans and checking them, with the texts the site gets back.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tt/macros/plan.hpp"

namespace tt::macros {
namespace {

// The reader's description without its location, which the record layer's own tests pin.
std::string read_outcome(std::string_view body) {
  auto plan = parse_plan(body);
  if (plan) return "ok";
  return plan.error().substr(0, plan.error().rfind(" at line "));
}

TEST(MacroPlans, ReadWithTheReadersFaultDescriptions) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"macros":[{"kind":"dragHold","trigger":"RMB","select":"LMB","speed":5,"sprint":"SHIFT","pump":null}]})",
       "ok"},
      {R"({"macros":[{"trigger":"RMB","select":"LMB","speed":5,"kind":"dragHold"}]})", "ok"},  // tag last
      {R"({"macros":[{"kind":"pickup","trigger":"E","speed":5,"extra":[1,{"x":2}]}]})", "ok"},
      {R"([[{"kind":"pickup","trigger":"E","speed":5}]])", "ok"},  // array form of the plan
      {R"({"macros":[{"kind":"dragHold","trigger":"RMB","speed":5}]})",
       "missing field `select`"},
      {R"({"macros":[{"kind":"pickup","trigger":"E","speed":5,"speed":6}]})",
       "duplicate field `speed`"},
      {R"({"macros":[{"kind":"foo","trigger":"E"}]})",
       "unknown variant `foo`, expected one of `dragBounce`, `dragHold`, `double`, `extras`, `instant`, "
       "`shotgun`, `pickup`"},
      {R"({"macros":[{"trigger":"E","speed":5}]})", "missing field `kind`"},
      {R"({"macros":[{"kind":"dragBounce","trigger":"E","select":"Q","dx":1.5,"dy":0,"px":5,"speed":5}]})",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"macros":[{"kind":"dragBounce","trigger":"E","select":"Q","dx":3000000000,"dy":0,"px":5,"speed":5}]})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"macros":[{"kind":"dragBounce","trigger":"E","select":"Q","dx":-2147483649,"dy":0,"px":5,"speed":5}]})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"macros":[{"kind":"dragBounce","trigger":"E","select":"Q","dx":"1","dy":0,"px":5,"speed":5}]})",
       "invalid type: string \"1\", expected i32"},
      {R"({"macros":[{"kind":"pickup","trigger":"E","speed":"5"}]})",
       "invalid type: string \"5\", expected f64"},
      {R"({"macros":[{"kind":"pickup","trigger":"E","speed":1e999}]})", "number overflow parsing '1e999'"},
      {R"({"macros":[{"kind":"shotgun","trigger":"E","keys":"A","speed":5}]})",
       "invalid type: string \"A\", expected a sequence"},
      {R"({"macros":[{"kind":"extras","trigger":"E","sprint":5}]})",
       "invalid type: integer `5`, expected a string"},
      {"", "unexpected end of input; expected '[', '{', or a literal"},
      {R"({"macros":[{"kind":"pickup","trigger":"E","speed":1e-999}]})", "ok"},  // too small to tell from 0
  };
  for (const auto& [body, expect] : cases) EXPECT_EQ(read_outcome(body), expect) << body;
}

TEST(MacroPlans, KeepNamesAsGivenAndNullOptionalsAsNone) {
  auto plan = parse_plan(
      R"({"macros":[{"kind":"double","trigger":" e ","select":"Q","hold":10,"gap":2.5,"sprint":null},)"
      R"({"kind":"dragBounce","trigger":"R","select":"LMB","dx":-1,"dy":1,"px":200,"speed":0.5,"pump":"Tab"}]})");
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->macros.size(), 2u);
  const auto& d = std::get<Double>(plan->macros[0]);
  EXPECT_EQ(d.trigger, " e ");
  EXPECT_EQ(d.gap, 2.5);
  EXPECT_FALSE(d.sprint.has_value());
  EXPECT_FALSE(d.pump.has_value());
  const auto& b = std::get<DragBounce>(plan->macros[1]);
  EXPECT_EQ(b.dx, -1);
  EXPECT_EQ(b.pump, std::optional<std::string>("Tab"));
  EXPECT_EQ(macro_trigger(plan->macros[1]), "R");
  EXPECT_TRUE(blocks_trigger(plan->macros[0]));
  EXPECT_FALSE(blocks_trigger(plan->macros[1]));
}

Macro pickup(std::string trigger, double speed = 5) { return Pickup{std::move(trigger), speed}; }
Macro shotgun(std::vector<std::string> keys, double speed = 5) { return Shotgun{"T", std::move(keys), speed}; }
Macro bounce(std::int32_t dx, std::int32_t dy, std::int32_t px) {
  return DragBounce{"T", "LMB", dx, dy, px, 5, std::nullopt, std::nullopt};
}

std::vector<Macro> numbered_pickups(std::size_t n) {
  static constexpr const char* kNames[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                           "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
  std::vector<Macro> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(pickup(kNames[i]));
  return out;
}

struct ValidationCase {
  std::string_view what;
  std::vector<Macro> macros;
  std::string_view expect;  // "" when acceptable
};

TEST(MacroPlans, ValidationReportsTheFirstProblemInItsOwnWords) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const ValidationCase cases[] = {
      {"empty", {}, "No macros are active"},
      {"24 macros", numbered_pickups(24), ""},
      {"25 macros, the last one broken", [] {
         auto m = numbered_pickups(24);
         m.push_back(pickup("CTRL"));
         return m;
       }(),
       "At most 24 macros can run at once"},
      {"unknown trigger with spaces", {pickup(" ctrl ")}, "Unsupported key \" ctrl \""},
      {"minus", {pickup("-")}, "Unsupported key \"-\""},
      {"f8 trigger", {pickup("f8")}, "F8 and F9 are reserved for pause and stop"},
      {"F9 pump", {DragHold{"T", "LMB", 5, std::nullopt, "F9"}}, "F8 and F9 are reserved for pause and stop"},
      {"F9 shotgun key", {shotgun({"A", "F9"})}, "F8 and F9 are reserved for pause and stop"},
      {"F8 sprint of extras", {Extras{"T", "F8", std::nullopt}}, "F8 and F9 are reserved for pause and stop"},
      {"unknown build", {Instant{"T", "bogus", 5}}, "Unsupported key \"bogus\""},
      {"same trigger spelled twice", {pickup("ALT"), pickup("LALT")}, "Two macros use the same key \"LALT\""},
      {"a and A", {pickup("a"), pickup("A")}, "Two macros use the same key \"A\""},
      {"wheel up and down", {pickup("WHEELUP"), pickup("WHEELDOWN")}, ""},
      {"left button and first extra", {pickup("LMB"), pickup("XBUTTON1")}, ""},
      {"select is another trigger", {pickup("Q"), DragHold{"E", "Q", 5, "Q", "Q"}}, ""},
      {"speed limits", {pickup("A", 0.5), pickup("B", 200)}, ""},
      {"speed 0.49", {pickup("A", 0.49)}, "Macro speed must be between 0.5 and 200 ms"},
      {"speed 200.5", {pickup("A", 200.5)}, "Macro speed must be between 0.5 and 200 ms"},
      {"speed NaN", {pickup("A", nan)}, "Macro speed must be between 0.5 and 200 ms"},
      {"speed inf", {pickup("A", inf)}, "Macro speed must be between 0.5 and 200 ms"},
      {"double gap 250", {Double{"T", "S", 10, 250, std::nullopt, std::nullopt}},
       "Macro speed must be between 0.5 and 200 ms"},
      {"extras has no time", {Extras{"T", std::nullopt, std::nullopt}}, ""},
      {"dx 2", {bounce(2, 0, 5)}, "Invalid drag direction"},
      {"dy -2", {bounce(0, -2, 5)}, "Invalid drag direction"},
      {"px 0", {bounce(1, 0, 0)}, "Invalid drag direction"},
      {"px 201", {bounce(1, 0, 201)}, "Invalid drag direction"},
      {"no direction, px 200", {bounce(0, 0, 200)}, ""},
      {"shotgun without keys", {shotgun({})}, "Shotgun Swap needs 1 to 8 keys"},
      {"shotgun without keys and a bad speed", {shotgun({}, 0)}, "Macro speed must be between 0.5 and 200 ms"},
      {"shotgun with 8 keys", {shotgun({"1", "2", "3", "4", "5", "6", "7", "8"})}, ""},
      {"shotgun with 9 keys", {shotgun({"1", "2", "3", "4", "5", "6", "7", "8", "9"})},
       "Shotgun Swap needs 1 to 8 keys"},
      {"shotgun with 9 keys, one unknown", {shotgun({"1", "2", "3", "4", "5", "6", "7", "8", "?"})},
       "Unsupported key \"?\""},
      {"first has a bad time, second an unknown key", {pickup("A", 0), pickup("CTRL")},
       "Macro speed must be between 0.5 and 200 ms"},
  };
  for (const auto& c : cases) {
    const auto problem = validate_macros(c.macros);
    EXPECT_EQ(problem.value_or(""), c.expect) << c.what;
    EXPECT_EQ(validate_macros(c.macros), problem) << c.what << ": the same answer every time";
  }
}

}  // namespace
}  // namespace tt::macros
