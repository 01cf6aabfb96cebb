#include "tt/platform/processes.hpp"

#include "tt/text/text.hpp"

namespace tt::platform {
namespace {

// One argument as the C runtime's parser reads it back: plain when it holds no blank
// and no quote, else in quotes, with every quote escaped and the backslashes before a
// quote (or before the closing quote) doubled.
void append_argument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line.append(arg);
    return;
  }
  line.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(2 * backslashes, '\\');
  line.push_back('"');
}

}  // namespace

std::string windows_command_line(std::string_view program, std::span<const std::string> args) {
  // The program name is read up to the next quote, with no escapes, so it is simply
  // quoted (a path holds no quotes).
  std::string line;
  line.push_back('"');
  line.append(program);
  line.push_back('"');
  for (const std::string& arg : args) {
    line.push_back(' ');
    append_argument(line, arg);
  }
  return line;
}

std::vector<EnvVar> merge_environment(std::span<const EnvVar> inherited, std::span<const EnvVar> extra) {
  std::vector<EnvVar> merged(inherited.begin(), inherited.end());
  for (const EnvVar& var : extra) {
    bool replaced = false;
    for (EnvVar& have : merged) {
      if (text::iequals(have.name, var.name)) {
        have.value = var.value;
        replaced = true;
        break;
      }
    }
    if (!replaced) merged.push_back(var);
  }
  return merged;
}

}  // namespace tt::platform
