// The resend policy both ERP queues share (stock entries and production records): which records a pass takes, what
// each outcome of a post does to the record, when a record is set aside as stuck, and whether the pass goes on.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace filas {

// Attempt number from which a business rejection makes a record stuck.
inline constexpr int LIMITE_TRAVA_NEG = 3;
// Attempt number from which an HTTP failure makes a record stuck.
inline constexpr int LIMITE_TRAVA_HTTP = 8;
// Records posted by one pass at most, oldest first.
inline constexpr int MAX_POR_PASSADA = 100;

// How a post failed, as the ERP client reports it.
enum class Falha {
  negocio,     // the ERP answered and refused the record on business grounds
  http,        // the ERP answered this post with a non-2xx status
  conexao,     // the ERP cannot be reached or used at all (network, login, not JSON, no address)
  inesperada,  // anything else (a local failure while posting)
};

// The record after a failed post, and whether the pass goes on with the next record.
struct Decisao {
  bool travar = false;       // stuck (set aside until the operator resends it) rather than erro (tried again)
  bool interromper = false;  // the ERP is out of reach: the rest of the selection waits for the next pass
};

// The rule itself. `tentativa` is the number of this attempt (stored attempts + 1); one counter serves every kind
// of failure, so failures of any kind bring a record nearer to both limits.
Decisao decidir(Falha falha, std::int64_t tentativa);

// The kind of a failure thrown while posting.
Falha classificar(const std::exception& e);

// One record of a pass: its key and the attempts stored so far.
struct Item {
  std::string ref;
  std::int64_t tentativas = 0;
};

// What a pass does with its queue. Every function gets the record's position in the selection.
struct Operacoes {
  std::function<std::string(std::size_t)> enviar;  // posts it; answers the ERP document ("" when none); throws
  std::function<void(std::size_t, const std::string& doc)> enviado;
  std::function<void(std::size_t, const std::string& erro)> erro;
  std::function<void(std::size_t, const std::string& erro)> travado;
};

struct Contagem {
  int enviados = 0, falhas = 0, travados = 0;
  bool respondeu = false;    // the ERP answered at least one post (accepted or refused)
  bool sem_conexao = false;  // the pass stopped because the ERP could not be reached
};

// Posts the selection in order under the rule above, marking each record through `ops` and logging each outcome.
// Send failures never leave the pass; a failure of the marking itself does.
Contagem passada(const std::vector<Item>& itens, const Operacoes& ops);

}  // namespace filas
