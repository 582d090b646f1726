// Report aggregation: turns ERP production history rows into the production and preparer reports.
#include "relatorios/relatorios.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_map>

#include <fmt/format.h>

#include "apontamento/apontamento.hpp"
#include "armazenamento/cache.hpp"
#include "base/codificacao.hpp"
#include "base/numeros.hpp"
#include "base/texto.hpp"
#include "base/valores.hpp"
#include "plataforma/sistema.hpp"

namespace relatorios {

namespace {

// Builds the production and preparer report results from history rows, in the colunas, linhas,
// total and notas shape that relatorio_pagina draws. Both reports first pass the rows through
// filtrar. It keeps pointers to the caller's rows that survive the group, MG and hidden-product
// filters, so that JSON must outlive the result. producao sums stems per greenhouse and subgroup
// by stem length. preparador sums stems per preparer and day and derives the per-day and
// per-preparer spread. formatar writes numbers in Brazilian style, and validar_periodo checks a
// requested date range.
constexpr double QUASE_INTEIRO = 1e-9;
// Beyond 2^53 a double no longer holds every whole number: such stem counts are garbage, not data.
constexpr double MAIOR_CONTAGEM = 9007199254740992.0;

using texto::aparar;

// True only for a non-empty string of ASCII digits; signs and blanks fail.
bool so_digitos(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Digits of a non-negative whole number with a full stop between groups of three.
std::string agrupar_milhares(const std::string& digitos) {
  std::string saida;
  const std::size_t n = digitos.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A dot goes before each digit whose distance from the end is a multiple of three: "1234567"
    // becomes "1.234.567".
    if (i > 0 && (n - i) % 3 == 0) saida += '.';
    saida += digitos[i];
  }
  return saida;
}

std::string formatar_double(double v) {
  // Values within 1e-9 of a whole number print with no decimals and the rest with one:
  // 1234.0000000001 gives "1.234" and 1234.56 gives "1.234,6".
  const bool inteiro = std::fabs(v - std::nearbyint(v)) < QUASE_INTEIRO;
  // The exact binary value correctly rounded, exact ties to even, as the one-decimal rule asks.
  std::string s = inteiro ? numeros::escrever_real(std::nearbyint(v), 0) : numeros::escrever_real(v, 1);
  std::string sinal;
  // The sign is removed before grouping, since "-123" grouped as it is would give "-.123".
  if (!s.empty() && s[0] == '-') {
    sinal = "-";
    s.erase(0, 1);
  }
  const auto ponto = s.find('.');
  const std::string parte_inteira = s.substr(0, ponto);
  std::string saida = sinal + agrupar_milhares(parte_inteira);
  // The decimal point becomes a comma, after the integer part has been grouped with dots.
  if (ponto != std::string::npos) saida += ',' + s.substr(ponto + 1);
  return saida;
}

std::optional<std::chrono::year_month_day> ler_data(const std::string& texto) {
  const std::string t = aparar(texto);
  // Only YYYY-MM-DD after trimming passes, and the digit checks mean the integer reads below only
  // ever see digit strings.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  const std::string a = t.substr(0, 4), m = t.substr(5, 2), d = t.substr(8, 2);
  if (!so_digitos(a) || !so_digitos(m) || !so_digitos(d)) return std::nullopt;
  const auto inteiro = [](const std::string& digitos) { return static_cast<int>(*numeros::ler_inteiro(digitos)); };
  const std::chrono::year_month_day data{std::chrono::year{inteiro(a)},
                                         std::chrono::month{static_cast<unsigned>(inteiro(m))},
                                         std::chrono::day{static_cast<unsigned>(inteiro(d))}};
  // ok() rejects impossible days such as February 30, and year 0000 is refused as well.
  if (!data.ok() || static_cast<int>(data.year()) < 1) return std::nullopt;
  return data;
}

std::chrono::year_month_day hoje_local() {
  const std::time_t agora = std::time(nullptr);
  const std::tm tm = plataforma::hora_local(agora);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  return std::chrono::year_month_day{std::chrono::year{tm.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

// Year, month and day are zero-padded to 4, 2 and 2 digits, giving the eight-digit compact form.
std::string aaaammdd(const std::chrono::year_month_day& d) {
  return fmt::format("{:04d}{:02d}{:02d}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// A failed period carries empty dates, the message and the name of the field it concerns.
Periodo falha(const std::string& erro, const std::string& campo) { return Periodo{"", "", erro, campo}; }

// Upper-cases UTF-8 text and turns every run of white space into one blank (none at the ends).
// Bytes that are not valid UTF-8 are kept as they are.
std::string maiusculas_compactas(const std::string& t) {
  std::string saida;
  for (const std::string& palavra : texto::palavras(t)) {
    if (!saida.empty()) saida += ' ';
    std::size_t valido = 0;  // start of the run of valid text not yet copied
    for (std::size_t i = 0; i < palavra.size();) {
      const std::size_t inicio = i;
      // Valid sequences are only stepped over. When decoding fails, the valid run before inicio is
      // upper-cased, the byte at inicio is copied unchanged, and the next run starts at i.
      if (codificacao::proximo_utf8(palavra, i)) continue;
      saida += texto::maiusculas(std::string_view(palavra).substr(valido, inicio - valido));
      saida += palavra[inicio];
      valido = i;
    }
    // Upper-cases the valid tail after the last bad byte, or the whole word when there was none.
    saida += texto::maiusculas(std::string_view(palavra).substr(valido));
  }
  return saida;
}

// Numeric order of two digit-only codes without converting them (any length).
int comparar_numerico(const std::string& a, const std::string& b) {
  const auto sem_zeros = [](const std::string& s) {
    const auto i = s.find_first_not_of('0');
    return i == std::string::npos ? std::string() : s.substr(i);
  };
  const std::string x = sem_zeros(a), y = sem_zeros(b);
  // Leading zeros are dropped, then a longer code is larger and codes of equal length compare as
  // text: "007" sorts before "10", and "000" equals "0".
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}

double media(const std::vector<double>& v) {
  double soma = 0;
  for (double x : v) soma += x;
  // Callers pass only non-empty vectors: desvio_amostral requires two values and preparador checks
  // por_prep first.
  return soma / static_cast<double>(v.size());
}

Json desvio_amostral(const std::vector<double>& v) {
  // Sample standard deviation with n - 1, null below two values. For {2, 4} the mean is 3, the
  // squared deviations sum to 2, and the result is sqrt(2 / 1) ≈ 1.414.
  if (v.size() < 2) return nullptr;
  const double m = media(v);
  double soma = 0;
  for (double x : v) soma += (x - m) * (x - m);
  return std::sqrt(soma / static_cast<double>(v.size() - 1));
}

// Column descriptor read by relatorio_pagina: k is the row key, rotulo the heading, and num
// selects numeric formatting and right alignment.
Json coluna(const char* k, const char* rotulo, bool num) { return Json{{"k", k}, {"rotulo", rotulo}, {"num", num}}; }

std::string nota_fora_do_grupo(const ForaDoGrupo& fora, const std::vector<std::string>& grupos) {
  // Groups are joined with "/", and the stem count goes through formatar, so thousands get dots.
  return fmt::format("Fora do grupo {} (Rosas): {} linha(s), {} hastes nao entram.", fmt::join(grupos, "/"),
                     fora.linhas, formatar(fora.hastes));
}

// The value under `chave` of a history row; null when the row is not an object or lacks the key.
const Json& campo(const Json& linha, const char* chave) {
  // Non-objects and missing keys yield one shared null, so a lookup on a malformed row never
  // throws.
  static const Json nulo;
  if (!linha.is_object()) return nulo;
  const auto it = linha.find(chave);
  return it == linha.end() ? nulo : *it;
}

// Text of a code field, surrounding blanks removed; a number sent where text goes keeps its digits.
std::string texto_de(const Json& v) { return aparar(valores::texto(v)); }

}  // namespace

// Checks run in the order start date, end date, order, future and length, and the first failure is
// returned. On success, both dates come back in compact eight-digit form.
Periodo validar_periodo(const std::string& de, const std::string& ate, std::optional<std::chrono::year_month_day> hoje) {
  const auto d0 = ler_data(de);
  if (!d0) return falha("Informe a data inicial.", "de");
  const auto d1 = ler_data(ate);
  if (!d1) return falha("Informe a data final.", "ate");
  const std::chrono::sys_days ini{*d0}, fim{*d1};
  if (fim < ini) return falha("A data final vem antes da inicial.", "ate");
  // hoje lets the caller fix today's date; without it, the local date is used.
  if (fim > std::chrono::sys_days{hoje.value_or(hoje_local())})
    return falha("A data final nao pode passar de hoje.", "ate");
  // The span counts both ends, so the first to the 31st of a month is 31 days. A period that is
  // too long is reported against the start field.
  if ((fim - ini).count() + 1 > MAX_DIAS) return falha(fmt::format("Periodo maximo de {} dias.", MAX_DIAS), "de");
  return Periodo{aaaammdd(*d0), aaaammdd(*d1), "", ""};
}

std::string formatar(const Json& valor) {
  // Null shows as "-". Values that do not read as a finite number are shown as they came: strings
  // raw, others as JSON.
  if (valor.is_null()) return "-";
  const auto v = valores::real_de(valor);
  if (!v || !std::isfinite(*v)) return valor.is_string() ? valor.get<std::string>() : valor.dump();
  return formatar_double(*v);
}

// Unreadable, infinite or NaN values count as 0, as do magnitudes beyond 2^53. 2.5 rounds to 2 and
// 3.5 to 4.
std::int64_t hastes_de(const Json& valor) {
  const auto v = valores::real_de(valor);
  if (!v || !std::isfinite(*v)) return 0;
  const double r = std::nearbyint(*v);  // the default rounding mode sends exact halves to the even neighbour
  if (std::fabs(r) > MAIOR_CONTAGEM) return 0;
  return static_cast<std::int64_t>(r);
}

std::string subgrupo(const std::string& variedade) {
  std::string t = maiusculas_compactas(variedade);
  // These are prefix tests. "rosa  vermelha" compacts to "ROSA VERMELHA" and then becomes
  // "VERMELHA". A name that then starts with SPRAY collapses to "SPRAY". A bare "ROSA" keeps its
  // text, since the prefix needs the blank.
  if (t.rfind("ROSA ", 0) == 0) t.erase(0, 5);
  if (t.rfind("SPRAY", 0) == 0) return "SPRAY";
  // A name that compacts to nothing becomes "?".
  return t.empty() ? "?" : t;
}

std::string rotulo_estufa(const std::string& codigo) {
  const std::string t = aparar(codigo);
  // Only digit codes are labelled by number, without leading zeros: "007" gives "ESTUFA 7" and
  // "000" gives "ESTUFA 0". A code with letters or an empty code gives "ESTUFA ?".
  if (!so_digitos(t)) return "ESTUFA ?";
  const auto i = t.find_first_not_of('0');
  return "ESTUFA " + (i == std::string::npos ? std::string("0") : t.substr(i));
}

Filtradas so_grupo(const Json& linhas, const BuscaGrupo& grupo, const std::vector<std::string>& grupos) {
  Filtradas saida;
  if (!linhas.is_array()) return saida;
  saida.linhas.reserve(linhas.size());
  for (const Json& linha : linhas) {
    // The group is looked up from the trimmed product code, trimmed again, and compared exactly
    // with grupos. Rows outside are only counted, with their stems, for the report note.
    const std::string g = aparar(grupo(texto_de(campo(linha, "produto"))));
    if (std::find(grupos.begin(), grupos.end(), g) != grupos.end()) {
      // Stores a pointer into linhas, so the result is usable only while the caller's JSON lives
      // unchanged.
      saida.linhas.push_back(&linha);
    } else {
      saida.fora.linhas += 1;
      saida.fora.hastes += hastes_de(campo(linha, "hastes"));
    }
  }
  return saida;
}

namespace {

// Group filter (when a group lookup is given), then the MG and hidden products, dropped without a count.
Filtradas filtrar(const Json& linhas, const BuscaGrupo& grupo, const Ocultos& ocultos) {
  Filtradas base;
  // Without a group lookup, every row is kept and nothing counts as out of group. Non-array input
  // yields no rows either way.
  if (grupo) {
    base = so_grupo(linhas, grupo);
  } else if (linhas.is_array()) {
    for (const Json& linha : linhas) base.linhas.push_back(&linha);
  }
  // When ocultos holds no set, the hidden-product list from the cache is used.
  const std::set<std::string> escondidos = ocultos ? *ocultos : cache::produtos_ocultos();
  // A history repeats a few descriptions many times; the MG rule is a regular expression, so each is tested once.
  std::unordered_map<std::string, bool> mg;
  std::erase_if(base.linhas, [&](const Json* linha) {
    const std::string desc = texto_de(campo(*linha, "descricao"));
    auto [it, novo] = mg.try_emplace(desc, false);
    if (novo) it->second = apontamento::eh_mg(desc);
    // Rows dropped here are not added to fora, so the out-of-group note never counts MG or hidden
    // products.
    return it->second || escondidos.count(texto_de(campo(*linha, "produto"))) > 0;
  });
  return base;
}

// One table row before labelling: the raw greenhouse code, the subgroup, and stems summed by stem
// length, where any length other than 40, 50 or 60 goes to outros.
struct Celula {
  std::string estufa;
  std::string subgrupo;
  std::int64_t t40 = 0, t50 = 0, t60 = 0, outros = 0;
};

// Digit-only greenhouse codes come first in numeric order, then the rest. Ties, and all non-digit
// codes, are ordered by subgroup only, so equal subgroups keep their first-appearance order under
// the stable sort.
bool antes(const Celula& a, const Celula& b) {
  const bool na = so_digitos(a.estufa), nb = so_digitos(b.estufa);
  if (na != nb) return na;
  if (na) {
    const int c = comparar_numerico(a.estufa, b.estufa);
    if (c != 0) return c < 0;
  }
  return a.subgrupo < b.subgrupo;
}

std::vector<Celula> somar_celulas(const Filtradas& f, const BuscaVariedade& variedade) {
  std::vector<Celula> celulas;
  std::unordered_map<std::string, std::size_t> indice;
  std::unordered_map<std::string, std::string> subgrupos;  // variety name -> subgroup, computed once per name
  for (const Json* linha : f.linhas) {
    const std::string produto = texto_de(campo(*linha, "produto"));
    const std::string estufa = texto_de(campo(*linha, "estufa"));
    const std::string nome = variedade(produto, texto_de(campo(*linha, "descricao")));
    auto [s, novo_nome] = subgrupos.try_emplace(nome);
    if (novo_nome) s->second = subgrupo(nome);
    const std::string& sub = s->second;
    // The unit separator keeps keys apart that plain concatenation would merge: greenhouse "1"
    // with subgroup "2X" and greenhouse "12" with "X".
    const std::string chave = estufa + '\x1f' + sub;
    auto [it, novo] = indice.try_emplace(chave, celulas.size());
    if (novo) celulas.push_back(Celula{estufa, sub});
    Celula& c = celulas[it->second];
    const std::int64_t hastes = hastes_de(campo(*linha, "hastes"));
    // The length is rounded like a stem count, so 49.6 counts as 50. A length of 45, or one that
    // hastes_de turns into 0, lands in outros.
    switch (hastes_de(campo(*linha, "tam_haste"))) {
      case 40: c.t40 += hastes; break;
      case 50: c.t50 += hastes; break;
      case 60: c.t60 += hastes; break;
      default: c.outros += hastes; break;
    }
  }
  // Stable sort, so cells that compare equal keep their first-appearance order.
  std::stable_sort(celulas.begin(), celulas.end(), antes);
  return celulas;
}

}  // namespace

Json producao(const Json& linhas, const BuscaVariedade& variedade, const BuscaGrupo& grupo, const Ocultos& ocultos) {
  const Filtradas f = filtrar(linhas, grupo, ocultos);
  const std::vector<Celula> celulas = somar_celulas(f, variedade);
  // The Outros column, its note and its part of the totals appear only when some cell has a
  // non-zero outros. Otherwise those sums are all zero and leaving them out changes no total.
  const bool tem_outros = std::any_of(celulas.begin(), celulas.end(), [](const Celula& c) { return c.outros != 0; });

  Json colunas = Json::array({coluna("estufa", "Recurso", false), coluna("subgrupo", "SubGrupo", false),
                              coluna("t40", "40CM", true), coluna("t50", "50CM", true), coluna("t60", "60CM", true)});
  if (tem_outros) colunas.push_back(coluna("outros", "Outros", true));
  colunas.push_back(coluna("total", "Grand Total", true));

  Json rows = Json::array();
  std::int64_t s40 = 0, s50 = 0, s60 = 0, sout = 0;
  for (const Celula& c : celulas) {
    // Greenhouse codes are turned into labels only here, after sorting on the raw codes.
    Json r{{"estufa", rotulo_estufa(c.estufa)}, {"subgrupo", c.subgrupo}, {"t40", c.t40}, {"t50", c.t50}, {"t60", c.t60}};
    std::int64_t total = c.t40 + c.t50 + c.t60;
    if (tem_outros) {
      r["outros"] = c.outros;
      total += c.outros;
    }
    r["total"] = total;
    rows.push_back(std::move(r));
    s40 += c.t40;
    s50 += c.t50;
    s60 += c.t60;
    sout += c.outros;
  }
  // The total has no estufa or subgrupo key, so the page draws "Grand Total" in its first column.
  Json total{{"t40", s40}, {"t50", s50}, {"t60", s60}};
  if (tem_outros) total["outros"] = sout;
  total["total"] = s40 + s50 + s60 + (tem_outros ? sout : 0);

  Json notas = Json::array();
  // The notes account for stems left out of the table (out-of-group rows) or shown apart from the
  // sized columns (the Outros column).
  if (f.fora.linhas > 0) notas.push_back(nota_fora_do_grupo(f.fora, GRUPOS_RELATORIO));
  if (tem_outros) notas.push_back("Coluna Outros: hastes apontadas com tamanho fora de 40/50/60.");
  return Json{{"colunas", colunas}, {"linhas", rows}, {"total", total}, {"notas", notas}};
}

namespace {

// One preparer's stems summed per raw day text. dias keeps first-appearance order, so the per-day
// sums are visited in input order.
struct Prep {
  std::string codigo;
  std::vector<std::string> dias;  // day texts in order of first appearance
  std::unordered_map<std::string, std::int64_t> por_dia;
};

struct Somas {
  std::vector<Prep> preps;
  ForaDoGrupo excluidas;
};

Somas somar_preparadores(const Filtradas& f) {
  Somas s;
  std::unordered_map<std::string, std::size_t> indice;
  for (const Json* linha : f.linhas) {
    const std::string cod = texto_de(campo(*linha, "operador"));
    const std::int64_t hastes = hastes_de(campo(*linha, "hastes"));
    // Rows whose operator code is in OPER_IGNORADOS are counted in excluidas, with their stems,
    // and never create a preparer row.
    if (std::find(OPER_IGNORADOS.begin(), OPER_IGNORADOS.end(), cod) != OPER_IGNORADOS.end()) {
      s.excluidas.linhas += 1;
      s.excluidas.hastes += hastes;
      continue;
    }
    auto [it, novo] = indice.try_emplace(cod, s.preps.size());
    if (novo) s.preps.push_back(Prep{cod, {}, {}});
    Prep& p = s.preps[it->second];
    const Json& data = campo(*linha, "data");
    // The day is keyed by its raw text and not parsed: a string as given, null as empty, and
    // anything else as its JSON dump.
    const std::string dia = data.is_string() ? data.get<std::string>() : (data.is_null() ? "" : data.dump());
    auto [d, dia_novo] = p.por_dia.try_emplace(dia, 0);
    if (dia_novo) p.dias.push_back(dia);
    d->second += hastes;
  }
  return s;
}

std::string rotulo_preparador(const std::string& cod, const BuscaPreparador& nome) {
  // Code and name are joined by a blank and trimmed, so a preparer without a name is labelled by
  // the bare code.
  return aparar(cod + " " + aparar(nome ? nome(cod) : std::string()));
}

}  // namespace

Json preparador(const Json& linhas, const BuscaPreparador& nome, const BuscaGrupo& grupo, const Ocultos& ocultos) {
  const Filtradas f = filtrar(linhas, grupo, ocultos);
  const Somas s = somar_preparadores(f);

  struct Linha {
    std::string rotulo;
    Json obj;
    std::int64_t hastes;
  };
  std::vector<Linha> rows;
  std::set<std::string> dias_trabalhados;
  for (const Prep& p : s.preps) {
    std::vector<double> somas_dia;
    std::int64_t hastes = 0;
    for (const std::string& dia : p.dias) {
      const std::int64_t v = p.por_dia.at(dia);
      hastes += v;
      // Only days with a positive sum count as worked. They feed dias, the deviation and the
      // total's day count, while hastes still includes every day. For example, sums of 100 and 0
      // give hastes 100, dias 1 and media_dia 100.
      if (v > 0) {
        somas_dia.push_back(static_cast<double>(v));
        dias_trabalhados.insert(dia);
      }
    }
    const std::string rotulo = rotulo_preparador(p.codigo, nome);
    Json obj{{"preparador", rotulo}, {"dias", somas_dia.size()}, {"hastes", hastes}};
    // media_dia divides all of the preparer's stems by the worked days, and is null when there
    // were none.
    obj["media_dia"] = somas_dia.empty() ? Json(nullptr) : Json(static_cast<double>(hastes) / somas_dia.size());
    obj["desvio"] = desvio_amostral(somas_dia);
    rows.push_back(Linha{rotulo, std::move(obj), hastes});
  }
  // Most stems first; equal counts are ordered by label text.
  std::stable_sort(rows.begin(), rows.end(), [](const Linha& a, const Linha& b) {
    if (a.hastes != b.hastes) return a.hastes > b.hastes;
    return a.rotulo < b.rotulo;
  });

  Json linhas_json = Json::array();
  std::vector<double> por_prep;
  std::int64_t soma = 0;
  for (Linha& l : rows) {
    por_prep.push_back(static_cast<double>(l.hastes));
    soma += l.hastes;
    linhas_json.push_back(std::move(l.obj));
  }
  // The total's dias is the number of distinct day texts on which any preparer had a positive sum,
  // not the sum of each preparer's days.
  Json total{{"preparador", "Total"}, {"dias", dias_trabalhados.size()}, {"hastes", soma}};
  // media_prep and desvio_prep describe the spread of stem totals across preparers, and
  // relatorio_pagina shows them under the media_dia and desvio columns. desvio_prep needs at least
  // two preparers.
  total["media_prep"] = por_prep.empty() ? Json(nullptr) : Json(media(por_prep));
  total["desvio_prep"] = desvio_amostral(por_prep);

  Json notas = Json::array();
  if (f.fora.linhas > 0) notas.push_back(nota_fora_do_grupo(f.fora, GRUPOS_RELATORIO));
  if (s.excluidas.linhas > 0)
    notas.push_back(fmt::format(
        "Sem preparador informado (ou preparador padrao da esteira): {} linha(s), {} hastes fora das contas.",
        s.excluidas.linhas, formatar(s.excluidas.hastes)));

  Json colunas = Json::array({coluna("preparador", "Preparador", false), coluna("dias", "Dias", true),
                              coluna("hastes", "Hastes", true), coluna("media_dia", "Media / dia", true),
                              coluna("desvio", "Desvio-padrao", true)});
  // excluidas repeats the ignored-operator counts as plain numbers beside the table data.
  return Json{{"colunas", colunas},
              {"linhas", linhas_json},
              {"total", total},
              {"notas", notas},
              {"excluidas", Json{{"linhas", s.excluidas.linhas}, {"hastes", s.excluidas.hastes}}}};
}

}  // namespace relatorios
