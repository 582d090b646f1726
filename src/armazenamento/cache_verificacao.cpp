// Store check at start: the clean-stop record read and removed, SQLite's integrity check, the damaged or lost store
// moved aside into cache-danificado-<data>/, and one message for the operator and the log.
#include "armazenamento/cache_verificacao.hpp"

#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "armazenamento/cache_interno.hpp"
#include "base/diagnostics.hpp"
#include "base/formatos.hpp"
#include "plataforma/arquivos.hpp"

namespace cache {
namespace {

namespace fs = std::filesystem;
using interno::Conexao;
using interno::Modo;

constexpr const char* ARQUIVO_PARADA = "cache.parada";
constexpr const char* SUFIXOS[] = {"", "-wal", "-shm"};

std::mutex trava_aviso;
std::string aviso_atual;

// Rows that only this station holds: the two queues (sent rows included: they are its receipts) and the journal.
struct Linhas {
  long long estoque = 0, apontamentos = 0, etiquetas = 0;
};

long long contar(Conexao& c, const char* tabela) {
  auto q = c.preparar(fmt::format("SELECT count(*) AS n FROM {}", tabela));  // fixed table names
  return q.passo() ? q.inteiro("n") : 0;
}

Linhas linhas_de(Conexao& c) {
  return {contar(c, "mov_pendentes"), contar(c, "apont_pendentes"), contar(c, "etiquetas_impressas")};
}

bool tem_tabela(Conexao& c, const char* tabela) {
  auto q = c.preparar("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  q.params(tabela);
  return q.passo();
}

// What the last clean stop recorded, read once and removed: a later start without it knows the stop was not clean.
std::optional<nlohmann::json> ler_parada(const fs::path& pasta) {
  const fs::path arquivo = pasta / ARQUIVO_PARADA;
  std::error_code ec;
  if (!fs::exists(arquivo, ec)) return std::nullopt;
  std::string texto;
  if (std::FILE* f = plataforma::abrir_c(arquivo, "rb")) {
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0 && texto.size() < 4096;) texto.append(buf, n);
    std::fclose(f);
  }
  fs::remove(arquivo, ec);
  auto j = nlohmann::json::parse(texto, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

long long numero(const nlohmann::json& j, const char* chave) {
  const auto it = j.find(chave);
  return it != j.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

// SQLite's own check, on a connection that writes nothing (`c` is opened here and, when the store is whole, left
// open for the counts that follow). The reason of a failure, or nothing when whole.
std::optional<std::string> defeito(const fs::path& db, std::optional<Conexao>& c) {
  try {
    c.emplace(db, Modo::leitura);
    auto q = c->preparar("PRAGMA integrity_check(5)");
    std::string r;
    while (q.passo()) r += (r.empty() ? "" : "; ") + q.texto("integrity_check");
    if (r != "ok") {
      c.reset();
      return r.empty() ? std::string("verificacao sem resposta") : r;
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    c.reset();
    return std::string(e.what());
  }
}

// Moves cache.db and its companions into a new dated folder; returns the folder.
fs::path mover_para_o_lado(const fs::path& pasta) {
  fs::path destino = pasta / ("cache-danificado-" + formatos::agora_local("%Y%m%d_%H%M%S"));
  for (int i = 2; fs::exists(destino); ++i)
    destino = pasta / fmt::format("cache-danificado-{}_{}", formatos::agora_local("%Y%m%d_%H%M%S"), i);
  fs::create_directories(destino);
  for (const char* sufixo : SUFIXOS) {
    const fs::path origem = pasta / (std::string(interno::ARQUIVO_DB) + sufixo);
    std::error_code ec;
    if (fs::exists(origem, ec)) fs::rename(origem, destino / origem.filename());
  }
  return destino;
}

std::string fila_perdida(const std::optional<nlohmann::json>& parada) {
  if (!parada) return "o que estava na fila de envio desta estacao";
  return fmt::format("{} lancamentos de estoque, {} apontamentos e {} etiquetas do diario desta estacao",
                     numero(*parada, "estoque"), numero(*parada, "apontamentos"), numero(*parada, "etiquetas"));
}

void avisar(Partida& p, std::string texto) {
  LOG->error("Banco local: {}", texto);
  p.aviso = std::move(texto);
  std::lock_guard<std::mutex> g(trava_aviso);
  aviso_atual = p.aviso;
}

}  // namespace

Partida verificar_na_partida() {
  Partida p;
  try {
    const fs::path pasta = config::base_dir();
    const fs::path db = interno::caminho_db();
    const auto parada = ler_parada(pasta);
    std::error_code ec;
    const bool existe = fs::exists(db, ec);
    const auto tamanho = existe ? fs::file_size(db, ec) : 0;
    const bool restos = fs::exists(pasta / (std::string(interno::ARQUIVO_DB) + "-wal"), ec);

    if (!existe || tamanho == 0) {
      // A fresh station has neither the file nor a record of a stop; anything else lost a store.
      if (!parada && !restos) return p;
      const bool esvaziado = existe;
      p.guardado_em = mover_para_o_lado(pasta);
      avisar(p, fmt::format("O banco local cache.db {}. Um banco novo foi criado: sincronize o catalogo e confira "
                            "no ERP {}, que se perderam. O que sobrou foi guardado em {}.",
                            esvaziado ? "estava vazio" : "nao foi encontrado", fila_perdida(parada),
                            p.guardado_em.string()));
      return p;
    }
    std::optional<Conexao> c;
    if (const auto motivo = defeito(db, c)) {
      p.guardado_em = mover_para_o_lado(pasta);
      LOG->error("Banco local: verificacao do SQLite falhou: {}", *motivo);
      avisar(p, fmt::format("O banco local cache.db estava danificado e foi guardado em {}. Um banco novo foi "
                            "criado: sincronize o catalogo e confira no ERP {}, que ficaram no banco guardado.",
                            p.guardado_em.string(), fila_perdida(parada)));
      return p;
    }
    if (!parada) {
      LOG->warn("Banco local: a parada anterior nao foi registrada como limpa (fechamento forcado ou queda).");
      return p;
    }
    Linhas agora;
    if (tem_tabela(*c, "mov_pendentes") && tem_tabela(*c, "apont_pendentes") && tem_tabela(*c, "etiquetas_impressas"))
      agora = linhas_de(*c);
    c.reset();
    const Linhas antes{numero(*parada, "estoque"), numero(*parada, "apontamentos"), numero(*parada, "etiquetas")};
    if (agora.estoque < antes.estoque || agora.apontamentos < antes.apontamentos || agora.etiquetas < antes.etiquetas) {
      avisar(p, fmt::format("O banco local perdeu registros desde a ultima parada: havia {} lancamentos de estoque, "
                            "{} apontamentos e {} etiquetas do diario; agora ha {}, {} e {}. Confira no ERP o que "
                            "faltar.",
                            antes.estoque, antes.apontamentos, antes.etiquetas, agora.estoque, agora.apontamentos,
                            agora.etiquetas));
    }
  } catch (const std::exception& e) {
    avisar(p, fmt::format("O banco local nao pode ser verificado nem guardado a parte ({}). Feche o programa e "
                          "chame o suporte.",
                          e.what()));
  }
  return p;
}

std::string aviso_de_partida() {
  std::lock_guard<std::mutex> g(trava_aviso);
  return aviso_atual;
}

void registrar_parada_limpa() {
  try {
    const fs::path db = interno::caminho_db();
    std::error_code ec;
    if (!fs::exists(db, ec)) return;
    Linhas l;
    {
      Conexao c(db, Modo::sem_transacao);
      // Everything committed goes into cache.db itself: a lost or damaged -wal then loses nothing.
      c.executar("PRAGMA wal_checkpoint(TRUNCATE)");
      l = linhas_de(c);
    }
    const nlohmann::json registro{{"tamanho", fs::file_size(db)},
                                  {"estoque", l.estoque},
                                  {"apontamentos", l.apontamentos},
                                  {"etiquetas", l.etiquetas},
                                  {"em", interno::agora_local()}};
    plataforma::gravar_atomico(config::base_dir() / ARQUIVO_PARADA, registro.dump());
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("Banco local: parada limpa nao registrada", e);
  }
}

}  // namespace cache
