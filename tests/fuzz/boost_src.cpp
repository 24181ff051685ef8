// Boost.JSON and Boost.URL built from source with the fuzz instrumentation, instead of
// the prebuilt libraries the fuzzer cannot see into.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
