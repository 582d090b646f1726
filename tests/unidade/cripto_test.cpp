// Hash and secret-handling seam: known digests, pieces against one shot, constant-time comparison, wiping.
#include "plataforma/cripto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codificacao.hpp"

namespace {

// Views a string's characters as unsigned bytes without copying, so the same data can go to both
// the string_view and the byte-span overloads.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each case is checked three ways: sha256 from text, sha256 from bytes and sha512 from bytes, all
// compared as lowercase hex against the expected digests of the empty input and of "abc".
TEST(Cripto, ResumosConhecidos) {
  const struct {
    std::string_view dados, sha256, sha512;
  } casos[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(codificacao::hex(plataforma::sha256(c.dados)), c.sha256) << '"' << c.dados << '"';
    EXPECT_EQ(codificacao::hex(plataforma::sha256(bytes(c.dados))), c.sha256) << '"' << c.dados << '"';
    EXPECT_EQ(codificacao::hex(plataforma::sha512(bytes(c.dados))), c.sha512) << '"' << c.dados << '"';
  }
}

TEST(Cripto, EmPartesIgualAUmaVez) {
  // Larger than a hash block and cut at uneven places, with empty pieces in between.
  std::string dados;
  // The byte values come from i*31+7 cut to char, so they cycle through many values; for example,
  // i=9 gives 286, which is stored as 30.
  for (int i = 0; i < 5000; ++i) dados.push_back(static_cast<char>(i * 31 + 7));
  plataforma::Sha256 h;
  std::size_t pos = 0;
  // The steps add up to 1196, so the final call adds the remaining 3804 bytes. The two zero steps
  // pass empty views, and 63, 64 and 65 fall on either side of the 64-byte block size.
  for (std::size_t passo : {0u, 1u, 63u, 64u, 65u, 0u, 1000u, 3u}) {
    h.adicionar(std::string_view(dados).substr(pos, passo));
    pos += passo;
  }
  h.adicionar(std::string_view(dados).substr(pos));
  // After concluir the hasher is spent: a second concluir or any later adicionar must throw
  // logic_error, so a finished object cannot quietly be reused.
  EXPECT_EQ(h.concluir(), plataforma::sha256(dados));
  EXPECT_THROW(h.concluir(), std::logic_error);
  EXPECT_THROW(h.adicionar("x"), std::logic_error);

  const std::string_view texto(dados);
  // The list overload hashes its spans as if they were joined end to end; the empty middle span
  // must not change the digest.
  EXPECT_EQ(plataforma::sha512({bytes(texto.substr(0, 32)), {}, bytes(texto.substr(32))}),
            plataforma::sha512(bytes(texto)));
}

// The last case differs only after an embedded NUL, so a comparison that stopped at a zero byte
// would wrongly report the strings as equal. The length cases are checked in both orders.
TEST(Cripto, ComparacaoEmTempoConstante) {
  const struct {
    std::string_view a, b;
    bool iguais;
  } casos[] = {
      {"", "", true},
      {"token", "token", true},
      {"token", "tokem", false},
      {"token", "Token", false},
      {"token", "token2", false},
      {"token2", "token", false},
      {"", "x", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(plataforma::iguais_em_tempo_constante(c.a, c.b), c.iguais) << c.a << " / " << c.b;
    EXPECT_EQ(plataforma::iguais_em_tempo_constante(bytes(c.a), bytes(c.b)), c.iguais) << c.a << " / " << c.b;
  }
}

// Only the 8 bytes starting at offset 4 become zero; the four 0xAB bytes on each side show that
// nothing outside the range is touched.
TEST(Cripto, ApagarSegredoZeraSoOTrecho) {
  std::vector<std::uint8_t> v(16, 0xAB);
  plataforma::apagar_segredo(v.data() + 4, 8);
  const std::vector<std::uint8_t> esperado = {0xAB, 0xAB, 0xAB, 0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB};
  EXPECT_EQ(v, esperado);
}

}  // namespace
