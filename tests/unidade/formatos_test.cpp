// Brazilian formats: dates, quantity per box and export numbers.
#include <gtest/gtest.h>

#include "base/formatos.hpp"

using formatos::Json;

// Only a trimmed string of exactly eight digits is turned from yyyymmdd into dd/mm/yyyy. A dashed
// date, seven digits, a letter O among the digits or an empty string comes back as given.
TEST(Formatos, DataBr) {
  const std::pair<const char*, const char*> casos[] = {
      {"20260731", "31/07/2026"}, {" 20260731 ", "31/07/2026"}, {"2026-07-31", "2026-07-31"},
      {"2026073", "2026073"},     {"2026O731", "2026O731"},     {"", ""},
  };
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(formatos::_data_br(entrada), esperado) << entrada;
}

// _fmt_qtd prints whole values without decimals and other values with three decimals and a comma.
// 12.0000000001 collapses to "12" and -1e-12 to "0". Empty text and null give "0", and numeric
// text such as "12.5" is parsed.
TEST(Formatos, QuantidadePorCaixa) {
  const std::pair<Json, const char*> casos[] = {
      {12, "12"},       {12.0, "12"},    {12.5, "12,500"},   {0.5, "0,500"},       {1.0 / 3, "0,333"},
      {"12.5", "12,500"}, {"", "0"},     {nullptr, "0"},     {12.0000000001, "12"}, {-2.5, "-2,500"},
      {-1e-12, "0"},
  };
  for (const auto& [valor, esperado] : casos) EXPECT_EQ(formatos::_fmt_qtd(valor), esperado) << valor.dump();
  EXPECT_THROW(formatos::_fmt_qtd("doze"), std::invalid_argument);
}

// _dec_br returns a JSON integer for integral values and text otherwise, with at most four
// decimals and no trailing zeros: 0.33333 gives "0,3333" and 1.00001 gives the text "1".
// Non-numeric text gives "", while empty text and null give 0.
TEST(Formatos, NumeroParaPlanilha) {
  const std::pair<Json, Json> casos[] = {
      {3.0, 3},       {3, 3},          {1.00001, "1"},   {2.5, "2,5"}, {0.125, "0,125"}, {"x", ""},
      {"", 0},        {nullptr, 0},    {"7.25", "7,25"}, {-2.5, "-2,5"}, {0.33333, "0,3333"},
  };
  for (const auto& [valor, esperado] : casos) EXPECT_EQ(formatos::_dec_br(valor), esperado) << valor.dump();
  EXPECT_TRUE(formatos::_dec_br(3.0).is_number_integer());
}
