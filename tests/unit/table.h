// Table-driven checks: each row gives an input and the result expected for it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace updater::test {

template <typename Input, typename Expected>
struct Row {
  Input input;
  Expected expected;
};

// A value as a failure shows it; UTF-16 text as text rather than as a list of code units.
template <typename Value>
std::string describe(const Value& value) {
  if constexpr (std::is_convertible_v<const Value&, std::u16string_view>) {
    return ::testing::PrintToString(std::u16string(std::u16string_view(value)));
  } else {
    return ::testing::PrintToString(value);
  }
}

// Checks `function` on every row; a failure names the row's input.
template <typename Input, typename Expected, typename Function>
void expectEachRow(const std::vector<Row<Input, Expected>>& rows, Function function) {
  for (const Row<Input, Expected>& row : rows) {
    SCOPED_TRACE(describe(row.input));
    EXPECT_EQ(function(row.input), row.expected);
  }
}

}  // namespace updater::test
