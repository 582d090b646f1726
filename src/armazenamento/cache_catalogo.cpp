// Local store, catalogue: whole-table replace from ERP items, row reads, lists for the interface, counts.
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>

#include "armazenamento/cache.hpp"
#include "armazenamento/cache_interno.hpp"
#include "base/config.hpp"
#include "base/diagnostics.hpp"
#include "base/numeros.hpp"
#include "base/texto.hpp"

namespace cache {
namespace {

using interno::Conexao;
using interno::Modo;
using interno::transacao;

// Keeps local copies of the catalogue tables (products, units, greenhouses, warehouses, preparers)
// and answers reads from them. It has two write paths. The replace_* functions check one list and
// rewrite one table through substituir. CatalogoRecebido gathers rows for each table opened with
// iniciar, converting every item through Campos as it arrives so a bad value throws before gravar
// writes anything; gravar then writes the opened tables, varieties and meta entries in one
// transaction. Received counts go to meta keys "<table>_qtd", which counts() reads back. Product
// lists leave out descriptions with MG as a word and codes listed under produtos_ocultos in the
// configuration.
std::string aparar(const std::string& s) { return texto::aparar(s); }

// Reads one ERP item field for table `tabela`, item number `n` (from 1), for the error message.
class Campos {
 public:
  // Holds a reference to item, so the Json must outlive this object; a non-object item throws at
  // once, naming its position and showing its dump.
  Campos(const Json& item, const char* tabela, std::size_t n) : item_(item), tabela_(tabela), n_(n) {
    if (!item.is_object()) {
      throw std::invalid_argument(fmt::format("Item {} de {} nao e um objeto: {}", n, tabela,
                                              item.dump(-1, ' ', false, Json::error_handler_t::replace)));
    }
  }

  // The value as text without surrounding white space; "" when missing or null. A list or an object is not a text.
  std::string texto(const char* campo) const {
    const auto it = item_.find(campo);
    if (it == item_.end() || it->is_null()) return "";
    if (it->is_string()) return aparar(it->get<std::string>());
    // Lists and objects throw; other scalars become their JSON text, so 12 gives "12" and true
    // gives "true".
    if (it->is_structured()) invalido(campo);
    return aparar(it->dump(-1, ' ', false, Json::error_handler_t::replace));
  }

  // The value as a number; missing, null, empty or false give 0. Anything that is not a finite number fails.
  double numero(const char* campo) const {
    const auto it = item_.find(campo);
    if (it == item_.end() || it->is_null()) return 0.0;
    // Booleans count as numbers here, unlike in texto: true gives 1.0 and false gives 0.0.
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_number()) return finito(campo, it->get<double>());
    if (!it->is_string()) invalido(campo);
    const std::string t = aparar(it->get<std::string>());
    if (t.empty()) return 0.0;
    // A non-empty string that numeros::ler_real cannot read throws instead of silently becoming 0.
    const auto v = numeros::ler_real(t);
    if (!v) invalido(campo);
    return *v;
  }

  // The integer part of the number (30.0 and "30.9" give 30).
  std::int64_t inteiro(const char* campo) const {
    const double v = std::trunc(numero(campo));
    // Keeps the value inside the int64 range (about ±9.22e18) with a margin, so the cast below is
    // defined; 1e19 throws.
    if (v < -9.0e18 || v > 9.0e18) invalido(campo);
    return static_cast<std::int64_t>(v);
  }

 private:
  const Json& item_;
  const char* tabela_;
  std::size_t n_;

