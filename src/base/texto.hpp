// Shared text rules: Unicode classes and folding, trimming, fixed-width code normalisation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace texto {

// ---- Unicode classes (code points) -------------------------------------------------------------------------
// Letters are the L* categories, digits the N* categories (decimal, letter-like and other numbers).
bool eh_letra(char32_t cp);
bool eh_digito(char32_t cp);
bool eh_letra_ou_digito(char32_t cp);
bool eh_espaco(char32_t cp);

// Number of code points of a UTF-8 text (invalid bytes count one each).
std::size_t comprimento(std::string_view utf8);
// The code points of a UTF-8 text (invalid bytes as themselves, 0x80-0xFF).
std::u32string codigos(std::string_view utf8);
// Up to `n` code points starting at code point `inicio` (counted as `comprimento` counts them).
std::string fatia(std::string_view utf8, std::size_t inicio, std::size_t n = std::string_view::npos);

// ---- Simple transformations (UTF-8 in, UTF-8 out) ----------------------------------------------------------
// Only the letters and digits, in order; their case is kept.
std::string so_letras_digitos(std::string_view utf8);
// Unicode upper-casing, one code point to one.
std::string maiusculas(std::string_view utf8);
// Without leading and trailing white space (Unicode spaces included).
std::string aparar(std::string_view utf8);
// The words of a text, split at any run of white space (none for a blank text).
std::vector<std::string> palavras(std::string_view utf8);
// Folding for comparisons and keys: NFKD, combining marks removed, upper-cased ("Coração" -> "CORACAO").
std::string dobrar(std::string_view utf8);

// ---- Fixed-width codes ----------------------------------------------------------------------------------------
// Code normalisation shared by every fixed-width field: upper-cased letters and digits only.
std::string codigo_limpo(std::string_view utf8);
// `valor` left-padded with "0" to `largura` code points; a longer value is returned unchanged (callers check with
// `comprimento` first: a code that does not fit is an error, never cut).
std::string zeros_esquerda(std::string_view valor, std::size_t largura);

}  // namespace texto
