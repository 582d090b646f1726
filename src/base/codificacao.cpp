// Hexadecimal, Base64 (standard alphabet, padded, strict form) and UTF-8 decoding. No library: the same code on
// every platform.
#include "base/codificacao.hpp"

namespace codificacao {

namespace {

// Views the characters as unsigned bytes so that the span overloads below see values 0 to 255
// rather than negative chars.
const std::uint8_t* como_bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Returns the digit's value for either letter case and -1 for any other character, so that
// `de_hex` can refuse the whole text.
int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view ALFABETO_BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Each byte gives its high nibble first: 0xAB becomes "ab", so the output is always twice the
// input length.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITOS[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    s.push_back(DIGITOS[b >> 4]);
    s.push_back(DIGITOS[b & 0x0F]);
  }
  return s;
}

std::string hex(std::string_view bytes) { return hex(std::span(como_bytes(bytes), bytes.size())); }

std::optional<std::string> de_hex(std::string_view texto) {
  // An odd length cannot pair every digit; for an even length each pair is combined as
  // high*16+low, so "Ab" gives the byte 171.
  if (texto.size() % 2 != 0) return std::nullopt;
  std::string saida;
  saida.reserve(texto.size() / 2);
  for (std::size_t i = 0; i < texto.size(); i += 2) {
    const int alto = valor_hex(texto[i]), baixo = valor_hex(texto[i + 1]);
    if (alto < 0 || baixo < 0) return std::nullopt;
    saida.push_back(static_cast<char>(alto * 16 + baixo));
  }
  return saida;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string saida;
  saida.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  // Whole groups of three bytes become four characters, six bits at a time from the top.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int d = 18; d >= 0; d -= 6) saida.push_back(ALFABETO_BASE64[(v >> d) & 0x3F]);
  }
  // One or two leftover bytes are zero-filled to 24 bits. For "Ma" (resto 2), v = 0x4D6100 gives
  // "TWE" plus one '='; a single byte gives two characters and "==".
  if (const std::size_t resto = bytes.size() - i; resto > 0) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (resto == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    saida.push_back(ALFABETO_BASE64[(v >> 18) & 0x3F]);
    saida.push_back(ALFABETO_BASE64[(v >> 12) & 0x3F]);
    saida.push_back(resto == 2 ? ALFABETO_BASE64[(v >> 6) & 0x3F] : '=');
    saida.push_back('=');
  }
  return saida;
}

std::string base64(std::string_view bytes) { return base64(std::span(como_bytes(bytes), bytes.size())); }

std::optional<std::string> de_base64(std::string_view texto) {
  // Exact form only: a multiple of four characters, the alphabet, at most two '=' and only at the end.
  if (texto.size() % 4 != 0) return std::nullopt;
  std::size_t preenchimento = 0;
  // Only the last two characters are counted as padding; a third '=' or one in the middle stays in
  // `dados` and fails the alphabet check below.
  while (preenchimento < 2 && preenchimento < texto.size() && texto[texto.size() - 1 - preenchimento] == '=')
    ++preenchimento;
  const std::string_view dados = texto.substr(0, texto.size() - preenchimento);
  if (dados.find_first_not_of(ALFABETO_BASE64) != std::string_view::npos) return std::nullopt;
  std::string saida;
  saida.reserve(dados.size() / 4 * 3 + 2);
  std::uint32_t acumulado = 0;
  int bits = 0;
  // Six bits go in per character and a byte comes out whenever eight are held. "TWE" yields 'M'
  // after "TW" and 'a' after "E"; the two bits left over are dropped.
  for (const char c : dados) {
    acumulado = (acumulado << 6) | static_cast<std::uint32_t>(ALFABETO_BASE64.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      saida.push_back(static_cast<char>((acumulado >> bits) & 0xFF));
    }
  }
  return saida;
}

std::optional<char32_t> proximo_utf8(std::string_view texto, std::size_t& i) {
  // `i` must be below texto.size(). A stray continuation byte (10xxxxxx) and bytes 0xF8 and up
  // fall through to n == 4 and are refused.
  const auto b0 = static_cast<unsigned char>(texto[i]);
  const std::size_t n = b0 < 0x80 ? 0 : (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : 4;
  if (n == 0) {
    ++i;
    return b0;
  }
  // Refused when fewer than n+1 bytes remain from `i`, so a sequence cut off at the end never
  // reads past the text.
  if (n == 4 || texto.size() - i <= n) {
    ++i;
    return std::nullopt;
  }
  // Keeps the payload bits of the lead byte: 0xC3 0xA9 gives 0x03, then (0x03<<6)|0x29 = 0xE9.
  char32_t cp = b0 & (0x3F >> n);
  for (std::size_t k = 1; k <= n; ++k) {
    const auto b = static_cast<unsigned char>(texto[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  constexpr char32_t MINIMO[] = {0, 0x80, 0x800, 0x10000};  // shortest form of each length
  // Refuses overlong forms (0xC0 0x80 decodes to 0, below 0x80), surrogates and values above
  // U+10FFFF; all failures advance by one byte only.
  if (cp < MINIMO[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += n + 1;
  return cp;
}

// Because a failure advances one byte, each byte of a bad or truncated sequence becomes its own
// U+FFFD, while valid sequences are copied byte for byte.
std::string utf8_seguro(std::string_view texto) {
  std::string s;
  s.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t inicio = i;
    if (proximo_utf8(texto, i))
      s.append(texto.substr(inicio, i - inicio));
    else
      s += "\xEF\xBF\xBD";
  }
  return s;
}

}  // namespace codificacao
