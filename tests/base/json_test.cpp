// The strict record layer: which documents are accepted, and the exact description of
// every fault, with its line and column.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tt/json/record.hpp"
#include "tt/tweaks/catalogue.hpp"

namespace tt::json {
namespace {

// A record that also reads from the array form, with an optional trailing member.
struct Point {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool quiet = false;
};

struct Counters {
  std::uint8_t small = 0;
  std::uint64_t big = 0;
  std::map<std::string, std::uint32_t> by_id;
  std::optional<Point> at;
};

}  // namespace

template <>
struct Record<Point> {
  static constexpr std::string_view name = "Point";
  static constexpr bool array_form = true;
  static constexpr std::size_t min_array_length = 2;
  static constexpr auto fields =
      std::make_tuple(required("x", &Point::x), required("y", &Point::y), defaulted("quiet", &Point::quiet));
};

template <>
struct Record<Counters> {
  static constexpr std::string_view name = "Counters";
  static constexpr auto fields =
      std::make_tuple(defaulted("small", &Counters::small), defaulted("big", &Counters::big),
                      defaulted("byId", &Counters::by_id), optional("at", &Counters::at));
};

namespace {

template <class T>
std::string outcome(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? "ok" : r.error();
}

struct Case {
  std::string_view doc;
  std::string_view expect;  // "ok" or the whole fault description
};

TEST(JsonRecords, TweakDocuments) {
  const Case cases[] = {
      {R"({"id":"a","label":"A","reboot":false,"ops":[]})", "ok"},
      {R"({"id":"a","label":"A","ops":[]})", "missing field `reboot` at line 1 column 31"},
      {R"({"id":"a","label":"A","reboot":true})", "missing field `ops` at line 1 column 36"},
      {R"({"id":"a","id":"b","label":"A","reboot":true,"ops":[]})", "duplicate field `id` at line 1 column 14"},
      {R"({"comment":{"deep":[1,{"x":null}]},"id":"a","label":"A","reboot":true,"ops":[],"extra":1.5})", "ok"},
      {R"({"id":"a","label":"A","reboot":"yes","ops":[]})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 36"},
      {R"({"id":"a","label":"A","reboot":false,"ops":[],"unsupported":null,"requires":null})", "ok"},
      {R"({"id":"a","label":"A","reboot":false,"ops":[],"requires":{}})", "ok"},
      {R"({"id":"a","label":"A","reboot":false,"ops":[],"requires":{"minBuild":"4"}})",
       "invalid type: string \"4\", expected u32 at line 1 column 72"},
      {"{\"id\":\"a\",\n \"label\":\"A\",\n \"reboot\":false,\n \"ops\":{}}",
       "invalid type: map, expected a sequence at line 4 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<tweaks::Tweak>(c.doc), c.expect) << c.doc;
}

TEST(JsonRecords, InternallyTaggedOps) {
  const Case cases[] = {
      {R"({"kind":"power","subgroup":"s","setting":"t","value":0})", "ok"},
      {R"({"subgroup":"s","setting":"t","value":0,"kind":"power"})", "ok"},  // tag anywhere
      {R"({"subgroup":"s","setting":"t","value":0})", "missing field `kind` at line 1 column 40"},
      {R"({"kind":"Reg","hive":"HKLM"})",
       "unknown variant `Reg`, expected one of `reg`, `power`, `script` at line 1 column 13"},
      {R"({"kind":"reg","kind":"reg"})", "duplicate field `kind` at line 1 column 20"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 9"},
      {R"({"kind":"reg","hive":"HKCR","path":"p","name":"n","value":{"type":"dword","data":1}})",
       "unknown variant `HKCR`, expected `HKLM` or `HKCU` at line 1 column 27"},
      {R"({"kind":"script","key":"k","probe":"p","apply":"a","undo":"u","want":"w"})",
       "missing field `allowed` at line 1 column 73"},
      {R"({"kind":"script","key":"k","probe":"p","apply":"a","undo":"u","want":"w","allowed":[]})", "ok"},
      {R"([1,2])", "invalid type: sequence, expected internally tagged enum Op at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<tweaks::Op>(c.doc), c.expect) << c.doc;
}

TEST(JsonRecords, RegOpDefaults) {
  auto op = from_text<tweaks::Op>(
      R"({"kind":"reg","hive":"HKCU","path":"P","name":"*FlowControl","value":{"type":"sz","data":"0"}})");
  ASSERT_TRUE(op) << op.error();
  const auto& reg = std::get<tweaks::RegOp>(*op);
  EXPECT_EQ(reg.hive, tweaks::Hive::hkcu);
  EXPECT_FALSE(reg.if_value_exists);
  EXPECT_FALSE(reg.if_key_has.has_value());
  EXPECT_EQ(reg.value, tweaks::Value(std::string("0")));

  auto power = from_text<tweaks::Op>(R"({"kind":"power","subgroup":"s","setting":"t","value":7})");
  ASSERT_TRUE(power) << power.error();
  EXPECT_FALSE(std::get<tweaks::PowerOp>(*power).ac_only);
}

TEST(JsonRecords, AdjacentlyTaggedValuesAndExactIntegers) {
  const Case cases[] = {
      {R"({"type":"dword","data":4294967295})", "ok"},
      {R"({"data":0,"type":"dword","note":"skipped"})", "ok"},
      {R"({"type":"dword","data":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 25"},
      {R"({"type":"dword","data":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
      {R"({"type":"dword","data":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 26"},
      {R"({"type":"dword","data":1e0})", "invalid type: floating point `1e0`, expected u32 at line 1 column 26"},
      {R"({"type":"dword","data":"4"})", "invalid type: string \"4\", expected u32 at line 1 column 26"},
      {R"({"type":"dword"})", "missing field `data` at line 1 column 16"},
      {R"({"data":1})", "missing field `type` at line 1 column 10"},
      {R"({"type":"qword","data":1})",
       "unknown variant `qword`, expected one of `dword`, `sz`, `raw` at line 1 column 15"},
      {R"({"type":"sz","data":"a","data":"b"})", "duplicate field `data` at line 1 column 30"},
      {R"({"type":"raw","data":{"vtype":3,"bytes":[0,255]}})", "ok"},
      {R"({"type":"raw","data":{"vtype":3,"bytes":[256]}})",
       "invalid value: integer `256`, expected u8 at line 1 column 44"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<tweaks::Value>(c.doc), c.expect) << c.doc;
}

TEST(JsonRecords, UnsignedLimitsMapsAndArrayForm) {
  const Case cases[] = {
      {R"({"big":18446744073709551615})", "ok"},
      {R"({"big":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 27"},
      {R"({"small":255})", "ok"},
      {R"({"small":256})", "invalid value: integer `256`, expected u8 at line 1 column 12"},
      {R"({"small":-0})", "ok"},
      {R"({"byId":[]})", "invalid type: sequence, expected a map at line 1 column 10"},
      {R"({"at":[1,2]})", "ok"},
      {R"({"at":[1,2,true]})", "ok"},
      {R"({"at":[1]})", "invalid length 1, expected struct Point with 3 elements at line 1 column 9"},
      {R"({"at":[1,2,true,4]})", "invalid length 4, expected struct Point with 3 elements at line 1 column 18"},
      {R"({"at":"here"})", "invalid type: string \"here\", expected struct Point at line 1 column 12"},
      {R"({"at":null})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Counters>(c.doc), c.expect) << c.doc;
}

TEST(JsonRecords, NumbersReadAsDoublesAndNonFiniteOnesAreWrittenAsNull) {
  const std::pair<std::string, double> read[] = {
      {"5", 5.0},
      {"-5", -5.0},
      {"2.5e-1", 0.25},
      {"18446744073709551616", 18446744073709551616.0},
      {"1e-999", 0.0},
  };
  for (const auto& [text, want] : read) EXPECT_EQ(from_text<double>(text), want) << text;
  EXPECT_FALSE(from_text<double>("1e999")) << "too large for a double";
  EXPECT_EQ(from_text<double>("\"5\"").error(), "invalid type: string \"5\", expected f64 at line 1 column 3");
  EXPECT_EQ(dump_compact(Codec<double>::write(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(dump_compact(Codec<double>::write(std::nan(""))), "null");
  EXPECT_EQ(dump_compact(Codec<double>::write(821.3333333333334)), "821.3333333333334");
  EXPECT_EQ((from_text<std::array<double, 2>>("[1,2,3]").error()),
            "invalid length 3, expected an array of length 2 at line 1 column 7");
}

TEST(JsonRecords, MapsKeepTheLaterOfTwoEqualKeys) {
  auto r = from_text<Counters>(R"({"byId":{"b":1,"a":2,"b":3}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->by_id, (std::map<std::string, std::uint32_t>{{"a", 2}, {"b", 3}}));
}

TEST(JsonDocuments, SyntaxFaultsAndLimits) {
  const Case cases[] = {
      {"", "unexpected end of input; expected '[', '{', or a literal at line 1 column 0"},
      {R"({"small":1} x)", "invalid literal; last read: '1} x'; expected end of input at line 1 column 13"},
      {"{\"small\":1,}", "unexpected '}'; expected string literal at line 1 column 12"},
      {"{\"small\":01}", "unexpected number literal; expected '}' at line 1 column 12"},
      {"{\"at\":[1,2]} \n\t ", "ok"},  // white space may follow
      // A NUL byte does not end the text: it and whatever follows are not white space.
      {std::string_view("{}\0", 3), "unexpected NUL byte after the value; expected end of input at line 1 column 2"},
      {std::string_view("{}\0garbage", 10),
       "unexpected NUL byte after the value; expected end of input at line 1 column 2"},
      {std::string_view("{\"small\":1}\n \0{\"big\":2}", 23),
       "unexpected NUL byte after the value; expected end of input at line 2 column 1"},
      {"{\"small\":1 /* no */}", "invalid literal; last read: '1 /'; expected '}' at line 1 column 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Counters>(c.doc), c.expect) << c.doc;

  EXPECT_EQ(from_text<Node>(std::string_view("123\0", 4)).error(),
            "unexpected NUL byte after the value; expected end of input at line 1 column 3");

  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_EQ(from_text<Node>(deep).error(), "recursion limit exceeded at line 1 column 129");
  EXPECT_TRUE(from_text<Node>(deep, ReadLimits{.max_depth = 256}).has_value());
}

TEST(JsonDocuments, StringsAreUnescapedAndMustBeValidUtf8) {
  auto r = from_text<std::string>(R"("C:\\Path \u00e9 \ud83c\udfae")");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "C:\\Path \xC3\xA9 \xF0\x9F\x8E\xAE");
  EXPECT_FALSE(from_text<std::string>("\"\xFF\"").has_value());
  EXPECT_FALSE(from_text<std::string>(R"("\ud800")").has_value());
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
  Counters c;
  c.small = 1;
  c.big = 18446744073709551615u;
  c.by_id = {{"zeta", 1}, {"Alpha", 2}, {"alpha", 3}};
  EXPECT_EQ(to_compact(c),
            R"({"small":1,"big":18446744073709551615,"byId":{"Alpha":2,"alpha":3,"zeta":1},"at":null})");
  Counters empty;
  empty.at = Point{1, 2, true};
  EXPECT_EQ(to_pretty(empty),
            "{\n  \"small\": 0,\n  \"big\": 0,\n  \"byId\": {},\n  \"at\": {\n    \"x\": 1,\n    \"y\": 2,\n"
            "    \"quiet\": true\n  }\n}");

  const tweaks::Op op = tweaks::RegOp{tweaks::Hive::hklm, "A\\B", "n\"q", tweaks::Value(std::string("\x01")), true, {}};
  EXPECT_EQ(to_compact(op),
            R"({"kind":"reg","hive":"HKLM","path":"A\\B","name":"n\"q","value":{"type":"sz","data":"\u0001"},)"
            R"("ifValueExists":true,"ifKeyHas":null})");
  const tweaks::Value raw = tweaks::RawValue{11, {1, 0}};
  EXPECT_EQ(to_pretty(raw),
            "{\n  \"type\": \"raw\",\n  \"data\": {\n    \"vtype\": 11,\n    \"bytes\": [\n      1,\n      0\n"
            "    ]\n  }\n}");
}

TEST(JsonWriter, WhatIsWrittenReadsBackEqual) {
  const tweaks::Tweak tweak{"t", "T", true,
                          {tweaks::PowerOp{"a", "b", 3, true},
                           tweaks::ScriptOp{"k", "p", "a", "u", "w", {"x", "y"}},
                           tweaks::RegOp{tweaks::Hive::hkcu, "P", "N", tweaks::Value(tweaks::RawValue{7, {0, 0}}), false, "Has"}},
                          "why", tweaks::Requires{1, {}, {"nvidia"}, {}}, std::nullopt};
  auto back = from_text<tweaks::Tweak>(to_pretty(tweak));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(to_compact(*back), to_compact(tweak));
}

}  // namespace
}  // namespace tt::json
