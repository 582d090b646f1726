// Signed update manifest: `abrir` checks in a fixed order (signature before content), `fechar` signs on the
// publishing side.
#include "atualizacao/manifesto.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/json_profundidade.hpp"
#include "base/codificacao.hpp"
#include "base/texto.hpp"
#include "implantacao.hpp"

namespace manifesto {
namespace {

constexpr std::string_view BOM_UTF8 = "\xEF\xBB\xBF";
constexpr std::size_t TAMANHO_SHA256_HEX = 64;

bool em_branco(std::string_view s) { return texto::aparar(s).empty(); }

Json ler_json(std::string_view texto) {
  if (texto.substr(0, BOM_UTF8.size()) == BOM_UTF8) {
    throw std::invalid_argument("comeca com a marca de ordem de bytes (BOM) do UTF-8");
  }
  // Before the parser: a deep enough nesting ends the process while the tree is built or destroyed.
  if (json_profundidade::excede(texto)) {
    throw std::invalid_argument(
        fmt::format("listas ou objetos aninhados em mais de {} niveis", json_profundidade::MAX_ANINHAMENTO));
  }
  // The parser's own text on failure (position and reason); it also refuses bytes that are not UTF-8.
  return Json::parse(texto.begin(), texto.end(), nullptr, true, false);
}

Json envelope_campo(const Json& envelope, const char* nome) {
  if (!envelope.contains(nome)) throw std::invalid_argument(fmt::format("falta o campo '{}'", nome));
  return envelope.at(nome);
}

bool sha256_valido(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.size() == TAMANHO_SHA256_HEX && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Digits and dots only, as "2.4.0": nothing trimmed, so "2.4.0 " or a version holding a line break is a different
// text from any installed version and would be taken for a new one.
bool versao_simples(const std::string& v) {
  bool digito = false;
  for (const char c : v) {
    if (c >= '0' && c <= '9') {
      digito = true;
    } else if (c == '.' && digito) {
      digito = false;
    } else {
      return false;
    }
  }
  return digito && v.size() <= 32;
}

bool tamanho_valido(const Json& v) {
  // A true integer above zero: booleans and fractions are other JSON types; integers beyond 64 bits parse as
  // fractions and are refused with them.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() > 0;
  if (v.is_number_integer()) return v.get<std::int64_t>() > 0;
  return false;
}

// The name as Windows would meet it on disk: either separator, letters of any case.
std::string nome_no_disco(const std::string& nome) {
  std::string s = texto::maiusculas(nome);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

void conferir_arquivo(const Json& item, std::set<std::string>& vistos) {
  if (!item.is_object()) throw ManifestoInvalido("item de arquivos nao e' objeto");
  const Json nome = item.contains("nome") ? item["nome"] : Json();
  if (!nome_seguro(nome)) throw ManifestoInvalido("nome perigoso: " + citar(nome));
  // Two entries that would land on one file: which content wins is unknown.
  if (!vistos.insert(nome_no_disco(nome.get<std::string>())).second) {
    throw ManifestoInvalido("nome perigoso: " + citar(nome));
  }
  const Json sha = item.contains("sha256") ? item["sha256"] : Json();
  const Json tamanho = item.contains("tamanho") ? item["tamanho"] : Json();
  if (!sha256_valido(sha) || !tamanho_valido(tamanho)) {
    throw ManifestoInvalido("arquivo sem sha256/tamanho: " + citar(nome));
  }
}

}  // namespace

Json abrir(std::string_view bytes, std::optional<std::string_view> chave_hex) {
  // 1. Envelope, signature and key: any defect here is a format failure.
  Json conteudo;
  std::string assinatura, chave;
  try {
    if (bytes.size() > MAX_MANIFESTO) {
      throw std::length_error(fmt::format("manifesto com {} bytes, limite {}", bytes.size(), MAX_MANIFESTO));
    }
    const Json envelope = ler_json(bytes);
    if (!envelope.is_object()) throw std::invalid_argument("o envelope nao e' objeto JSON");
    conteudo = envelope_campo(envelope, "conteudo");
    const Json sig = envelope_campo(envelope, "assinatura");
    if (!sig.is_string()) throw std::invalid_argument("a assinatura nao e' texto Base64");
    const auto assinatura_lida = codificacao::de_base64(sig.get_ref<const std::string&>());
    if (!assinatura_lida) throw std::invalid_argument("a assinatura nao e' Base64 padrao com preenchimento");
    assinatura = *assinatura_lida;
    const auto chave_lida = codificacao::de_hex(chave_hex.value_or(implantacao::CHAVE_PUBLICA_HEX));
    if (!chave_lida) throw std::invalid_argument("a chave publica nao e' hexadecimal");
    chave = *chave_lida;
  } catch (const std::exception& e) {
    throw ManifestoInvalido(fmt::format("formato: {}", e.what()));
  }
  // 2-3. The signature covers the content text exactly as received; nothing in it is read before this.
  if (!conteudo.is_string()) throw ManifestoInvalido("conteudo nao e' texto");
  const auto& texto = conteudo.get_ref<const std::string&>();
  auto como_bytes = [](const std::string& s) {
    return ed25519::Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  if (!ed25519::verificar(como_bytes(chave), como_bytes(texto), como_bytes(assinatura))) {
    throw ManifestoInvalido("assinatura nao confere");
  }
  // 4-7. The content and every field the updater relies on.
  Json c;
  try {
    c = ler_json(texto);
  } catch (const std::exception& e) {
    throw ManifestoInvalido(fmt::format("conteudo: {}", e.what()));
  }
  if (!c.is_object()) throw ManifestoInvalido("conteudo nao e' objeto JSON");
  const bool tem_versao =
      c.contains("versao") && c["versao"].is_string() && !em_branco(c["versao"].get_ref<const std::string&>());
  const bool tem_arquivos = c.contains("arquivos") && c["arquivos"].is_array() && !c["arquivos"].empty();
  if (!tem_versao || !tem_arquivos) throw ManifestoInvalido("sem versao ou sem arquivos");
  if (!versao_simples(c["versao"].get_ref<const std::string&>()))
    throw ManifestoInvalido("versao invalida: " + citar(c["versao"]));
  std::set<std::string> vistos;
  for (const auto& item : c["arquivos"]) conferir_arquivo(item, vistos);
  return c;
}

bool nome_seguro(const Json& nome) {
  if (!nome.is_string()) return false;
  const auto& s = nome.get_ref<const std::string&>();
  if (em_branco(s)) return false;
  if (s.find("..") != std::string::npos || s.find(':') != std::string::npos) return false;
  if (s.front() == '/' || s.front() == '\\') return false;
  // No control characters (NUL, line breaks): a name is also a file name and a line in the log.
  if (std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return false;
  }
  // Each part of the path: not empty, not ".", and not ending in a dot or a space, which Windows strips (two names
  // would then meet on disk).
  std::size_t ini = 0;
  for (;;) {
    const std::size_t fim = s.find_first_of("/\\", ini);
    const std::string_view parte = std::string_view(s).substr(ini, fim == std::string::npos ? fim : fim - ini);
    if (parte.empty() || parte.back() == '.' || parte.back() == ' ') return false;
    if (fim == std::string::npos) return true;
    ini = fim + 1;
  }
}

std::string fechar(const Json& conteudo, ed25519::Bytes semente) {
  // nlohmann::json (not ordered) keeps object keys sorted at every level; dump() writes no blanks.
  const std::string texto = nlohmann::json(conteudo).dump();
  const auto sig = ed25519::assinar(
      semente, ed25519::Bytes(reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()));
  return "{\"conteudo\": " + Json(texto).dump() + ", \"assinatura\": " + Json(codificacao::base64(sig)).dump() + "}";
}

std::string citar(const Json& valor) {
  if (valor.is_null()) return "None";
  if (valor.is_boolean()) return valor.get<bool>() ? "True" : "False";
  if (!valor.is_string()) return valor.dump();
  const auto& s = valor.get_ref<const std::string&>();
  // Single quotes unless the text has one and no double quote, as Python's repr chooses.
  const char aspa = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
  std::string r(1, aspa);
  for (unsigned char ch : s) {
    if (ch == '\\' || ch == static_cast<unsigned char>(aspa)) {
      r += '\\';
      r += static_cast<char>(ch);
    } else if (ch == '\n')
      r += "\\n";
    else if (ch == '\r')
      r += "\\r";
    else if (ch == '\t')
      r += "\\t";
    else if (ch < 0x20 || ch == 0x7f)
      r += fmt::format("\\x{:02x}", ch);
    else
      r += static_cast<char>(ch);
  }
  return r + aspa;
}

}  // namespace manifesto
