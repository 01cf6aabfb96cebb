// The scratch registry of the Linux tests: the simulated PC's registry in memory, which
// goes with the test, so nothing needs putting back.

#include "support/scratch_registry.hpp"

#include "registry_linux.hpp"

namespace tt::testing {

struct ScratchRegistry::State {
  platform::linux_backend::StandInRegistry registry{platform::linux_backend::registry_seed()};
};

std::optional<std::string> ScratchRegistry::refusal() { return std::nullopt; }

ScratchRegistry::ScratchRegistry() : state_(std::make_unique<State>()) {}
ScratchRegistry::~ScratchRegistry() = default;

platform::Registry& ScratchRegistry::registry() { return state_->registry; }

void ScratchRegistry::keep(platform::RegRoot, std::string_view, std::uint32_t) {}

}  // namespace tt::testing
