// Updater: checks the portal's signed manifest, downloads and verifies the installer, starts it silently,
// confirms the new version once its interface loads, and rolls back a version that never does.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/config.hpp"

namespace atualizador {

using Json = nlohmann::ordered_json;

inline constexpr std::chrono::seconds TIMEOUT_MANIFESTO{5};
inline constexpr std::chrono::seconds TIMEOUT_CONEXAO{5};     // installer download: connecting
inline constexpr std::chrono::seconds TIMEOUT_SEM_DADOS{30};  // installer download: longest wait between data
inline constexpr int MAX_TENTATIVAS = 3;     // starts without confirmation after which a version is rolled back
inline constexpr int LIMITE_FALHAS = 2;      // installations that did not take after which a version is refused
inline constexpr std::size_t BLOCO = 65536;  // read size when hashing and downloading
// Arguments of every installer, in this order.
const std::vector<std::string>& ARGS_SETUP();
// Portal base used when `url_atualizacoes` is empty (a deployment value).
const char* URL_PADRAO();

// Starts a program with arguments, detached (its own session, no inherited handles, not waited for); for a copy
// installed for all users, through the system's elevation prompt, said so in the log. Throws std::runtime_error
// with the reason when it cannot be started.
using Disparador = std::function<void(const std::filesystem::path& programa, const std::vector<std::string>& args)>;
void disparar(const std::filesystem::path& programa, const std::vector<std::string>& args);

// Update folder: "atualizacao" in the data folder, created when missing.
std::filesystem::path pasta();

// Manifest URL: base (trimmed `url_atualizacoes`, else URL_PADRAO, without trailing "/") + "/" + "piloto/" when
// `canal` is exactly "piloto" + PACOTE + "/versao.json".
std::string url_manifesto(const Config& cfg);

// The valid ready update {versao, setup, sha256, novidades}: only while its installer exists with that SHA-256.
std::optional<Json> pronta();

// Options of a check; the application uses the defaults (built-in key, standard time-outs).
// Largest installer taken when `max_instalador_mb` is not a positive number; a real installer is a few tens of MB.
inline constexpr std::uint64_t MAX_INSTALADOR_MB_PADRAO = 300;

struct OpcoesVerificacao {
  std::optional<std::string> chave_hex;  // replaces the built-in public key
  std::chrono::seconds sem_dados = TIMEOUT_SEM_DADOS;
};

// The installer size ceiling of this configuration, in bytes (`max_instalador_mb`, MAX_INSTALADOR_MB_PADRAO when
// absent or not a positive number). A manifest declaring more is refused before the download; the download stops
// as soon as it passes the declared size.
std::uint64_t teto_instalador(const Config& cfg);
// Checks the portal and, for a new version, downloads and verifies its installer. Returns the valid ready update,
// or nothing; never fails (failures are logged as WARNING and leave every state file as it was).
std::optional<Json> verificar(const Config& cfg, const OpcoesVerificacao& opcoes = {});

// Starts the installer of the valid ready update; true when started (the caller then ends the process).
bool aplicar(const Disparador& disparador = disparar);

// Run when the interface asks for its start context: the running version, freshly installed, is confirmed and
// every other installer is deleted. Never fails.
void confirmar();

// First updater step of every start: counts a start of a freshly installed version and, at the third start without
// confirmation, refuses it and starts the previous installer (true). Never fails.
bool volta(const Disparador& disparador = disparar);

// Counts an installation of `versao` that did not take; at LIMITE_FALHAS the version is refused on this machine.
void _contar_falha(const std::string& versao);

// Versions refused on this machine (lines of recusada.txt, trimmed, empty ones ignored).
std::vector<std::string> recusadas();

}  // namespace atualizador
