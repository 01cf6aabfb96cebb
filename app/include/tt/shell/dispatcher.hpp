#pragma once
// The window's command dispatcher: one table of named commands. A synchronous command
// runs on the calling (main) thread and answers before `dispatch` returns; an
// asynchronous one reads its arguments and runs its work as one job on the blocking
// pool, then answers from there.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tt/json/document.hpp"
#include "tt/ops/ops.hpp"
#include "tt/platform/platform.hpp"
#include "tt/shell/blocking_pool.hpp"
#include "tt/shell/machine_facts.hpp"
#include "tt/shell/native_info.hpp"
#include "tt/tunnel/tunnel.hpp"
#include "tt/tweaks/backup.hpp"
#include "tt/webview/framework.hpp"

namespace tt::shell {

// The application state: the one backup store of the process.
struct AppState {
  std::shared_ptr<tweaks::BackupStore> store;
};

// The engine's batch operations, as the commands call them.
struct EngineOps {
  std::function<Result<ops::ApplyReport>(platform::Platform&, tweaks::BackupStore&, const std::vector<std::string>&, bool,
                                         std::string_view)>
      apply = [](platform::Platform& p, tweaks::BackupStore& s, const std::vector<std::string>& ids, bool point,
                 std::string_view requester) { return ops::apply_selected_tweaks(p, s, ids, point, requester); };
  std::function<Result<std::vector<ops::TweakStatus>>(platform::Platform&, tweaks::BackupStore&,
                                                      const std::vector<std::string>&)>
      status = [](platform::Platform& p, tweaks::BackupStore& s, const std::vector<std::string>& ids) {
        return ops::tweak_statuses(p, s, ids);
      };
  std::function<Result<std::vector<ops::TweakReport>>(platform::Platform&, tweaks::BackupStore&,
                                                      const std::vector<std::string>&, std::string_view)>
      restore = [](platform::Platform& p, tweaks::BackupStore& s, const std::vector<std::string>& ids,
                   std::string_view requester) { return ops::restore_selected_tweaks(p, s, ids, requester); };
};

// Everything the commands reach. Shared by every job, so it outlives the dispatcher
// while a job still runs.
struct CommandContext {
  platform::Platform& platform;
  AppState state;
  MachineFacts machine;
  EngineOps engine;
  // The running application, for the overlay commands; null before it runs.
  std::function<std::shared_ptr<webview::AppHandle>()> app_handle;
  // The route tunnel's key slot lives as long as the process's commands.
  std::shared_ptr<tunnel::Tunnel> tunnel = std::make_shared<tunnel::Tunnel>();
};

// Deepest nesting read in a call's arguments.
inline constexpr std::size_t kArgsMaxDepth = 64;

// The arguments of one call: the object the page sent, or, when its text cannot be read
// (nested too deep, a lone surrogate...), the reader's description. As a plain node an
// unreadable text has no members.
struct Args {
  std::expected<json::Node, std::string> read;

  static Args from_text(std::string_view text);
  operator const json::Node&() const;  // NOLINT(google-explicit-constructor): commands read nodes
};

// Reads the argument `key` of `command` from the arguments object; the failure is
// "invalid args `{key}` for command `{command}`: {cause}", the cause being the reader's
// description when the arguments cannot be read at all.
template <class T>
Result<T> read_arg(const Args& args, std::string_view command, std::string_view key);
template <class T>
Result<T> read_arg(const json::Node& args, std::string_view command, std::string_view key);

// The reply of a command: compact JSON, or the message that rejects it.
using CommandResult = Result<std::string>;

class Dispatcher {
 public:
  Dispatcher(std::shared_ptr<const CommandContext> context, std::shared_ptr<BlockingPool> pool);

  // True when the command is in the table (it is then answered exactly once); false for
  // any other name, which is left unanswered for the framework to reject.
  bool dispatch(webview::Invocation invocation);

  enum class Kind { sync, async };
  using Handler = std::function<CommandResult(const CommandContext&, const Args& args)>;
  struct Command {
    std::string_view name;
    Kind kind;
    Handler run;
  };

  // The commands of the table, in table order.
  static const std::vector<Command>& table();

 private:
  std::shared_ptr<const CommandContext> context_;
  std::shared_ptr<BlockingPool> pool_;
};

// Answers a reply from a job's outcome; an exception leaving `work` rejects with its
// description, so every call is answered.
void answer(webview::Reply& reply, const std::function<CommandResult()>& work);

}  // namespace tt::shell
