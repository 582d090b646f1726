// Internals shared by the updater's files: state-file names, atomic JSON files, digests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "atualizacao/atualizador.hpp"

namespace atualizador {

inline constexpr const char* PASTA = "atualizacao";
inline constexpr const char* PRONTA = "pronta.json";
inline constexpr const char* APLICANDO = "aplicando.json";
inline constexpr const char* ATUAL = "atual.json";
inline constexpr const char* RECUSADA = "recusada.txt";
inline constexpr const char* FALHAS = "falhas.json";
inline constexpr const char* PARCIAL = ".parcial";

// A JSON object file; nothing when missing, unreadable, not JSON or not an object.
std::optional<Json> ler_json(const std::filesystem::path& arquivo);
// Replaces `arquivo` whole with UTF-8 JSON, durably; the old file survives a failed write.
void gravar_json(const std::filesystem::path& arquivo, const Json& valor);
// Appends one line to recusada.txt.
void recusar(const std::string& versao);
// Deletes pronta.json and the installer it names; errors ignored.
void cancelar_pronta();
// Lower-case hex SHA-256 of a file, read in BLOCO-sized pieces; throws when it cannot be read.
std::string sha256_arquivo(const std::filesystem::path& arquivo);
// Text of a member, or `padrao` when missing or not text.
std::string texto_de(const Json& obj, const char* chave, const std::string& padrao = "");

}  // namespace atualizador
