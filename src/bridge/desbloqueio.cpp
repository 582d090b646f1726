// Supervisor unlock tokens: random, compared in constant time, kept in memory only, renewed on use.
#include "bridge/desbloqueio.hpp"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/erros.hpp"
#include "base/texto.hpp"
#include "plataforma/aleatorio.hpp"
#include "plataforma/cripto.hpp"

namespace desbloqueio {
namespace {

using Instante = std::chrono::steady_clock::time_point;

// One live token and the instant it stops working; usar moves `validade` forward on each accepted
// use, so a token expires VALIDADE after its last use rather than after its issue.
struct Ativo {
  std::string token;
  Instante validade;
};

// `trava` guards both `ativos` and `relogio`; every public function here takes it, so issue, use,
// revocation and a clock swap may come from different threads.
std::mutex trava;
// Order is the order of issue, because emitir appends and usar renews `validade` without moving
// the entry: with MAX_ATIVOS alive, a new one drops the first one issued even if it was used a
// moment ago.
std::vector<Ativo> ativos;  // oldest first
Relogio relogio = [] { return std::chrono::steady_clock::now(); };

// 32 random bytes, each written as two lowercase hexadecimal digits, high half first: byte 0xA7
// gives "a7", 64 characters in all.
std::string token_aleatorio() {
  std::uint8_t bytes[32];
  plataforma::bytes_aleatorios(bytes);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s.push_back(HEX[b >> 4]);
    s.push_back(HEX[b & 0x0F]);
  }
  return s;
}

}  // namespace

// The token is made before the lock is taken, so the lock covers only the list; expired entries
// are purged first, so the MAX_ATIVOS check counts only live ones.
std::string emitir() {
  std::string token = token_aleatorio();
  std::lock_guard<std::mutex> g(trava);
  const Instante agora = relogio();
  std::erase_if(ativos, [&](const Ativo& a) { return a.validade <= agora; });
  if (ativos.size() >= MAX_ATIVOS) ativos.erase(ativos.begin());
  ativos.push_back({token, agora + VALIDADE});
  return token;
}

// A token past its `validade` (even by exactly zero, given `<=`) is erased before the scan and so
// answers false; a match renews it, e.g. used 290 s after issue it then lives until 590 s.
bool usar(const std::string& token) {
  std::lock_guard<std::mutex> g(trava);
  const Instante agora = relogio();
  std::erase_if(ativos, [&](const Ativo& a) { return a.validade <= agora; });
  for (auto& a : ativos) {
    if (plataforma::iguais_em_tempo_constante(token, a.token)) {
      a.validade = agora + VALIDADE;
      return true;
    }
  }
  return false;
}

void revogar_todos() {
  std::lock_guard<std::mutex> g(trava);
  ativos.clear();
}

// Without a stored hash every caller passes, token or not. With one, a non-object `arg`, a missing
// or non-string CAMPO, or a dead token throws; an accepted token is also renewed by usar.
void exigir(const Config& cfg, const Json& arg) {
  if (texto::aparar(config::texto(cfg, "senha_relatorios_hash")).empty()) return;  // no password: open
  const auto it = arg.is_object() ? arg.find(CAMPO) : arg.end();
  if (arg.is_object() && it != arg.end() && it->is_string() && usar(it->get<std::string>())) return;
  throw ErroValidacao(MSG_BLOQUEADO, CAMPO);
}

// An empty function restores steady_clock; tokens already issued keep their `validade` instants
// and are then compared against the new clock.
void set_relogio(Relogio novo) {
  std::lock_guard<std::mutex> g(trava);
  relogio = novo ? std::move(novo) : Relogio([] { return std::chrono::steady_clock::now(); });
}

}  // namespace desbloqueio
