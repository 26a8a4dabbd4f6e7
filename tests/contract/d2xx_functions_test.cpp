// The one list of the D2XX functions (d2xx_functions.h), which the .def
// files are made from, held to our declarations in d2xx.h: every function
// listed is declared, and the bytes written for its stdcall name are 4 for
// each of its arguments. A wrong size would still build here and fail only
// when a 32-bit program looks for NAME@N in its import library.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <set>
#include <string>

#include "d2xx.h"
#include "d2xx_functions.h"

namespace {

template <typename function> struct argument_count;
template <typename result, typename... arguments> struct argument_count<result(arguments...)> {
    static constexpr std::size_t value = sizeof...(arguments);
};

#define D2XX_FUNCTION_CHECK(name, argument_bytes)                                                                      \
    static_assert(argument_count<decltype(name)>::value * 4 == (argument_bytes),                                       \
                  #name ": the listed argument bytes differ from its declaration");
D2XX_FUNCTIONS(D2XX_FUNCTION_CHECK)
#undef D2XX_FUNCTION_CHECK

TEST(d2xx_functions, each_listed_once)
{
    const std::set<std::string> distinct(std::begin(d2xx_functions::names), std::end(d2xx_functions::names));
    EXPECT_EQ(distinct.size(), std::size(d2xx_functions::names));
}

} // namespace