  [[noreturn]] void invalido(const char* campo) const {
    throw std::invalid_argument(fmt::format("Valor invalido em {}.{} (item {}): {}", tabela_, campo, n_,
                                            item_[campo].dump(-1, ' ', false, Json::error_handler_t::replace)));
  }
  double finito(const char* campo, double v) const {
    if (!std::isfinite(v)) invalido(campo);
    return v;
  }
};

// Items as a list: a non-list is a caller's mistake and fails like a bad value.
void checar_lista(const Json& itens, const char* tabela) {
  // Called before any transaction opens, so a non-list leaves the stored table untouched.
  if (!itens.is_array()) throw std::invalid_argument(fmt::format("Lista de {} invalida", tabela));
}

// The replace pattern shared by every catalogue table: in one transaction, delete all, then insert each item in
// order with insert-or-replace (a later item with the same key wins). Then the received count goes to meta.
template <typename Inserir>
void substituir(const char* tabela, const Json& itens, const char* sql_insert, Inserir&& inserir) {
  // Checked first: with a non-list, no delete runs and meta is not changed.
  checar_lista(itens, tabela);
  transacao([&](Conexao& c) {
    c.executar(fmt::format("DELETE FROM {}", tabela));  // fixed table name
    auto cmd = c.preparar(sql_insert);
    std::size_t n = 0;
    for (const auto& item : itens) {
      // Items are numbered from 1 in received order, so an error message points at the item's
      // position in the list.
      inserir(cmd.reiniciar(), Campos(item, tabela, ++n));
      cmd.executar();
    }
  });
  // Written after and outside the transaction, and it holds the received count. With two items
  // sharing one cod, insert-or-replace stores one row but the meta still says 2.
  set_meta(fmt::format("{}_qtd", tabela), std::to_string(itens.size()));
}

void registrar_atualizacao(const char* tabela, std::size_t n) {
  LOG->info("Cache {} atualizado: {} itens", tabela, n);
}

// Rows of a read-only query, each as an object of its columns.
template <typename... A>
Json linhas(const char* sql, A&&... args) {
  // Runs in read mode; each row becomes a Json object keyed by column name.
  return transacao(
      [&](Conexao& c) {
        auto q = c.preparar(sql);
        q.params(std::forward<A>(args)...);
        Json lista = Json::array();
        while (q.passo()) lista.push_back(q.linha());
        return lista;
      },
      Modo::leitura);
}

std::optional<Json> uma_linha(const char* sql, const std::string& cod) {
  // The code is trimmed before binding, matching stored codes, which Campos::texto also trims.
  // Only the first row is returned.
  Json lista = linhas(sql, aparar(cod));
  if (lista.empty()) return std::nullopt;
  return lista[0];
}

// Ends in a space so an ORDER BY clause can be appended directly.
constexpr const char* COLUNAS_PRODUTO =
    R"(SELECT cod, "desc", um, segum, qtd_conv, dias_val, rastro, qtd_maco, tam_haste, grupo FROM produtos )";

int inteiro_de_meta(const std::string& texto) {
  // Unreadable text falls back to 0 through value_or, and values below 0 or above INT_MAX also
  // give 0, so "-3" and "99999999999" both read as 0.
  const long long v = numeros::ler_inteiro(aparar(texto)).value_or(0);
  return v >= 0 && v <= std::numeric_limits<int>::max() ? static_cast<int>(v) : 0;
}

// Member order matters: linha_produto fills this by aggregate initialisation in this order, not in
// column order.
struct LinhaProduto {
  std::string cod, desc, um, segum, rastro, grupo;
  double qtd_conv = 0, qtd_maco = 0, tam_haste = 0;
  std::int64_t dias_val = 0;
};

// Units, greenhouses, warehouses and preparers: up to four text columns.
struct LinhaSimples {
  std::string cod, desc, coduni, status;
};

// Texts first, then the three reals, then dias_val, following LinhaProduto; rastro is stored
// upper-cased.
LinhaProduto linha_produto(const Campos& f) {
  return {f.texto("cod"),
          f.texto("desc"),
          f.texto("um"),
          f.texto("segum"),
          texto::maiusculas(f.texto("rastro")),
          f.texto("grupo"),
          f.numero("qtd_conv"),
          f.numero("qtd_maco"),
          f.numero("tam_haste"),
          f.inteiro("dias_val")};
}

constexpr std::size_t N_TABELAS = 5;
// Indexed by the Tabela enum value through indice, so this order must match
// CatalogoRecebido::Tabela, with produtos at 0.
constexpr const char* NOMES_TABELAS[N_TABELAS] = {"produtos", "unidades", "estufas", "armazens", "preparadores"};

constexpr const char* INSERIR_PRODUTO =
    R"(INSERT OR REPLACE INTO produtos (cod, "desc", um, segum, qtd_conv, dias_val, rastro, qtd_maco, tam_haste,
       grupo) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10))";
