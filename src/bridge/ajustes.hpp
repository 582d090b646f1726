// Settings screen internals: the reports password hash and the configuration backup made on reinstallation.
#pragma once

#include <filesystem>
#include <string>

// A wrong reports password costs this long before the answer, to slow down guessing at the station.
inline constexpr double ESPERA_SENHA_ERRADA_S = 0.6;
inline constexpr std::size_t MIN_SENHA_RELATORIOS = 4;  // characters

// "sha256$<salt>$<hex of SHA-256(salt + senha)>"; a fresh salt (16 hex digits from 8 random bytes) when `salt`
// is empty.
std::string _senha_hash(const std::string& senha, const std::string& salt = "");

// True when `senha` hashed with the stored salt gives the stored text exactly (compared in constant time).
// An empty password or a stored text that is not three "$"-separated parts never matches.
bool _senha_confere(const std::string& senha, const std::string& guardado);

// Copies config.json, with its file times, to backup/config-<YYYYMMDD-HHMMSS>-<mark>.json, the mark being the
// first 12 letters and digits of `marca` ("x" when none). Returns the copy's path; empty when there is no
// config.json. Throws on a copy failure (an existing backup is never overwritten).
std::filesystem::path _backup_config(const std::string& marca);
