// Boost.URL's compiled part (Debian ships the library as headers only), once for every program: each area that parses a URL includes
// <boost/url.hpp> alone (two copies of this part in one program would clash at link).
#include <boost/url/src.hpp>