// The simple tables in the order of CatalogoRecebido::Tabela after produtos.
constexpr const char* INSERIR_SIMPLES[N_TABELAS] = {
    nullptr, R"(INSERT OR REPLACE INTO unidades (cod, "desc") VALUES (?1, ?2))",
    R"(INSERT OR REPLACE INTO estufas (cod, "desc", coduni) VALUES (?1, ?2, ?3))",
    R"(INSERT OR REPLACE INTO armazens (cod, "desc") VALUES (?1, ?2))",
    R"(INSERT OR REPLACE INTO preparadores (cod, "desc", coduni, status) VALUES (?1, ?2, ?3, ?4))"};

// The enum value is used directly as an array index, with no range check.
std::size_t indice(CatalogoRecebido::Tabela t) { return static_cast<std::size_t>(t); }

}  // namespace

const char* nome_tabela(CatalogoRecebido::Tabela t) { return NOMES_TABELAS[indice(t)]; }

// Counts the rows actually stored. This can be fewer than the received count kept in meta when
// keys repeat.
std::size_t linhas_no_catalogo(CatalogoRecebido::Tabela t) {
  return transacao(
      [&](Conexao& c) {
        auto q = c.preparar(fmt::format("SELECT count(*) AS n FROM {}", nome_tabela(t)));  // fixed table name
        return q.passo() ? static_cast<std::size_t>(q.inteiro("n")) : std::size_t{0};
      },
      Modo::leitura);
}

// Each optional is engaged from iniciar until descartar. simples[0] stays unused because products
// have their own vector. recebidos counts adicionar calls for each table.
struct CatalogoRecebido::Dados {
  std::optional<std::vector<LinhaProduto>> produtos;
  std::optional<std::vector<LinhaSimples>> simples[N_TABELAS];
  std::size_t recebidos[N_TABELAS] = {};
  std::optional<Json> variedades;
  std::vector<std::string> grupos;
  std::string coduni;
  bool limpar_variedades = false;
  std::vector<std::pair<std::string, std::string>> metas;
};

CatalogoRecebido::CatalogoRecebido() : d_(std::make_unique<Dados>()) {}
CatalogoRecebido::~CatalogoRecebido() = default;

// Calling this on an already opened table restarts it: emplace destroys the engaged vector,
// dropping the rows collected so far.
void CatalogoRecebido::iniciar(Tabela t) {
  d_->recebidos[indice(t)] = 0;
  if (t == Tabela::produtos)
    d_->produtos.emplace();
  else
    d_->simples[indice(t)].emplace();
}

// A discarded table is skipped by gravar and keeps its stored rows.
void CatalogoRecebido::descartar(Tabela t) {
  d_->recebidos[indice(t)] = 0;
  if (t == Tabela::produtos)
    d_->produtos.reset();
  else
    d_->simples[indice(t)].reset();
}

std::size_t CatalogoRecebido::recebidos(Tabela t) const { return d_->recebidos[indice(t)]; }

// Requires iniciar(t) first, because the optional is dereferenced without a check. The counter
// rises before conversion, so an item that throws still counts and its position appears in the
// message.
void CatalogoRecebido::adicionar(Tabela t, const Json& item) {
  const std::size_t n = ++d_->recebidos[indice(t)];
  const Campos f(item, nome_tabela(t), n);
  if (t == Tabela::produtos) {
    d_->produtos->push_back(linha_produto(f));
    return;
  }
  // All four text fields are kept for every simple table; gravar binds only the columns that table
  // has.
  d_->simples[indice(t)]->push_back({f.texto("cod"), f.texto("desc"), f.texto("coduni"), f.texto("status")});
}

