#include "tt/tweaks/catalogue.hpp"

#include <fmt/format.h>

#include "tt/fatal.hpp"

// The catalogue text, compiled in from core/data/tweaks.json.
extern const std::string_view tt_embedded_tweaks_json;

namespace tt::tweaks {

std::string_view value_type_name(const Value& v) {
  return json::AdjacentlyTagged<Value>::names[v.index()];
}

Result<Spec> parse_catalogue(std::string_view text) {
  auto parsed = json::from_text<Spec>(text);
  if (!parsed) return fail(fmt::format("Invalid tweak spec: {}", parsed.error()));
  return std::move(*parsed);
}

const Spec& init_builtin_spec() {
  // A function-local static: the first caller parses, concurrent first callers wait.
  static const Spec BUILTIN_SPEC = [] {
    auto parsed = parse_catalogue(tt_embedded_tweaks_json);
    if (!parsed) fatal(fmt::format("embedded tweaks.json is valid: {}", parsed.error()));
    return std::move(*parsed);
  }();
  return BUILTIN_SPEC;
}

const Tweak* find_tweak(std::span<const Tweak> tweaks, std::string_view id) {
  for (const Tweak& t : tweaks) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

}  // namespace tt::tweaks
