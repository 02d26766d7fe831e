#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

namespace offaccel::test {

// A table row: a struct whose `name` field says what the row is about.
template <class Row>
concept NamedRow = requires(const Row& row) {
  std::string_view(row.name);
};

// Names a parameterised test after its row's `name`; anything but letters
// and digits (a name may be a phrase) becomes '_', as GoogleTest requires.
struct RowName {
  template <NamedRow Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    std::string name(std::string_view(info.param.name));
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
  }
};

// A row prints as its name in test listings and failure messages instead of
// a dump of its bytes. GoogleTest finds this through the row's namespace:
// a test file brings it in with `using test::PrintTo;` next to its rows.
template <NamedRow Row>
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

}  // namespace offaccel::test