// Only validates: each item must be an object, "codigo" must not be a list or object, and
// "produtos" or "estufas", when present, must be a list or null. The items stay raw for
// gravar_variedades.
void CatalogoRecebido::variedades(Json itens, std::vector<std::string> grupos, const std::string& coduni) {
  checar_lista(itens, "variedades");
  std::size_t n = 0;
  for (const auto& item : itens) {
    const Campos f(item, "variedades", ++n);
    // The result is discarded; the call is there for its throw on a list or object.
    f.texto("codigo");
    for (const char* lista : {"produtos", "estufas"})
      if (item.contains(lista) && !item[lista].is_array() && !item[lista].is_null())
        throw std::invalid_argument(fmt::format("Valor invalido em variedades.{} (item {})", lista, n));
  }
  d_->variedades = std::move(itens);
  d_->grupos = std::move(grupos);
  d_->coduni = coduni;
}

void CatalogoRecebido::limpar_variedades() { d_->limpar_variedades = true; }

// Entries are kept in call order and written last in gravar. A repeated key ends with its later
// value, and a key such as "produtos_qtd" given here overrides the count gravar writes.
void CatalogoRecebido::meta(const std::string& chave, const std::string& valor) {
  d_->metas.emplace_back(chave, valor);
}

// Inside one transaction the order is: products, simple tables 1 to 4, clearing varieties,
// varieties with groups, then meta. Tables never opened keep their rows and counts.
void CatalogoRecebido::gravar() {
  transacao([&](Conexao& c) {
    const auto contar = [&](std::size_t i) {
      c.executar("INSERT OR REPLACE INTO meta (chave, valor) VALUES (?1, ?2)", fmt::format("{}_qtd", NOMES_TABELAS[i]),
                 std::to_string(d_->recebidos[i]));
    };
    if (d_->produtos) {
      c.executar("DELETE FROM produtos");
      auto cmd = c.preparar(INSERIR_PRODUTO);
      for (const auto& p : *d_->produtos) {
        cmd.reiniciar().params(p.cod, p.desc, p.um, p.segum, p.qtd_conv, p.dias_val, p.rastro, p.qtd_maco, p.tam_haste,
                               p.grupo);
        cmd.executar();
      }
      contar(0);
      // ultima_sync changes only when products are rewritten.
      c.executar("INSERT OR REPLACE INTO meta (chave, valor) VALUES ('ultima_sync', ?1)", interno::agora_local());
    }
    for (std::size_t i = 1; i < N_TABELAS; ++i) {
      if (!d_->simples[i]) continue;
      c.executar(fmt::format("DELETE FROM {}", NOMES_TABELAS[i]));  // fixed table name
      auto cmd = c.preparar(INSERIR_SIMPLES[i]);
      for (const auto& l : *d_->simples[i]) {
        cmd.reiniciar();
        // Indices 2 and 4 are estufas and preparadores in NOMES_TABELAS; the others take cod and
        // desc only.
        if (i == 2)
          cmd.params(l.cod, l.desc, l.coduni);
        else if (i == 4)
          cmd.params(l.cod, l.desc, l.coduni, l.status);
        else
          cmd.params(l.cod, l.desc);
        cmd.executar();
      }
      contar(i);
    }
    // Clearing runs before writing, so with both set the old varieties are replaced by the new
    // ones.
    if (d_->limpar_variedades) interno::apagar_variedades(c);
    if (d_->variedades) {
      interno::gravar_variedades(c, *d_->variedades, d_->coduni);
      // Manual groups are written only together with varieties.
      interno::gravar_grupos_manuais(c, d_->grupos);
    }
    for (const auto& [chave, valor] : d_->metas)
      c.executar("INSERT OR REPLACE INTO meta (chave, valor) VALUES (?1, ?2)", chave, valor);
  });
  // Logging happens after the transaction. Dados is not reset, so a second gravar writes the same
  // data again.
  for (std::size_t i = 0; i < N_TABELAS; ++i)
    if (i == 0 ? d_->produtos.has_value() : d_->simples[i].has_value())
      registrar_atualizacao(NOMES_TABELAS[i], d_->recebidos[i]);
}

