// The few POSIX calls the shared unit tests use to set up their fixtures (a private temporary folder, the
// environment, the process id), on Windows, through the program's own seams. Included before every shared unit test
// that the Windows build runs; the code under test never sees it.
#pragma once

#ifdef __cplusplus
#include <process.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "plataforma/arquivos.hpp"
#include "plataforma/sistema.hpp"

inline int setenv(const char* nome, const char* valor, int) {
  plataforma::definir_ambiente(nome, valor);
  return 0;
}

// Paths handed over as path::c_str(), which is wide text on Windows.
inline int setenv(const char* nome, const wchar_t* valor, int sobrescrever) {
  const std::u8string u8 = std::filesystem::path(valor).u8string();
  return setenv(nome, reinterpret_cast<const char*>(u8.c_str()), sobrescrever);
}

inline int stat(const wchar_t* caminho, struct stat* st) {
  return stat(std::filesystem::path(caminho).string().c_str(), st);
}

inline int unsetenv(const char* nome) {
  plataforma::definir_ambiente(nome, "");
  return 0;
}

inline std::tm* localtime_r(const std::time_t* t, std::tm* tm) { return localtime_s(tm, t) == 0 ? tm : nullptr; }

// "/tmp/prefixo_XXXXXX": a new private folder "prefixo_..." in the system's temporary folder. The name is returned in
// storage of its own (the Windows path is longer than the template).
inline char* mkdtemp(char* modelo) {
  std::string nome = std::filesystem::path(modelo).filename().string();
  if (nome.size() >= 6 && nome.compare(nome.size() - 6, 6, "XXXXXX") == 0) nome.resize(nome.size() - 6);
  try {
    const auto pasta = plataforma::criar_pasta_temporaria(nome);
    return strdup(pasta.string().c_str());  // read back by path(const char*) in the same code page
  } catch (...) {
    return nullptr;
  }
}
#endif
