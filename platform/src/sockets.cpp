#include "tt/platform/sockets.hpp"

namespace tt::platform {

bool is_transient_accept_error(WinError code) {
  switch (code) {
    case err::wsa_interrupted:
    case err::wsa_too_many_sockets:
    case err::wsa_would_block:
    case err::wsa_connection_aborted:
    case err::wsa_connection_reset:
    case err::wsa_no_buffers:
    case err::wsa_timed_out:
    case err::not_enough_memory:
      return true;
    default:
      return false;
  }
}

bool is_resource_shortage(WinError code) {
  return code == err::wsa_too_many_sockets || code == err::wsa_no_buffers || code == err::not_enough_memory;
}

}  // namespace tt::platform
