#pragma once
// The fixture of the tests that depend on the regional settings, and the case type of the number
// form tables; shared by the form tests that run on every build and those that need POSIX locales.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/charset.h"
#include "platform/clock.h"

// Every test that depends on the regional settings switches them itself and goes back to "C"
// afterwards, so the order in which tests run (or another test file in the same binary) cannot
// change the outcome.
class RegionalTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    LoadRegionalSettings();
    LoadLiteralEncoding();
  }

  static ::testing::AssertionResult UseLocale(const char* name) {
    if (std::setlocale(LC_ALL, name) == nullptr) {
      return ::testing::AssertionFailure()
             << "the locale " << name << " is not installed on this machine; create it with "
             << "localedef (for example: localedef -i en_US -f UTF-8 en_US.UTF-8)";
    }
    LoadRegionalSettings();
    LoadLiteralEncoding();
    return ::testing::AssertionSuccess();
  }
};

struct DoubleCase {
  double value;
  std::string expected;
};
