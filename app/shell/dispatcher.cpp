#include "tt/shell/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <mutex>

#include "tt/json/record.hpp"
#include "tt/shell/app_context.hpp"
#include "tt/shell/crosshair.hpp"
#include "tt/tools/close_programs.hpp"
#include "tt/tools/probes.hpp"

namespace tt::shell {

namespace {

std::string args_rejection(std::string_view command, std::string_view key, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

}  // namespace

Args Args::from_text(std::string_view text) {
  auto doc = json::read_document(text, json::ReadLimits{.max_depth = kArgsMaxDepth});
  if (!doc) return Args{std::unexpected(json::describe(doc.error(), text))};
  return Args{std::move(*doc)};
}

Args::operator const json::Node&() const {
  static const json::Node kNoMembers;
  return read ? *read : kNoMembers;
}

template <class T>
Result<T> read_arg(const json::Node& args, std::string_view command, std::string_view key) {
  const json::Node* value = args.is_object() ? args.find(key) : nullptr;
  if (value == nullptr) {
    return fail(args_rejection(command, key, fmt::format("command {} missing required key {}", command, key)));
  }
  auto read = json::Codec<T>::read(*value);
  if (!read) return fail(args_rejection(command, key, read.error().message));
  return std::move(*read);
}

template <class T>
Result<T> read_arg(const Args& args, std::string_view command, std::string_view key) {
  if (!args.read) return fail(args_rejection(command, key, args.read.error()));
  return read_arg<T>(*args.read, command, key);
}

namespace {

using Ids = std::vector<std::string>;

CommandResult native_info(const CommandContext& ctx, const Args&) {
  auto info = collect_native_info(*ctx.state.store, ctx.platform, ctx.machine);
  if (!info) return fail(std::move(info.error()));
  return write_native_info_json(*info);
}

CommandResult app_identity(const CommandContext& ctx, const Args&) {
  auto device = device_id(kEdition, ctx.machine, ctx.platform.crypto);
  if (!device) return fail(std::move(device.error()));
  return app_identity_json(*device);
}

CommandResult tweak_status(const CommandContext& ctx, const Args& args) {
  auto ids = read_arg<Ids>(args, "tweak_status", "ids");
  if (!ids) return fail(std::move(ids.error()));
  auto statuses = ctx.engine.status(ctx.platform, *ctx.state.store, *ids);
  if (!statuses) return fail(std::move(statuses.error()));
  return json::to_compact(*statuses);
}

// System Restore, from the system folder by its full path, not awaited.
CommandResult open_system_restore(const CommandContext& ctx, const Args&) {
  if (auto started = ctx.platform.programs.start_system_program("rstrui.exe"); !started) {
    return fail(platform::os_error_text(ctx.platform.errors, started.error()));
  }
  return std::string("null");
}

CommandResult apply_tweaks(const CommandContext& ctx, const Args& args) {
  auto ids = read_arg<Ids>(args, "apply_tweaks", "ids");
  if (!ids) return fail(std::move(ids.error()));
  auto restore_point = read_arg<bool>(args, "apply_tweaks", "restorePoint");
  if (!restore_point) return fail(std::move(restore_point.error()));
  auto report = ctx.engine.apply(ctx.platform, *ctx.state.store, *ids, *restore_point, ops::kWindowRequester);
  if (!report) return fail(std::move(report.error()));
  return json::to_compact(*report);
}

CommandResult restore_tweaks(const CommandContext& ctx, const Args& args) {
  auto ids = read_arg<Ids>(args, "restore_tweaks", "ids");
  if (!ids) return fail(std::move(ids.error()));
  auto reports = ctx.engine.restore(ctx.platform, *ctx.state.store, *ids, ops::kWindowRequester);
  if (!reports) return fail(std::move(reports.error()));
  return json::to_compact(*reports);
}

CommandResult ping_targets(const CommandContext& ctx, const json::Node& args) {
  auto probes = read_arg<std::vector<tools::Probe>>(args, "ping_targets", "probes");
  if (!probes) return fail(std::move(probes.error()));
  auto count = read_arg<std::uint32_t>(args, "ping_targets", "count");
  if (!count) return fail(std::move(count.error()));
  if (probes->empty() || probes->size() > tools::kMaxProbes) {
    return fail(fmt::format("Send between 1 and {} targets", tools::kMaxProbes));
  }
  return tools::write_probe_results_json(
      tools::run_probes(ctx.platform.reachability, ctx.platform.errors, *probes, tools::clamp_attempts(*count)));
}

// The window's force close: the names are checked before the box, which the job shows.
constexpr std::size_t kMaxKillNames = 64;

CommandResult kill_processes(const CommandContext& ctx, const Args& args) {
  auto names = read_arg<std::vector<std::string>>(args, "kill_processes", "names");
  if (!names) return fail(std::move(names.error()));
  auto normal = tools::validate_close_targets(*names);
  if (!normal) return fail(std::move(normal.error()));
  if (normal->empty() || normal->size() > kMaxKillNames) {
    return fail(fmt::format("Pick between 1 and {} apps", kMaxKillNames));
  }
  auto results = tools::kill_processes_job(ctx.platform, std::move(*normal));
  if (!results) return fail(std::move(results.error()));
  return json::to_compact(*results);
}

Result<std::shared_ptr<webview::AppHandle>> running_app(const CommandContext& ctx) {
  auto app = ctx.app_handle ? ctx.app_handle() : nullptr;
  if (!app) return fail("The desktop window is not running");
  return app;
}

CommandResult show_crosshair(const CommandContext& ctx, const json::Node& args) {
  auto config = read_arg<Crosshair>(args, "show_crosshair", "config");
  if (!config) return fail(std::move(config.error()));
  auto app = running_app(ctx);
  if (!app) return fail(std::move(app.error()));
  if (auto shown = show_crosshair_overlay(**app, std::move(*config)); !shown) return fail(std::move(shown.error()));
  return std::string("null");
}

// Never fails: without a running application there is no overlay to hide.
CommandResult hide_crosshair(const CommandContext& ctx, const json::Node&) {
  if (auto app = running_app(ctx)) hide_crosshair_overlay(**app);
  return std::string("null");
}

// The tunnel commands; the permission list grants none of them to a page.
CommandResult route_tunnel_keygen(const CommandContext& ctx, const Args&) {
  auto public_key = tunnel::keygen(ctx.platform, *ctx.tunnel);
  if (!public_key) return fail(std::move(public_key.error()));
  return json::dump_compact(json::Out(*public_key));
}

CommandResult route_tunnel_status(const CommandContext& ctx, const Args&) {
  auto status = tunnel::status(ctx.platform);
  if (!status) return fail(std::move(status.error()));
  return tunnel::write_tunnel_status_json(*status);
}

CommandResult route_tunnel_connect(const CommandContext& ctx, const Args& args) {
  auto config = read_arg<tunnel::TunnelConfig>(args, "route_tunnel_connect", "config");
  if (!config) return fail(std::move(config.error()));
  auto status = tunnel::connect(ctx.platform, *ctx.tunnel, *config);
  if (!status) return fail(std::move(status.error()));
  return tunnel::write_tunnel_status_json(*status);
}

CommandResult route_tunnel_disconnect(const CommandContext& ctx, const Args&) {
  auto status = tunnel::disconnect(ctx.platform, *ctx.tunnel);
  if (!status) return fail(std::move(status.error()));
  return tunnel::write_tunnel_status_json(*status);
}

}  // namespace

template Result<std::vector<std::string>> read_arg(const json::Node&, std::string_view, std::string_view);
template Result<bool> read_arg(const json::Node&, std::string_view, std::string_view);
template Result<std::uint32_t> read_arg(const json::Node&, std::string_view, std::string_view);
template Result<tunnel::TunnelConfig> read_arg(const json::Node&, std::string_view, std::string_view);
template Result<std::vector<std::string>> read_arg(const Args&, std::string_view, std::string_view);
template Result<bool> read_arg(const Args&, std::string_view, std::string_view);
template Result<std::uint32_t> read_arg(const Args&, std::string_view, std::string_view);
template Result<tunnel::TunnelConfig> read_arg(const Args&, std::string_view, std::string_view);

const std::vector<Dispatcher::Command>& Dispatcher::table() {
  static const std::vector<Command> commands = {
      {"native_info", Kind::sync, native_info},
      {"app_identity", Kind::sync, app_identity},
      {"tweak_status", Kind::sync, tweak_status},
      {"open_system_restore", Kind::sync, open_system_restore},
      {"apply_tweaks", Kind::async, apply_tweaks},
      {"restore_tweaks", Kind::async, restore_tweaks},
      {"ping_targets", Kind::async, ping_targets},
      {"kill_processes", Kind::async, kill_processes},
      {"show_crosshair", Kind::async, show_crosshair},
      {"hide_crosshair", Kind::async, hide_crosshair},
      {"route_tunnel_keygen", Kind::sync, route_tunnel_keygen},
      {"route_tunnel_status", Kind::async, route_tunnel_status},
      {"route_tunnel_connect", Kind::async, route_tunnel_connect},
      {"route_tunnel_disconnect", Kind::async, route_tunnel_disconnect},
  };
  return commands;
}

void answer(webview::Reply& reply, const std::function<CommandResult()>& work) {
  CommandResult result = fail("");
  try {
    result = work();
  } catch (const std::exception& e) {
    result = fail(fmt::format("the command's job failed: {}", e.what()));
  } catch (...) {
    result = fail("the command's job failed");
  }
  if (result) {
    reply.resolve(std::move(*result));
  } else {
    reply.reject(std::move(result.error()));
  }
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandContext> context, std::shared_ptr<BlockingPool> pool)
    : context_(std::move(context)), pool_(std::move(pool)) {}

bool Dispatcher::dispatch(webview::Invocation invocation) {
  for (const Command& command : table()) {
    if (command.name != invocation.command) continue;
    auto job = [context = context_, run = command.run, args_text = std::move(invocation.args_json),
                reply = std::move(invocation.reply)] {
      answer(*reply, [&] { return run(*context, Args::from_text(args_text)); });
    };
    if (command.kind == Kind::sync) {
      job();
    } else {
      pool_->submit(std::move(job));
    }
    return true;
  }
  return false;
}

}  // namespace tt::shell
