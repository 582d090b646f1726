// Journal of printed box labels in the local store: one row per label the spooler accepted, kept for a year.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cache {

// Rows older than this many days are removed when new ones are written.
inline constexpr int DIARIO_DIAS = 365;
// Most rows a search answers.
inline constexpr int DIARIO_LIMITE = 500;

// One printed label as the journal keeps it.
struct EtiquetaImpressa {
  std::string serial;
  std::string lote17;
  std::string lote_legivel;
  std::string cod;
  std::string descricao;
  std::string dtfab;  // YYYYMMDD
  std::string unid;
  std::string estufa;
  std::string operador_cod;
  std::string operador_nome;
  std::string impressora;
  int job = 0;          // the spooler's job number, 0 when it gave none
  std::string estacao;  // the station code carried by the serial
  bool reimpressao = false;
  std::string dados;  // the label record as JSON text, enough to print the same label again
};

// Writes the rows in one transaction, stamped `agora` (local YYYY-MM-DDTHH:MM:SS; now when empty), and removes the
// rows older than DIARIO_DIAS days before `agora`. Throws ErroCache; nothing is written then.
void registrar_impressas(const std::vector<EtiquetaImpressa>& etiquetas, const std::string& agora = "");

// Rows whose serial equals or begins with `termo`, or whose lot (17 digits or the readable form) equals it; with an
// empty `termo`, the rows of the last `dias` days. Newest first, at most `limite`. Each row: id, impresso_em, serial,
// lote17, lote_legivel, cod, descricao, dtfab, unid, estufa, operador_cod, operador_nome, impressora, job, estacao,
// reimpressao (bool). The term is trimmed and upper-cased.
nlohmann::ordered_json buscar_impressas(const std::string& termo, int dias = 7, int limite = DIARIO_LIMITE);

// The first print of `serial` (a reprint when no first print is kept) with its label record `dados` parsed, or
// nothing.
std::optional<nlohmann::ordered_json> get_impressa(const std::string& serial);

// The station codes the journal's labels carry (at most 20, in order): what this station printed with before.
std::vector<std::string> estacoes_no_diario();

}  // namespace cache
