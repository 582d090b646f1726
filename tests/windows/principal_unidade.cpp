// Entry point of the Windows unit test program. The number tests run with `--locale-do-ambiente`: the process
// locale is then taken from the environment, as the window toolkit would take it; the others keep the C locale.
#include <clocale>
#include <cstring>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  int n = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--locale-do-ambiente") == 0) {
      std::setlocale(LC_ALL, "");
    } else {
      argv[n++] = argv[i];
    }
  }
  argc = n;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
