// Stands in for the desktop backend in builds that have none yet: the program comes up
// to its event loop and stops there with this error.
#include "framework.hpp"

namespace tt::webview {

Result<int> run(AppConfig) { return fail("the desktop window is not available in this build"); }

}  // namespace tt::webview
