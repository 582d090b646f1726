// Entry point of the number tests: the process locale is taken from the environment, as the window toolkit would
// take it, so that the same tests also run under a Brazilian locale (decimal comma).
#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
