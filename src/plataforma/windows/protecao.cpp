// Protection at rest on Windows: the per-user data protection (DPAPI, CryptProtectData), stored as "dpapi:" + Base64.
// Only the same Windows account on the same machine (or its roaming profile) can read the value back; no key file.
#include "plataforma/protecao.hpp"

#include <windows.h>
// after windows.h, whose types it uses
#include <dpapi.h>

#include <stdexcept>
#include <string>

#include "base/codificacao.hpp"

namespace protecao {
namespace {

// Binds a protected value to its purpose, so a blob made by another program for the same account does not open here.
constexpr char ENTROPIA[] = "etiqueta/config/v1";

bool comeca_com(const std::string& s, const char* prefixo) { return s.rfind(prefixo, 0) == 0; }

DATA_BLOB blob(const std::string& s) {
  return DATA_BLOB{static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

}  // namespace

bool protegido(const std::string& valor) {
  return comeca_com(valor, PREFIXO_AESGCM) || comeca_com(valor, PREFIXO_DPAPI);
}

std::string proteger(const std::string& texto, const std::filesystem::path&) {
  DATA_BLOB entrada = blob(texto);
  const std::string entropia_txt(ENTROPIA, sizeof ENTROPIA - 1);
  DATA_BLOB entropia = blob(entropia_txt);
  DATA_BLOB saida{};
  if (!CryptProtectData(&entrada, L"etiqueta", &entropia, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &saida)) {
    throw std::runtime_error("Falha ao proteger o valor (erro " + std::to_string(GetLastError()) + ").");
  }
  std::string r = PREFIXO_DPAPI;
  r += codificacao::base64(std::string_view(reinterpret_cast<const char*>(saida.pbData), saida.cbData));
  LocalFree(saida.pbData);
  return r;
}

std::optional<std::string> desproteger(const std::string& guardado, const std::filesystem::path&, std::string* motivo) {
  const auto falha = [motivo](const std::string& porque) -> std::optional<std::string> {
    if (motivo) *motivo = porque;
    return std::nullopt;
  };
  // "aesgcm:" values come from the Linux key file, which this system never has.
  if (!comeca_com(guardado, PREFIXO_DPAPI)) return falha("protecao de outro sistema");
  const auto bytes =
      codificacao::de_base64(std::string_view(guardado).substr(std::char_traits<char>::length(PREFIXO_DPAPI)));
  if (!bytes || bytes->empty()) return falha("valor protegido danificado");
  DATA_BLOB entrada = blob(*bytes);
  const std::string entropia_txt(ENTROPIA, sizeof ENTROPIA - 1);
  DATA_BLOB entropia = blob(entropia_txt);
  DATA_BLOB saida{};
  // The code tells a value of another Windows account or machine (ERROR_INVALID_DATA, 13) from a damaged profile or
  // key store (others).
  if (!CryptUnprotectData(&entrada, nullptr, &entropia, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &saida)) {
    return falha("CryptUnprotectData falhou com o erro " + std::to_string(GetLastError()));
  }
  std::string r(reinterpret_cast<const char*>(saida.pbData), saida.cbData);
  SecureZeroMemory(saida.pbData, saida.cbData);
  LocalFree(saida.pbData);
  return r;
}

}  // namespace protecao
