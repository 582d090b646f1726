// Configuration store: config.json in the data folder, every key with a default, atomic writes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// The configuration object: the keys of DEFAULTS in file order, values with their JSON types.
using Config = nlohmann::ordered_json;

namespace config {

inline constexpr const char* APP_NAME = "TolvaneEtiqueta";
inline constexpr int CONFIG_SCHEMA = 6;

// The 38 keys with their defaults, in the order they are written.
const Config& DEFAULTS();

// Data folder: $APPDATA/TolvaneEtiqueta, else ~/.config/TolvaneEtiqueta; created when missing.
std::filesystem::path base_dir();

// Installation folder: $ETIQUETA_PASTA_INSTALACAO when set; else the folder of the running executable when it holds
// ui/, else the source tree (a run from a build folder).
std::filesystem::path pasta_instalacao();

// Every key of DEFAULTS, from config.json where present; never fails. A missing file gives the defaults. A file
// that cannot be used (not JSON, not an object, nested too deep, larger than MAX_CONFIG) is renamed aside as
// config-danificado-<YYYYMMDD-HHMMSS>.json with an ERROR record, and the defaults are used: the next save never
// overwrites it unnoticed. The ERP password comes back in plain text.
Config load();

inline constexpr std::size_t MAX_CONFIG = 1 << 20;  // bytes of config.json

// Writes config.json (missing keys take their defaults, unknown keys are dropped, password protected) atomically
// and returns the object as stored, with the plain password. Throws std::runtime_error on a write failure.
Config save(const Config& cfg);

// Loads, changes and saves under one process-wide lock, so that two writers never undo each other: `mudar` gets
// the stored configuration (plain password) and edits only the keys it means to change. Returns the object as
// stored. Nothing is saved when `mudar` throws; a write failure throws as save does.
Config alterar(const std::function<void(Config&)>& mudar);

// Start-up: an ERP password written in plain text into config.json (by the installer or by hand) is stored
// protected at once. True when the file was rewritten.
bool proteger_senha_guardada();

// Text of install-id.txt in the installation folder, trimmed, at most 64 characters; "" when missing.
std::string _id_instalacao();

// Deployment credentials: fixed per installation, outside config.json, never logged nor sent to the interface.
// Read from "credenciais-implantacao.json" ({"usuario": ..., "senha": ...}) in the installation folder, or from the
// file named by $ETIQUETA_CREDENCIAIS; both fields empty when there is none.
struct CredenciaisImplantacao {
  std::string usuario;
  std::string senha;
};
CredenciaisImplantacao credenciais_implantacao();

// Typed reads that tolerate a value of the wrong type in the file (each consumer converts what it reads).
std::string texto(const Config& cfg, const char* chave);
bool booleano(const Config& cfg, const char* chave, bool padrao);
double numero(const Config& cfg, const char* chave, double padrao);

}  // namespace config
