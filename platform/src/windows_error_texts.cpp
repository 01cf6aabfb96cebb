#include "tt/platform/system_errors.hpp"

namespace tt::platform {

std::string WindowsErrorTexts::message(WinError code) const {
  switch (code) {
    case 0: return "The operation completed successfully.";
    case 1: return "Incorrect function.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 4: return "The system cannot open the file.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 15: return "The system cannot find the drive specified.";
    case 19: return "The media is write protected.";
    case 31: return "A device attached to the system is not functioning.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 50: return "The request is not supported.";
    case 53: return "The network path was not found.";
    case 67: return "The network name cannot be found.";
    case 80: return "The file exists.";
    case 87: return "The parameter is incorrect.";
    case 112: return "There is not enough space on the disk.";
    case 145: return "The directory is not empty.";
    case 161: return "The specified path is invalid.";
    case 183: return "Cannot create a file when that file already exists.";
    case 193: return "%1 is not a valid Win32 application.";
    case 222: return "The file type being saved or retrieved has been blocked.";
    case 234: return "More data is available.";
    case 259: return "No more data is available.";
    case 267: return "The directory name is invalid.";
    case 1015:
      return "The registry is corrupted. The structure of one of the files containing registry data is "
             "corrupted, or the system's memory image of the file is corrupted, or the file could not be "
             "recovered because the alternate copy or log was absent or corrupted.";
    case 1018: return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case 1058:
      return "The service cannot be started, either because it is disabled or because it has no "
             "enabled devices associated with it.";
    case 1060: return "The specified service does not exist as an installed service.";
    case 1223: return "The operation was canceled by the user.";
    case 1392: return "The file or directory is corrupted and unreadable.";
    case 1460: return "This operation returned because the timeout period expired.";
    case 10013: return "An attempt was made to access a socket in a way forbidden by its access permissions.";
    case 10022: return "An invalid argument was supplied.";
    case 10024: return "Too many open sockets.";
    case 10049: return "The requested address is not valid in its context.";
    case 10050: return "A socket operation encountered a dead network.";
    case 10051: return "A socket operation was attempted to an unreachable network.";
    case 10054: return "An existing connection was forcibly closed by the remote host.";
    case 10055:
      return "An operation on a socket could not be performed because the system lacked sufficient buffer space "
             "or because a queue was full.";
    case 10060:
      return "A connection attempt failed because the connected party did not properly respond after a period of "
             "time, or established connection failed because connected host has failed to respond.";
    case 10061: return "No connection could be made because the target machine actively refused it.";
    case 10065: return "A socket operation was attempted to an unreachable host.";
    case 11001: return "No such host is known.";
    case 11002:
      return "This is usually a temporary error during hostname resolution and means that the local server did "
             "not receive a response from an authoritative server.";
    case 11003: return "A non-recoverable error occurred during a database lookup.";
    case 11004: return "The requested name is valid, but no data of the requested type was found.";
    default: return "Unknown error";
  }
}

}  // namespace tt::platform
