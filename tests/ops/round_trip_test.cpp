// The promise of the program on the simulated gaming PC: apply every tweak, restore
// everything, and the registry and the power schemes are exactly as they were.

#include <gtest/gtest.h>

#include "files_linux.hpp"
#include "power_linux.hpp"
#include "registry_linux.hpp"
#include "support/test_platform.hpp"
#include "tt/ops/ops.hpp"
#include "tt/tweaks/registry.hpp"

namespace tt::ops {
namespace {

namespace lb = platform::linux_backend;

// A simulated PC kept in state files under `dir`.
struct PersistedPc {
  explicit PersistedPc(const std::filesystem::path& dir)
      : registry(lb::registry_seed(), {files, dir / "registry.json"}),
        power(lb::power_seed(), {files, dir / "power.json"}) {}
  lb::PosixFileSystem files;
  lb::StandInRegistry registry;
  lb::StandInPower power;
};

std::string read(const std::filesystem::path& file) {
  lb::PosixFileSystem files;
  return files.read_file(file).value_or("<missing>");
}

// The keys of a registry state file: "HIVE\\path" -> its values as JSON text.
std::map<std::string, std::string> keys_of(const std::string& state_file) {
  std::map<std::string, std::string> keys;
  const auto doc = nlohmann::json::parse(state_file);
  for (const auto& key : doc.at("keys")) {
    keys[key.at("hive").get<std::string>() + "\\" + key.at("path").get<std::string>()] = key.at("values").dump();
  }
  return keys;
}

TEST(RoundTrip, ApplyingEverythingAndRestoringEverythingLeavesThePcAsItWas) {
  testing::TempDir state;
  PersistedPc pc(state.path() / "pc");
  testing::TestPlatform tp({.registry = &pc.registry, .power = &pc.power});
  tweaks::BackupStore store(tp.data_dir() / "backup.json");

  std::vector<std::string> all;
  for (const auto& tweak : tweaks::init_builtin_spec().tweaks) all.push_back(tweak.id);

  tp.boxes.answer(platform::box::yes);
  auto applied = apply_selected_tweaks(tp.platform, store, all, false, kWindowRequester);
  ASSERT_TRUE(applied) << applied.error();
  std::map<Outcome, int> outcomes;
  std::size_t changed = 0;
  for (const TweakReport& r : applied->results) {
    ++outcomes[r.outcome];
    EXPECT_NE(r.outcome, Outcome::failed) << r.id << ": " << r.message.value_or("");
    for (const ChangeRecord& c : r.changes) changed += c.before != c.after;
  }
  EXPECT_EQ(outcomes[Outcome::unsupported], 33);
  EXPECT_EQ(outcomes[Outcome::not_applicable], 2);  // the efficiency-core settings this PC lacks
  EXPECT_EQ(outcomes[Outcome::applied] + outcomes[Outcome::already_applied], 93);
  const auto backup = tweaks::load_backup(tp.platform.files, tp.platform.crypto, tp.platform.errors, store.path);
  ASSERT_TRUE(backup);
  std::size_t saved = 0;
  for (const auto& [id, entries] : backup->tweaks) saved += entries.size();
  EXPECT_EQ(saved, backup->next_seq);
  EXPECT_GE(saved, changed);  // every changed setting has its original

  tp.boxes.answer(platform::box::yes);
  auto restored = restore_selected_tweaks(tp.platform, store, {}, kWindowRequester);
  ASSERT_TRUE(restored) << restored.error();
  for (const TweakReport& r : *restored) {
    EXPECT_EQ(r.outcome, Outcome::restored) << r.id << ": " << r.message.value_or("");
  }
  EXPECT_EQ(read(store.path), fmt::format("{{\n  \"nextSeq\": {},\n  \"tweaks\": {{}}\n}}", backup->next_seq));

  // The same PC, touched only by writing back values it already holds, is the
  // reference: its state files hold the seed as the stand-in writes it.
  PersistedPc reference(state.path() / "reference");
  testing::TestPlatform ref({.registry = &reference.registry, .power = &reference.power});
  const auto* build = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  auto current = tweaks::read_reg_value(ref.platform, tweaks::Hive::hklm, build, "CurrentBuildNumber");
  ASSERT_TRUE(current && *current);
  ASSERT_TRUE(tweaks::write_reg_value(ref.platform, tweaks::Hive::hklm, build, "CurrentBuildNumber", **current));
  auto scheme = reference.power.get_active_scheme();
  ASSERT_TRUE(scheme);
  ASSERT_TRUE(reference.power.set_active_scheme(*scheme));

  // Every value is back byte for byte. Restoring deletes the values apply created but
  // never a key, so the keys apply had to create stay behind, empty.
  const auto pc_keys = keys_of(read(state.path() / "pc" / "registry.json"));
  const auto reference_keys = keys_of(read(state.path() / "reference" / "registry.json"));
  ASSERT_GT(reference_keys.size(), 100u);
  for (const auto& [key, values] : reference_keys) {
    const auto it = pc_keys.find(key);
    ASSERT_NE(it, pc_keys.end()) << key;
    EXPECT_EQ(it->second, values) << key;
  }
  for (const auto& [key, values] : pc_keys) {
    if (!reference_keys.contains(key)) {
      EXPECT_EQ(values, "[]") << key;
    }
  }
  EXPECT_EQ(read(state.path() / "pc" / "power.json"), read(state.path() / "reference" / "power.json"));
}

}  // namespace
}  // namespace tt::ops
