// Locale-free numbers, encodings and JSON truth values. This program also runs under LC_ALL=pt_BR.UTF-8.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/codificacao.hpp"
#include "base/numeros.hpp"
#include "base/valores.hpp"

namespace {

bool locale_brasileiro() {
  const char* pedido = std::getenv("LC_ALL");
  return pedido && std::string_view(pedido).starts_with("pt_BR");
}

TEST(LocaleDoProcesso, LocaleBrasileiroPedidoEstaEmVigor) {
  if (!locale_brasileiro()) GTEST_SKIP() << "rodada sem LC_ALL=pt_BR";
  // Without the locale installed this run would prove nothing: scripts/dependencias generates it.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  // The C library reader stops at the point under this locale: the fault the shared reader avoids.
  EXPECT_EQ(std::strtod("10.5000", nullptr), 10.0);
  EXPECT_EQ(numeros::ler_real("10.5000"), 10.5);
}

TEST(Numeros, LeTextoInteiroComPontoDecimal) {
  const struct {
    const char* texto;
    std::optional<double> valor;
  } casos[] = {
      {"10.5000", 10.5}, {"-0.25", -0.25}, {"+3", 3.0},   {"1e-3", 0.001},   {".5", 0.5},
      {"1e-400", 0.0},   {"7", 7.0},       {"", {}},      {" 5", {}},        {"5 ", {}},
      {"1,5", {}},       {"0x10", {}},     {"inf", {}},   {"nan", {}},       {"1e400", {}},
      {"+-5", {}},       {"-", {}},        {"12abc", {}}, {"1.000.000", {}},
  };
  for (const auto& c : casos) EXPECT_EQ(numeros::ler_real(c.texto), c.valor) << c.texto;
}

TEST(Numeros, LeInteiros) {
  EXPECT_EQ(numeros::ler_inteiro("42"), 42);
  EXPECT_EQ(numeros::ler_inteiro("+7"), 7);
  EXPECT_EQ(numeros::ler_inteiro("-7"), -7);
  EXPECT_EQ(numeros::ler_inteiro("9223372036854775807"), 9223372036854775807LL);
  for (const char* t : {"", "9223372036854775808", "4.5", " 4", "4 ", "1e3", "+-1", "0x1"})
    EXPECT_EQ(numeros::ler_inteiro(t), std::nullopt) << t;
}

TEST(Numeros, EscreveComPontoEArredondaComoOTextoEscrito) {
  EXPECT_EQ(numeros::escrever_real(10.5, 4), "10.5000");
  EXPECT_EQ(numeros::escrever_real(2.5, 0), "2");  // exact tie to even
  EXPECT_EQ(numeros::escrever_real(0.125, 2), "0.12");
  EXPECT_EQ(numeros::escrever_real(-0.00001, 4), "0.0000");
  EXPECT_EQ(numeros::escrever_real(1234567.25, 1), "1234567.2");
  EXPECT_EQ(numeros::escrever_real(0.1), "0.1");
  EXPECT_EQ(numeros::ler_real(numeros::escrever_real(1.0 / 3.0)), 1.0 / 3.0);
  EXPECT_EQ(numeros::arredondar(10.5, 4), 10.5);
  EXPECT_EQ(numeros::arredondar(2.0 / 3.0, 4), 0.6667);
  EXPECT_EQ(numeros::arredondar(1e300, 4), 1e300);
  EXPECT_TRUE(std::isinf(numeros::arredondar(INFINITY, 4)));
}

TEST(Numeros, EscreveComoOOperadorLe) {
  const struct {
    double valor;
    int casas;
    const char* texto;
  } casos[] = {
      {6000, 4, "6.000"},        {1.5, 4, "1,5"},   {30, 1, "30"},        {1234567.25, 2, "1.234.567,25"},
      {-1234.25, 1, "-1.234,2"}, {0.00004, 4, "0"}, {999.99, 1, "1.000"}, {100, 0, "100"},
  };
  for (const auto& c : casos) EXPECT_EQ(numeros::escrever_br(c.valor, c.casas), c.texto) << c.valor;
}

TEST(Valores, NumeroDeUmValorJson) {
  using valores::Json;
  EXPECT_EQ(valores::real_de(Json(3)), 3.0);
  EXPECT_EQ(valores::real_de(Json(" 10.5000 ")), 10.5);
  EXPECT_EQ(valores::real_de(Json("\u00a010.5\u00a0")), 10.5);  // Unicode blanks around
  for (const Json& v : {Json(""), Json("10,5"), Json(nullptr), Json(true), Json::array({1}), Json("abc")})
    EXPECT_EQ(valores::real_de(v), std::nullopt) << v.dump();
}

TEST(Valores, VerdadeiroSoQuandoDizQueSim) {
  using valores::Json;
  for (const Json& v :
       {Json(true), Json(1), Json(-2.5), Json("true"), Json(" Sim "), Json("S"), Json("1"), Json("YES"), Json("t")})
    EXPECT_TRUE(valores::verdadeiro(v)) << v.dump();
  for (const Json& v : {Json(false), Json(0), Json("false"), Json("0"), Json("nao"), Json(""), Json("x"), Json(nullptr),
                        Json::array({true}), Json::object({{"a", 1}})})
    EXPECT_FALSE(valores::verdadeiro(v)) << v.dump();
}

TEST(Codificacao, HexNosDoisSentidos) {
  EXPECT_EQ(codificacao::hex(std::string_view("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(codificacao::de_hex("00fF10"), std::string("\x00\xff\x10", 3));
  for (const char* t : {"0", "0g", "zz", " 00"}) EXPECT_EQ(codificacao::de_hex(t), std::nullopt) << t;
}

TEST(Codificacao, Base64EstritoNaLeitura) {
  EXPECT_EQ(codificacao::base64(std::string_view("hello")), "aGVsbG8=");
  EXPECT_EQ(codificacao::base64(std::string_view("")), "");
  EXPECT_EQ(codificacao::de_base64("aGVsbG8="), "hello");
  EXPECT_EQ(codificacao::de_base64("aGVsbA=="), "hell");
  EXPECT_EQ(codificacao::de_base64(""), "");
  for (const char* t : {"aGVsbG8", "aGVs bG8=", " aGVsbG8=", "aG=sbG8=", "aGVsb===", "aGVs-G8=", "aGVsbG8=\n"})
    EXPECT_EQ(codificacao::de_base64(t), std::nullopt) << t;
}

TEST(Codificacao, Utf8SoFormaBemFormada) {
  // Overlong forms, surrogates, values above U+10FFFF, stray continuation bytes and cut sequences are not text.
  EXPECT_EQ(codificacao::utf8_seguro("a\xC3\xA1"
                                     "\xE2\x82\xAC"
                                     "\xF0\x9F\x8C\xB9"),
            "a\xC3\xA1\xE2\x82\xAC\xF0\x9F\x8C\xB9");
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(codificacao::utf8_seguro("\xC0\xAF"), fffd + fffd);
  EXPECT_EQ(codificacao::utf8_seguro("\xE0\x80\x80"), fffd + fffd + fffd);
  EXPECT_EQ(codificacao::utf8_seguro("\xED\xA0\x80"), fffd + fffd + fffd);
  EXPECT_EQ(codificacao::utf8_seguro("\xF4\x90\x80\x80"), fffd + fffd + fffd + fffd);
  EXPECT_EQ(codificacao::utf8_seguro("x\x80y\xC3"), "x" + fffd + "y" + fffd);
  std::size_t i = 0;
  EXPECT_EQ(codificacao::proximo_utf8("\xC3\xA1!", i), U'\u00e1');
  EXPECT_EQ(i, 2u);
}

}  // namespace
