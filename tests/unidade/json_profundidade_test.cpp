// Nesting depth measured on the bytes: brackets inside strings and escaped quotes do not count.
#include "base/json_profundidade.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string aninhado(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

TEST(JsonProfundidade, ContaSoListasEObjetosForaDeTexto) {
  const std::size_t L = json_profundidade::MAX_ANINHAMENTO;
  const struct {
    std::string texto;
    bool excede;
  } casos[] = {
      {aninhado(L), false},
      {aninhado(L + 1), true},
      {"{\"a\":" + aninhado(L - 1) + "}", false},
      {"{\"a\":" + aninhado(L) + "}", true},
      {"\"" + std::string(1000, '[') + "\"", false},        // brackets inside a string
      {"[\"\\\"" + std::string(1000, '{') + "\"]", false},  // an escaped quote does not end the string
      {"[\"\\\\\"" + std::string(L + 1, '[') + "]", true},  // an escaped backslash does
      {std::string(L + 1, '['), true},                      // unclosed: counted all the same
      {std::string(100000, ']') + aninhado(L), false},      // stray closers never go below zero
      {aninhado(L) + aninhado(L), false},                   // siblings, not nesting
  };
  for (const auto& c : casos) EXPECT_EQ(json_profundidade::excede(c.texto), c.excede) << c.texto.substr(0, 80);
}

}  // namespace
