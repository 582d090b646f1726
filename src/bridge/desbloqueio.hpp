// Supervisor unlock: once the reports password is confirmed, a short-lived random token that the operations behind
// that password (reports, settings changes) require while a password is set.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "bridge/api.hpp"

namespace desbloqueio {

// An unlock lasts this long after its last use.
inline constexpr std::chrono::seconds VALIDADE{300};
// Unlocks alive at once (one per confirmation); a further one retires the oldest.
inline constexpr std::size_t MAX_ATIVOS = 8;
// Argument key that carries the token, and the field named when it is missing.
inline constexpr const char* CAMPO = "desbloqueio";
inline constexpr const char* MSG_BLOQUEADO = "Digite a senha do supervisor para continuar.";

// A fresh token (64 hexadecimal digits) valid for VALIDADE.
std::string emitir();
// True when `token` is alive; its life starts again from now.
bool usar(const std::string& token);
// Every token stops working (the password was set, changed or removed).
void revogar_todos();

// Throws ErroValidacao(MSG_BLOQUEADO, CAMPO) when `cfg` has a reports password and `arg` carries no live token.
void exigir(const Config& cfg, const Json& arg);

// Clock of the tokens, injectable for tests.
using Relogio = std::function<std::chrono::steady_clock::time_point()>;
void set_relogio(Relogio relogio);

}  // namespace desbloqueio
