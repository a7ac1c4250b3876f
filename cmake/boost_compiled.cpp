// The one unit that compiles Boost.Asio's and Boost.Beast's own functions (see Dependencies.cmake).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
