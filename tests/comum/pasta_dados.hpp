// Test helper: the data folder of a test process, made once in the temporary folder and named by APPDATA. Every
// test file that needs one asks here, so files linked into one program (the Windows unit test program) agree on it
// whatever order their static objects are made in.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace teste {

inline const std::filesystem::path& pasta_dados() {
  static const std::filesystem::path pasta = [] {
    const auto p = std::filesystem::temp_directory_path() / ("etiqueta-teste-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    ::setenv("APPDATA", p.c_str(), 1);
    return p;
  }();
  return pasta;
}

}  // namespace teste
