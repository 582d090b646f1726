// Numbers as text, independent of the process locale: a Brazilian LC_NUMERIC never changes what is read or written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace numeros {

// A whole text as a finite real number with a decimal point: an optional sign ("+" or "-"), digits, an optional
// fraction and an optional exponent ("10.5", "-0.25", "+3", "1e-3"). Blanks, hexadecimal, "inf", "nan", a decimal
// comma and anything left over give nothing; so does a value too large for a double. A value too small for one
// reads as 0.
std::optional<double> ler_real(std::string_view texto);

// A whole text as an integer: an optional sign and decimal digits only; nothing on anything else or on overflow.
std::optional<long long> ler_inteiro(std::string_view texto);

// `valor` with exactly `casas` decimals and a decimal point, correctly rounded from the exact binary value (exact
// ties to even): (10.5, 4) -> "10.5000", (2.0, 0) -> "2". Never "-0": a negative value that rounds to zero is "0".
// Non-finite values give "inf", "-inf" or "nan".
std::string escrever_real(double valor, int casas);

// The shortest text that reads back as exactly `valor` ("0.1", "10.5", "1e+300").
std::string escrever_real(double valor);

// `valor` as an operator reads it: at most `casas` decimals with trailing zeros dropped, a comma before them and a
// dot between thousands: (6000, 4) -> "6.000", (1.5, 4) -> "1,5", (-1234.25, 1) -> "-1.234,2" (ties to even).
std::string escrever_br(double valor, int casas);

// `valor` rounded to `casas` decimals as writing it with that many decimals and reading it back gives.
double arredondar(double valor, int casas);

}  // namespace numeros
