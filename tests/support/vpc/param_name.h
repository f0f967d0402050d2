// SPDX-License-Identifier: GPL-2.0-or-later
// The one name generator of the parameterised tests whose cases carry a
// name in words ("195 polls each"): gtest's name of the case, each
// character but a letter or a digit made an underscore ("195_polls_each").
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace testing_support {

inline std::string param_name(std::string_view words) {
  std::string name;
  for (char c : words) {
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += kept ? c : '_';
  }
  return name;
}

// For INSTANTIATE_TEST_SUITE_P: a case's name from its member `name`.
struct ParamName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return param_name(info.param.name);
  }
};

}  // namespace testing_support
