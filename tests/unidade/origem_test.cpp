// The window's navigation rule: only the loopback interface's own origin, in UTF-8 (Linux host) and UTF-16
// (Windows host) alike.
#include <gtest/gtest.h>

#include <string>

#include "plataforma/regras/origem.hpp"

namespace {

using plataforma::regras::na_origem;

struct Caso {
  const char* endereco;
  bool permitido;
};

const char* const ORIGEM = "http://127.0.0.1:8080";

const Caso CASOS[] = {
    {"http://127.0.0.1:8080", true},
    {"http://127.0.0.1:8080/", true},
    {"http://127.0.0.1:8080/index.html#token=abc", true},
    {"http://127.0.0.1:8080?x=1", true},
    {"http://127.0.0.1:8080#token", true},
    {"http://127.0.0.1:80801/", false},             // a longer port that starts the same
    {"http://127.0.0.1:8080.example.com/", false},  // another host that starts the same
    {"http://127.0.0.1:8080@example.com/", false},  // user-info trick
    {"https://127.0.0.1:8080/", false},
    {"http://localhost:8080/", false},
    {"http://127.0.0.1:808", false},
    {"about:blank", false},
    {"", false},
};

TEST(NaOrigem, SoAOrigemDaInterfaceEmTextoUtf8EUtf16) {
  const std::string origem(ORIGEM);
  const std::wstring origem_larga(origem.begin(), origem.end());
  for (const Caso& c : CASOS) {
    const std::string e(c.endereco);
    const std::wstring larga(e.begin(), e.end());
    EXPECT_EQ(na_origem(e, origem), c.permitido) << c.endereco;
    EXPECT_EQ(na_origem(larga, origem_larga), c.permitido) << c.endereco;
  }
}

TEST(NaOrigem, OrigemVaziaNaoPermiteNada) {
  EXPECT_FALSE(na_origem(std::string_view("http://127.0.0.1:8080/"), std::string_view()));
  EXPECT_FALSE(na_origem(std::string_view(), std::string_view()));
}

}  // namespace
