// Shared text rules: Unicode classes and folding with utf8proc, trimming, fixed-width code normalisation.
#include "base/texto.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "base/codificacao.hpp"

namespace texto {
namespace {

// Decodes one code point from byte `i` (advanced); an invalid byte comes back as itself with `valido` false.
char32_t proximo(std::string_view s, std::size_t& i, bool& valido) {
  // Keeps the starting byte because, when decoding fails, the value handed back is that byte
  // rather than anything from the decoder.
  const std::size_t inicio = i;
  const auto cp = codificacao::proximo_utf8(s, i);
  valido = cp.has_value();
  return valido ? *cp : static_cast<unsigned char>(s[inicio]);
}

void anexar(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Applies `fn` to every valid code point; `fn` appends what it keeps. Invalid bytes are dropped.
template <class F>
std::string mapear(std::string_view s, F&& fn) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool valido = false;
    const char32_t cp = proximo(s, i, valido);
    // Invalid bytes are skipped here, so every caller of mapear drops them silently instead of
    // copying them into its output.
    if (valido) fn(out, cp);
  }
  return out;
}

utf8proc_category_t categoria(char32_t cp) { return utf8proc_category(static_cast<utf8proc_int32_t>(cp)); }

}  // namespace

bool eh_letra(char32_t cp) {
  const auto c = categoria(cp);
  return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT ||
         c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_LO;
}

bool eh_digito(char32_t cp) {
  const auto c = categoria(cp);
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

bool eh_letra_ou_digito(char32_t cp) { return eh_letra(cp) || eh_digito(cp); }

bool eh_espaco(char32_t cp) {
  // Tab through carriage return, the separators 0x1C to 0x1F and 0x85 are control characters
  // (category Cc) in Unicode, so the category test below would miss them.
  if (cp == ' ' || (cp >= '\t' && cp <= '\r') || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85) return true;
  const auto c = categoria(cp);
  return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

std::size_t comprimento(std::string_view utf8) {
  std::size_t n = 0;
  // The count goes up once per decoding step, so "aé" (3 bytes) gives 2, and each invalid byte
  // counts as one.
  for (std::size_t i = 0; i < utf8.size(); ++n) {
    bool valido = false;
    proximo(utf8, i, valido);
  }
  return n;
}

std::u32string codigos(std::string_view utf8) {
  std::u32string r;
  for (std::size_t i = 0; i < utf8.size();) {
    bool valido = false;
    // An invalid byte comes out as its own value, so the result's length always equals
    // comprimento's count.
    r.push_back(proximo(utf8, i, valido));
  }
  return r;
}

std::string fatia(std::string_view utf8, std::size_t inicio, std::size_t n) {
  std::size_t i = 0, k = 0, ini = utf8.size();
  for (; i < utf8.size() && k < inicio; ++k) {
    bool valido = false;
    proximo(utf8, i, valido);
  }
  // If `inicio` is past the end, `ini` becomes the text's size and the result is empty; e.g.
  // fatia("aéb", 1, 1) skips "a" and returns "é".
  ini = i;
  for (k = 0; i < utf8.size() && k < n; ++k) {
    bool valido = false;
    proximo(utf8, i, valido);
  }
  return std::string(utf8.substr(ini, i - ini));
}

std::string so_letras_digitos(std::string_view utf8) {
  return mapear(utf8, [](std::string& out, char32_t cp) {
    if (eh_letra_ou_digito(cp)) anexar(out, cp);
  });
}

std::string maiusculas(std::string_view utf8) {
  return mapear(utf8, [](std::string& out, char32_t cp) {
    anexar(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
  });
}

std::string aparar(std::string_view utf8) {
  std::size_t ini = utf8.size(), fim = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t antes = i;
    bool valido = false;
    const char32_t cp = proximo(utf8, i, valido);
    // Invalid bytes count as content, so they are never trimmed away.
    if (!valido || !eh_espaco(cp)) {
      if (ini == utf8.size()) ini = antes;
      fim = i;
    }
  }
  // A blank text leaves `ini` at the size and `fim` at 0, giving "".
  return ini >= fim ? std::string() : std::string(utf8.substr(ini, fim - ini));
}

std::vector<std::string> palavras(std::string_view utf8) {
  std::vector<std::string> r;
  std::size_t ini = std::string_view::npos;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t antes = i;
    bool valido = false;
    const char32_t cp = proximo(utf8, i, valido);
    // Only valid white space separates words; an invalid byte stays inside the word around it.
    const bool espaco = valido && eh_espaco(cp);
    if (espaco && ini != std::string_view::npos) {
      r.emplace_back(utf8.substr(ini, antes - ini));
      ini = std::string_view::npos;
    } else if (!espaco && ini == std::string_view::npos) {
      ini = antes;
    }
  }
  // The last word has no space after it to close it, so it is added here.
  if (ini != std::string_view::npos) r.emplace_back(utf8.substr(ini));
  return r;
}

std::string dobrar(std::string_view utf8) {
  // NFKD splits accented letters into base letter + combining mark; STRIPMARK drops the marks.
  utf8proc_uint8_t* saida = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                              static_cast<utf8proc_ssize_t>(utf8.size()), &saida,
                              static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK));
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> guarda(saida, &std::free);
  if (n < 0) {
    // Malformed UTF-8: fold what is valid, dropping the bad bytes.
    const std::string validos = mapear(utf8, [](std::string& out, char32_t cp) { anexar(out, cp); });
    // The recursive call gets valid UTF-8. If nothing was dropped, the failure came from something
    // other than bad bytes, and the result is "" instead of recursing forever.
    return validos.size() < utf8.size() ? dobrar(validos) : std::string();
  }
  // utf8proc_map is not asked to change case here, so upper-casing is done afterwards.
  return maiusculas(std::string_view(reinterpret_cast<const char*>(saida), static_cast<std::size_t>(n)));
}

std::string codigo_limpo(std::string_view utf8) { return maiusculas(so_letras_digitos(utf8)); }

std::string zeros_esquerda(std::string_view valor, std::size_t largura) {
  // Width is measured in code points, not bytes: ("7", 3) gives "007" and ("é", 2) gives "0é".
  const std::size_t n = comprimento(valor);
  if (n >= largura) return std::string(valor);
  return std::string(largura - n, '0') + std::string(valor);
}

}  // namespace texto
