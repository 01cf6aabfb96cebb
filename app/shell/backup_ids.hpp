#pragma once
// Reading the tweak ids of the backup file for native info, until the engine's own
// backup loading is wired in (then bind BackedUpIds to load_backup + backed_up_ids).
// It follows the engine's rules for what native info needs: a missing file is an empty
// backup; another read failure is "Couldn't read backup file: {}"; a file that does not
// read as a backup is "Backup file is unreadable ({}). It was left untouched at {}";
// ids come newest first (highest `seq`, ties in id order).

#include "native_info.hpp"

namespace tt::shell {

BackedUpIds provisional_backed_up_ids(platform::Platform& platform);

}  // namespace tt::shell
