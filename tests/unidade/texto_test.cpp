// Shared text rules: Unicode classes, folding, trimming and fixed-width code normalisation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/texto.hpp"
#include "../comum/pasta_dados.hpp"

namespace {
const std::filesystem::path PASTA_DADOS = teste::pasta_dados();
}  // namespace

TEST(Texto, TransformacoesUnicode) {
  struct Caso {
    const char* entrada;
    const char* letras_digitos;
    const char* limpo;   // codigo_limpo
    const char* dobrado; // dobrar
  } casos[] = {
      {"12-345", "12345", "12345", "12-345"},
      {"Coração 2ª", "Coração2ª", "CORAÇÃO2ª", "CORACAO 2A"},
      {"ﬁo ½", "ﬁo½", "ﬁO½", "FIO 1⁄2"},  // compatibility forms unfold only when folding
      {"a\xff" "b", "ab", "AB", "AB"},     // a malformed byte is dropped
      {"", "", "", ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(texto::so_letras_digitos(c.entrada), c.letras_digitos) << c.entrada;
    EXPECT_EQ(texto::codigo_limpo(c.entrada), c.limpo) << c.entrada;
    EXPECT_EQ(texto::dobrar(c.entrada), c.dobrado) << c.entrada;
  }
}

TEST(Texto, AparoComprimentoEFatia) {
  EXPECT_EQ(texto::aparar(" \t\u00a0Estufa 1\n "), "Estufa 1");
  EXPECT_EQ(texto::aparar("   "), "");
  EXPECT_EQ(texto::comprimento("Ção"), 3u);
  EXPECT_EQ(texto::fatia("AÇÃO12", 1, 3), "ÇÃO");
  EXPECT_EQ(texto::fatia("AB", 5, 2), "");
  EXPECT_EQ(texto::zeros_esquerda("Ç1", 4), "00Ç1");
  EXPECT_EQ(texto::zeros_esquerda("12345", 4), "12345");  // never cut
}
