// Boost.JSON built from its headers, so the fuzzers see its parser too.
#include <boost/json/src.hpp>
