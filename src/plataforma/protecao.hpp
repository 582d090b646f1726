// Protection at rest of a secret kept in a settings file (the ERP password): per-user, never plain on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace protecao {

// Prefix of values protected with this machine's AES-256-GCM key file.
inline constexpr const char* PREFIXO_AESGCM = "aesgcm:";
// Prefix of values protected with the Windows per-user data protection (readable only on that Windows account).
inline constexpr const char* PREFIXO_DPAPI = "dpapi:";
// Key file in the data folder: 32 random bytes, readable and writable by its owner only.
inline constexpr const char* ARQUIVO_CHAVE = "chave-protecao.bin";

// True when `valor` carries one of the known protection prefixes (otherwise it is a plain value of an older version).
bool protegido(const std::string& valor);

// Protects `texto` for storage: "aesgcm:" + Base64(nonce 12 | ciphertext | tag 16). Creates the key file in
// `pasta_dados` on first use. Throws std::runtime_error when the key cannot be made or read.
std::string proteger(const std::string& texto, const std::filesystem::path& pasta_dados);

// Reverses proteger. Nothing when the value cannot be unprotected: no key file, another machine's key, damaged
// text, or a "dpapi:" value on a system without the Windows data protection; then `motivo`, when given, receives
// why (on Windows with the system's error code), never anything of the secret.
std::optional<std::string> desproteger(const std::string& guardado, const std::filesystem::path& pasta_dados,
                                       std::string* motivo = nullptr);

}  // namespace protecao
