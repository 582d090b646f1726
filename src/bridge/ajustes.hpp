// Settings screen internals: the reports password hash and the configuration backup made on reinstallation.
#pragma once

#include <filesystem>
#include <string>

// A wrong reports password costs this long before the answer, to slow down guessing at the station.
inline constexpr double ESPERA_SENHA_ERRADA_S = 0.6;
inline constexpr std::size_t MIN_SENHA_RELATORIOS = 4;  // characters

// Label sizes the box label's layout draws whole: its text column needs about 40 mm of height, and beside the QR
// code (as tall as the label) about 50 mm of width; above the maxima no label printer prints.
inline constexpr double LARGURA_MIN_MM = 90.0;
inline constexpr double LARGURA_MAX_MM = 200.0;
inline constexpr double ALTURA_MIN_MM = 40.0;
inline constexpr double ALTURA_MAX_MM = 100.0;
inline constexpr double LARGURA_ALEM_DA_ALTURA_MM = 50.0;  // the text column beside the square QR code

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