// Examples: "CAIXA MG 10" and "mg" give true; "10MG", "MGX" and "CAIXA-MG" give false, because
// only a space or the string's edge separates the word.
bool descricao_mg(const std::string& desc) {
  const std::string d = texto::maiusculas(texto::aparar(desc));
  // MG as a word: at the start or after a space, and at the end or before a space.
  for (auto pos = d.find("MG"); pos != std::string::npos; pos = d.find("MG", pos + 1)) {
    const bool antes = pos == 0 || d[pos - 1] == ' ';
    // The size test comes first, so d[pos + 2] is never read past the end.
    const bool depois = pos + 2 == d.size() || d[pos + 2] == ' ';
    if (antes && depois) return true;
  }
  return false;
}

void replace_produtos(const Json& itens) {
  substituir("produtos", itens,
             R"(INSERT OR REPLACE INTO produtos (cod, "desc", um, segum, qtd_conv, dias_val, rastro, qtd_maco,
                tam_haste, grupo) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10))",
             [](interno::Comando& cmd, const Campos& f) {
               cmd.params(f.texto("cod"), f.texto("desc"), f.texto("um"), f.texto("segum"), f.numero("qtd_conv"),
                          f.inteiro("dias_val"), texto::maiusculas(f.texto("rastro")), f.numero("qtd_maco"),
                          f.numero("tam_haste"), f.texto("grupo"));
             });
  // Set after the table rewrite and outside its transaction; the log reports the received count.
  set_meta("ultima_sync", interno::agora_local());
  registrar_atualizacao("produtos", itens.size());
}

void replace_unidades(const Json& itens) {
  substituir("unidades", itens, R"(INSERT OR REPLACE INTO unidades (cod, "desc") VALUES (?1, ?2))",
             [](interno::Comando& cmd, const Campos& f) { cmd.params(f.texto("cod"), f.texto("desc")); });
  registrar_atualizacao("unidades", itens.size());
}

void replace_estufas(const Json& itens) {
  substituir("estufas", itens, R"(INSERT OR REPLACE INTO estufas (cod, "desc", coduni) VALUES (?1, ?2, ?3))",
             [](interno::Comando& cmd, const Campos& f) {
               cmd.params(f.texto("cod"), f.texto("desc"), f.texto("coduni"));
             });
  registrar_atualizacao("estufas", itens.size());
}

void replace_armazens(const Json& itens) {
  substituir("armazens", itens, R"(INSERT OR REPLACE INTO armazens (cod, "desc") VALUES (?1, ?2))",
             [](interno::Comando& cmd, const Campos& f) { cmd.params(f.texto("cod"), f.texto("desc")); });
  registrar_atualizacao("armazens", itens.size());
}

void replace_preparadores(const Json& itens) {
  substituir("preparadores", itens,
             R"(INSERT OR REPLACE INTO preparadores (cod, "desc", coduni, status) VALUES (?1, ?2, ?3, ?4))",
             [](interno::Comando& cmd, const Campos& f) {
               cmd.params(f.texto("cod"), f.texto("desc"), f.texto("coduni"), f.texto("status"));
             });
  registrar_atualizacao("preparadores", itens.size());
}

std::optional<Json> get_produto(const std::string& cod) {
  return uma_linha(R"(SELECT cod, "desc", um, segum, qtd_conv, dias_val, rastro, qtd_maco, tam_haste, grupo
                      FROM produtos WHERE cod = ?1)",
                   cod);
}

std::optional<Json> get_unidade(const std::string& cod) {
  return uma_linha(R"(SELECT cod, "desc" FROM unidades WHERE cod = ?1)", cod);
}

std::optional<Json> get_armazem(const std::string& cod) {
  return uma_linha(R"(SELECT cod, "desc" FROM armazens WHERE cod = ?1)", cod);
}

std::optional<Json> get_preparador(const std::string& cod) {
  return uma_linha(R"(SELECT cod, "desc", coduni, status FROM preparadores WHERE cod = ?1)", cod);
}

Json list_unidades() { return linhas(R"(SELECT cod, "desc" FROM unidades ORDER BY cod)"); }

// The unit code is trimmed; only greenhouses with exactly that coduni are listed.
Json list_estufas(const std::string& coduni) {
  return linhas(R"(SELECT cod, "desc" FROM estufas WHERE coduni = ?1 ORDER BY cod)", aparar(coduni));
}

