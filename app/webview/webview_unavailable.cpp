// The framework in builds without a web-view backend.

#include "tt/webview/framework.hpp"

namespace tt::webview {

Result<int> run(AppConfig) { return fail("The desktop window is not available in this build"); }

}  // namespace tt::webview
