// Boost.URL, compiled into the program from its headers (one translation unit), so the
// Windows cross-build needs no prebuilt Boost library.
#include <boost/url/src.hpp>