Json list_armazens() { return linhas(R"(SELECT cod, "desc" FROM armazens ORDER BY cod)"); }

Json list_preparadores(const std::string& coduni) {
  const std::string uni = aparar(coduni);
  // With no unit, all preparers are listed. Otherwise, those of the unit plus those with an empty
  // or null coduni are listed.
  if (uni.empty()) return linhas(R"(SELECT cod, "desc", coduni, status FROM preparadores ORDER BY cod)");
  return linhas(R"(SELECT cod, "desc", coduni, status FROM preparadores
                   WHERE coduni = ?1 OR coduni = '' OR coduni IS NULL ORDER BY cod)",
                uni);
}

Json list_produtos_full() {
  // The configuration is read once per call, and the filtering happens here after all rows are
  // read.
  const auto ocultos = produtos_ocultos();
  const Json todos = linhas((std::string(COLUNAS_PRODUTO) + "ORDER BY cod").c_str());
  Json lista = Json::array();
  for (const auto& p : todos) {
    // A non-string desc counts as "", so it never matches MG.
    const std::string desc = p["desc"].is_string() ? p["desc"].get<std::string>() : "";
    const std::string cod = p["cod"].is_string() ? aparar(p["cod"].get<std::string>()) : "";
    if (descricao_mg(desc) || ocultos.count(cod)) continue;
    lista.push_back(p);
  }
  return lista;
}

void percorrer_produtos(const std::function<bool(const Json&)>& visitar, bool todos) {
  const auto ocultos = todos ? std::set<std::string>() : produtos_ocultos();
  transacao(
      [&](Conexao& c) {
        auto q = c.preparar(todos ? std::string(R"(SELECT cod, "desc", grupo FROM produtos ORDER BY "desc")")
                                  : std::string(COLUNAS_PRODUTO) + "ORDER BY cod");
        while (q.passo()) {
          if (!todos && (descricao_mg(q.texto("desc")) || ocultos.count(aparar(q.texto("cod"))))) continue;
          // A false return from visitar stops the walk and ends the read.
          if (!visitar(q.linha())) return;
        }
      },
      Modo::leitura);
}

Json list_produtos_todos() { return linhas(R"(SELECT cod, "desc", grupo FROM produtos ORDER BY "desc")"); }

std::set<std::string> produtos_ocultos() {
  // The configuration is loaded on every call. Non-string entries use their JSON text, so 123
  // becomes "123". Null and blank entries are skipped, and repeated codes collapse in the set.
  const Config cfg = config::load();
  std::set<std::string> codigos;
  const auto it = cfg.find("produtos_ocultos");
  if (it == cfg.end() || !it->is_array()) return codigos;
  for (const auto& v : *it) {
    const std::string cod = aparar(v.is_string() ? v.get<std::string>() : (v.is_null() ? "" : v.dump()));
    if (!cod.empty()) codigos.insert(cod);
  }
  return codigos;
}

Json counts() {
  // One read of the meta rows: the start-up context asks for these on every page load.
  std::map<std::string, std::string, std::less<>> meta;
  transacao(
      [&](Conexao& con) {
        auto q = con.preparar(
            "SELECT chave, valor FROM meta WHERE valor IS NOT NULL AND chave IN ('produtos_qtd', 'unidades_qtd', "
            "'estufas_qtd', 'armazens_qtd', 'preparadores_qtd', 'ultima_sync')");
        while (q.passo()) meta[q.texto("chave")] = q.texto("valor");
      },
      Modo::leitura);
  const auto valor = [&](const std::string& chave, const char* padrao) {
    const auto it = meta.find(chave);
    return it != meta.end() ? it->second : std::string(padrao);
  };
  Json c = Json::object();
  for (const char* t : {"produtos", "unidades", "estufas", "armazens", "preparadores"}) {
    // Missing or unreadable counts give 0.
    c[t] = inteiro_de_meta(valor(fmt::format("{}_qtd", t), ""));
  }
  // "nunca" stands in when no sync time is stored.
  c["ultima_sync"] = valor("ultima_sync", "nunca");
  return c;
}

}  // namespace cache
