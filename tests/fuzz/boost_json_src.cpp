// Boost.JSON built from source with the fuzz instrumentation, instead of the prebuilt
// library the fuzzer cannot see into.
#include <boost/json/src.hpp>
