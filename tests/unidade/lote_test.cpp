// Lot codes, week-day codes, readable lot, station code, serials, OP segment and the QR payload.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "armazenamento/cache.hpp"
#include "base/config.hpp"
#include "etiqueta/lote.hpp"
#include "../comum/pasta_dados.hpp"

using namespace std::chrono;
using lote::Data;

namespace {

// Every test run gets its own data folder.
const std::filesystem::path PASTA_DADOS = teste::pasta_dados();

// Arguments go day, month, year, the reverse of the chrono order. The casts give the unsigned
// values that chrono's month and day constructors take. An out-of-range value makes a date that is
// not ok() rather than throwing.
Data d(int dia, int mes, int ano) { return Data{year{ano}, month{static_cast<unsigned>(mes)}, day{static_cast<unsigned>(dia)}}; }

// Runs `fn` and returns the validation message it raised ("" when it did not raise).
template <class F>
std::string mensagem(F&& fn) {
  // Only ErroValidacao is caught, so any other exception escapes and fails the test. Because ""
  // means nothing was raised, the cases can compare the result directly with an expected message
  // or with "".
  try {
    fn();
  } catch (const ErroValidacao& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// A code is a two-digit week followed by the weekday, Sunday 1 to Saturday 7. Week 1 is the one
// holding 1 January, and each Sunday starts a new week. For example, 23 Jun 2026 is a Tuesday in
// week 26, giving "26" + "3". The reference year sets which 1 January counts as the start, so a
// date in the next year keeps counting: 7 Jan 2027 is in week 54 of 2026.
TEST(Lote, CodigoSemanaDia) {
  struct Caso {
    Data data;
    int ano_ref;
    const char* esperado;
  } casos[] = {
      {d(23, 6, 2026), 2026, "263"},   // Tuesday, week 26
      {d(1, 1, 2026), 2026, "015"},    // Thursday
      {d(3, 1, 2026), 2026, "017"},    // Saturday closes week 1
      {d(4, 1, 2026), 2026, "021"},    // first Sunday opens week 2
      {d(31, 12, 2026), 2026, "535"},
      {d(31, 12, 2028), 2028, "541"},  // leap year beginning on a Saturday reaches week 54
      {d(7, 1, 2027), 2026, "545"},    // counted from 1 January of the manufacturing year
      {d(21, 11, 2027), 2026, "1001"}, // week 100: three digits, not cut
  };
  // The streamed year-month-day names the failing case, since the dates are not printable as they
  // stand.
  for (const auto& c : casos)
    EXPECT_EQ(lote::week_day_code_rel(c.data, c.ano_ref), c.esperado)
        << static_cast<int>(c.data.year()) << "-" << static_cast<unsigned>(c.data.month()) << "-"
        << static_cast<unsigned>(c.data.day());
  // Without a reference year, the date's own year is used, and it matches the relative form for
  // this date.
  EXPECT_EQ(lote::week_day_code(d(23, 6, 2026)), "263");
}

// The lot is the year, then the manufacturing week-day code, then the validity week-day code, then
// the product code left-padded with zeros to 7. For example, 23 Jun 2026 plus 10 days is Friday 3
// Jul in week 27. That gives "2026" + "263" + "276" + "0000299". Separators are dropped from the
// code, and a week of 100 or more widens the validity part to four characters, making an
// 18-character lot.
TEST(Lote, MontarLote) {
  struct Caso {
    const char* cod;
    Data fab;
    int dias;
    bool rastreado;
    const char* lote;     // montar_lote_qr
  } casos[] = {
      {"299", d(23, 6, 2026), 10, true, "20262632760000299"},
      {"299", d(23, 6, 2026), 10, false, "20262632760000299"},  // shelf life travels without lot control too
      {"299", d(28, 12, 2026), 10, true, "20265325450000299"},  // validity in the next year: week 54
      {"299", d(23, 6, 2026), 0, true, "20262630000000299"},    // no shelf life: "000" even when tracked
      {"12-345", d(23, 6, 2026), 0, false, "20262630000012345"},
      {"ab.1", d(23, 6, 2026), 0, false, "20262630000000ab1"},  // letters keep their case
      {"299", d(31, 12, 2026), 325, false, "202653510010000299"},  // three-digit week: 18 characters
  };
  for (const auto& c : casos) EXPECT_EQ(lote::montar_lote_qr(c.cod, c.fab, c.dias, c.rastreado), c.lote) << c.cod;
  // montar_lote gives the same result as montar_lote_qr with tracking on.
  EXPECT_EQ(lote::montar_lote("299", d(23, 6, 2026), 10), "20262632760000299");
  // The untracked form is the same as the form with no shelf life: "000" in the validity slot.
  EXPECT_EQ(lote::lote_sem_rastro("299", d(23, 6, 2026)), "20262630000000299");
  // 28 Dec 2026 plus 10 days crosses into the next year.
  EXPECT_EQ(lote::validade_date(d(28, 12, 2026), 10), d(7, 1, 2027));
}

// An over-long code is measured after its separators are removed, so "1234-5678" counts as 8. It
// raises an error instead of being cut. op_produto upper-cases the code in its message and names
// the QR as the limit.
TEST(Lote, CodigoLongoEhErroNuncaCortado) {
  EXPECT_EQ(mensagem([] { lote::montar_lote("1234-5678", d(1, 1, 2026), 1); }),
            "Codigo '12345678' tem 8 digitos; o lote so comporta 7.");
  EXPECT_EQ(mensagem([] { lote::lote_sem_rastro("ABCD5678", d(1, 1, 2026)); }),
            "Codigo 'ABCD5678' tem 8 digitos; o lote so comporta 7.");
  EXPECT_EQ(mensagem([] { lote::op_produto("abcd5678"); }), "Codigo 'ABCD5678' tem 8 digitos; o QR so comporta 7.");
}

// The shelf life accepts an integer, a numeric string with blanks around it, or a float, which is
// truncated (7.9 gives 7). Null, empty, non-numeric and negative values all give 0.
TEST(Lote, DiasDeValidadeDoProduto) {
  using J = nlohmann::ordered_json;
  EXPECT_EQ(lote::dias_validade(J(10)), 10);
  EXPECT_EQ(lote::dias_validade(J(" 12 ")), 12);
  EXPECT_EQ(lote::dias_validade(J(7.9)), 7);
  EXPECT_EQ(lote::dias_validade(J(nullptr)), 0);
  EXPECT_EQ(lote::dias_validade(J("")), 0);
  EXPECT_EQ(lote::dias_validade(J("dez")), 0);
  EXPECT_EQ(lote::dias_validade(J(-5)), 0);  // a negative shelf life would write a week before the year began
}

// A 17-character lot splits as 4 | 3 | 3 | 7. Input of any other length is not split, though
// separators are still dropped. An 18-character lot is cut to its first 17 before splitting, so
// its last character never shows.
TEST(Lote, LoteLegivel) {
  EXPECT_EQ(lote::lote_legivel_de17(""), "");
  EXPECT_EQ(lote::lote_legivel_de17("20262632760000299"), "2026 | 263 | 276 | 0000299");
  EXPECT_EQ(lote::lote_legivel_de17("2026-263"), "2026263");
  EXPECT_EQ(lote::lote_legivel_de17("202653510010000299"), "2026 | 535 | 100 | 1000029");  // 18th dropped
}

// The "rastro" value is trimmed before it is compared: " l " and "S" mark a product as tracked.
// "N", null, a missing key and an empty document do not.
TEST(Lote, ProdutoRastreado) {
  using J = nlohmann::ordered_json;
  EXPECT_TRUE(lote::produto_rastreado(J{{"rastro", " l "}}));
  EXPECT_TRUE(lote::produto_rastreado(J{{"rastro", "S"}}));
  EXPECT_FALSE(lote::produto_rastreado(J{{"rastro", "N"}}));
  EXPECT_FALSE(lote::produto_rastreado(J{{"rastro", nullptr}}));
  EXPECT_FALSE(lote::produto_rastreado(J{{"cod", "299"}}));
  EXPECT_FALSE(lote::produto_rastreado(J()));
}

// An id of one character is left-padded with '0', and a longer id keeps its first two characters
// after separators are removed and letters upper-cased. An id that is empty, or only separators
// and blanks, falls back to the two-character code derived automatically.
TEST(Serial, CodigoDaEstacao) {
  EXPECT_EQ(lote::_estacao_de_nome("galpao-2"), "KX");
  EXPECT_EQ(lote::_estacao_de_nome(""), "EE");
  EXPECT_EQ(lote::_estacao_auto_id().size(), 2u);
  struct Caso {
    const char* id;
    std::string esperado;
  } casos[] = {{"G1", "G1"}, {"g-1", "G1"}, {"g", "0G"}, {"G12", "G1"}, {"", lote::_estacao_auto_id()},
               {" - ", lote::_estacao_auto_id()}};
  for (const auto& c : casos) {
    Config cfg{{"estacao_id", c.id}};
    EXPECT_EQ(lote::_estacao_serial(cfg), c.esperado) << "'" << c.id << "'";
  }
}

// The result has a fixed width, zero-padded on the left, using digits then upper-case letters. For
// example, 78,134,400 gives "1AIOW0". 36^6 is 2,176,782,336, so adding 36 to it leaves "000010"
// once the higher digits are dropped.
TEST(Serial, Base36) {
  EXPECT_EQ(lote::base36(78'134'400, 6), "1AIOW0");
  EXPECT_EQ(lote::base36(0, 6), "000000");
  EXPECT_EQ(lote::base36(35, 1), "Z");
  EXPECT_EQ(lote::base36(2'176'782'336ull + 36, 6), "000010");  // past 36^6 only the last six digits remain
}

namespace {

// A fake clock that the fake sleep advances, so the wait for the next second runs instantly.
struct RelogioFalso {
  // The time the generator's clock callback reads.
  system_clock::time_point agora;
  // Counts calls to the sleep callback, each of which moves agora forward by the requested
  // duration.
  int esperas = 0;
  // Both callbacks capture this, so the RelogioFalso must outlive the generator it returns.
  lote::GeradorSerial gerador(system_clock::time_point epoca) {
    return lote::GeradorSerial(epoca, [this] { return agora; }, [this](milliseconds ms) {
      ++esperas;
      agora += ms;
    });
  }
};

}  // namespace

// Each serial is the station, then six base-36 digits for whole seconds since the epoch, then one
// sequence character. Starting 78,134,400 s plus 100 ms after the epoch, the seconds field is
// "1AIOW0". The 36 sequence characters fill that second with no sleeping. The 37th must wait 900
// ms, taken as 18 steps of 50 ms, and starts the next second at sequence 0.
TEST(Serial, TrintaESeisPorSegundoEOTrigesimoSetimoEsperaOProximo) {
  const system_clock::time_point epoca = system_clock::from_time_t(1'700'000'000);
  RelogioFalso r{epoca + seconds(78'134'400) + milliseconds(100)};
  auto g = r.gerador(epoca);
  std::set<std::string> vistos;
  for (int i = 0; i < 36; ++i) {
    const std::string s = g.proximo("G1");
    EXPECT_EQ(s, std::string("G11AIOW0") + lote::SERIAL_ALFABETO[i]);
    vistos.insert(s);
  }
  EXPECT_EQ(r.esperas, 0);
  EXPECT_EQ(g.proximo("G1"), "G11AIOW10");
  EXPECT_EQ(r.esperas, 18);  // 900 ms in 50 ms steps until the clock enters the next second
}

// The clock reads 400 days before the epoch, yet no sleep happens and every serial is distinct.
// Serials start at second 0 and advance by themselves: the 100th is index 99 = 2 × 36 + 27, so
// second 2 with sequence character "R".
TEST(Serial, RelogioAntesDaEpocaNaoBloqueiaEMantemSeriaisDistintos) {
  const system_clock::time_point epoca = system_clock::from_time_t(1'700'000'000);
  RelogioFalso r{epoca - hours(24 * 400)};
  auto g = r.gerador(epoca);
  std::set<std::string> vistos;
  for (int i = 0; i < 100; ++i) vistos.insert(g.proximo("G1"));
  EXPECT_EQ(r.esperas, 0);
  EXPECT_EQ(vistos.size(), 100u);
  EXPECT_TRUE(vistos.count("G10000000"));
  EXPECT_TRUE(vistos.count("G1000002R"));  // the 100th: second 2, sequence 27
}

// Eight threads draw 200 serials each from one generator: 1600 in all. The first 8 characters are
// the station and the seconds field, so grouping by them counts serials per second. Each thread
// pushes only into its own vector, and por_thread is never resized after the references are taken.
TEST(Serial, ConcorrenciaSemRepeticaoNemMaisDe36PorSegundo) {
  const system_clock::time_point epoca = system_clock::from_time_t(1'700'000'000);
  std::atomic<long> ms{0};
  // Each reading of the clock moves it 7 ms, so the threads cross many seconds and hit full seconds often.
  lote::GeradorSerial g(epoca, [&] { return epoca + seconds(1000) + milliseconds(ms += 7); },
                        [&](milliseconds m) { ms += m.count(); });
  std::vector<std::vector<std::string>> por_thread(8);
  std::vector<std::thread> ts;
  for (auto& v : por_thread)
    ts.emplace_back([&g, &v] {
      for (int i = 0; i < 200; ++i) v.push_back(g.proximo("AB"));
    });
  for (auto& t : ts) t.join();
  std::set<std::string> todos;
  std::map<std::string, int> por_segundo;
  for (const auto& v : por_thread)
    for (const auto& s : v) {
      todos.insert(s);
      ++por_segundo[s.substr(0, 8)];
    }
  EXPECT_EQ(todos.size(), 1600u);
  for (const auto& [seg, n] : por_segundo) EXPECT_LE(n, 36) << seg;
}

namespace {

// A serial register in memory that counts its writes; `quebrado` makes the next writes fail.
struct RegistroMemoria {
  // Starts empty, as in a first run with no stored mark.
  std::optional<lote::MarcaSerial> marca;
  int gravacoes = 0;
  bool quebrado = false;
  // The writer stores a mark only when it is greater than the current one, so the stored mark
  // never moves back. When quebrado is set, it throws before counting the write.
  lote::RegistroSerial registro() {
    return {[this] { return marca; },
            [this](const lote::MarcaSerial& m) {
              if (quebrado) throw std::runtime_error("disco cheio");
              ++gravacoes;
              if (!marca || m > *marca) marca = m;
            }};
  }
};

// Builds a generator like RelogioFalso::gerador but also attaches the register. Both r and reg are
// captured by reference and must outlive it.
lote::GeradorSerial gerador_com(RelogioFalso& r, system_clock::time_point epoca, RegistroMemoria& reg) {
  return lote::GeradorSerial(epoca, [&r] { return r.agora; }, [&r](milliseconds ms) {
    ++r.esperas;
    r.agora += ms;
  }, reg.registro());
}

}  // namespace

TEST(Serial, ReinicioNoMesmoSegundoERelogioAtrasadoNuncaRepetem) {
  const system_clock::time_point epoca = system_clock::from_time_t(1'700'000'000);
  const auto inicio = epoca + seconds(78'134'400) + milliseconds(100);
  RelogioFalso r{inicio};
  RegistroMemoria reg;
  std::set<std::string> vistos;
  std::string ultimo;
  auto emitir = [&](lote::GeradorSerial& g, int n) {
    for (int i = 0; i < n; ++i) {
      const std::string s = g.proximo("G1");
      EXPECT_GT(s, ultimo) << "serial fora de ordem";  // same station, fixed width: text order is issue order
      EXPECT_TRUE(vistos.insert(s).second) << "serial repetido " << s;
      ultimo = s;
    }
  };
  {
    // The first generator issues 5 serials in second 78,134,400 and writes the mark once for that
    // whole second.
    auto g = gerador_com(r, epoca, reg);
    emitir(g, 5);
  }
  EXPECT_EQ(reg.gravacoes, 1);  // the whole second reserved before its first serial
  {
    // Restart within the same second: the next process waits for the next second.
    auto g = gerador_com(r, epoca, reg);
    // No time has passed, so the stored mark already covers this second. The new generator sleeps
    // until second +1 and starts there at sequence 0.
    emitir(g, 1);
    EXPECT_EQ(ultimo, "G11AIOW10");
    EXPECT_GT(r.esperas, 0);
  }
  {
    // Clock set back an hour, then a restart: serials continue after the last one, 36 per second of the clock.
    r.agora -= hours(1);
    auto g = gerador_com(r, epoca, reg);
    const int esperas = r.esperas;
    // The clock is now an hour behind the mark, but serials go on after it. With 36 per second,
    // 100 serials take seconds +2, +3 and +4 (36, 36, 28), and each of the two boundaries costs 18
    // sleeps of 50 ms.
    emitir(g, 100);
    EXPECT_GE(r.esperas - esperas, 2 * 18);  // 100 serials span three seconds of the (fake) clock
  }
  EXPECT_EQ(vistos.size(), 106u);
  // 5 + 1 + 100 serials leave the mark at second +4.
  EXPECT_EQ(reg.marca->segundo, 78'134'400 + 4);
}

TEST(Serial, MarcaQueNaoGravaNaoEntregaSerial) {
  const system_clock::time_point epoca = system_clock::from_time_t(1'700'000'000);
  RelogioFalso r{epoca + seconds(1000)};
  RegistroMemoria reg;
  auto g = gerador_com(r, epoca, reg);
  reg.quebrado = true;
  // The write fails before anything is stored, and the exception reaches the caller, so no serial
  // is handed out.
  EXPECT_THROW(g.proximo("G1"), std::runtime_error);
  EXPECT_FALSE(reg.marca.has_value());
  reg.quebrado = false;
  // 1000 seconds is "0000RS" in base 36 (27 × 36 + 28). Sequence 0 is still free because the
  // failed call reserved nothing.
  EXPECT_EQ(g.proximo("G1"), "G10000RS0");  // the failed call used nothing up
  for (int i = 0; i < 35; ++i) g.proximo("G1");
  // Only the successful reservation was counted: the failed write threw before ++gravacoes, and
  // the other 35 serials reuse the reserved second.
  EXPECT_EQ(reg.gravacoes, 1);
}

TEST(Serial, NovoSerialGuardaAMarcaNoBancoLocal) {
  cache::init();
  Config cfg{{"estacao_id", "g1"}};
  const std::string a = lote::novo_serial(cfg);
  const auto marca = cache::marca_serial();
  ASSERT_TRUE(marca.has_value());
  // The stored mark holds the seconds field, which appears as characters 2 to 7 of the serial,
  // just after the station code.
  EXPECT_EQ(lote::base36(static_cast<std::uint64_t>(marca->first), 6), a.substr(2, 6));
  // The sequence saved is 35, the last of the reserved second, not the sequence actually used.
  EXPECT_EQ(marca->second, 35);
  // Never lowered, and a catalogue reset keeps it.
  cache::guardar_marca_serial(marca->first - 10, 0);
  cache::resetar_catalogo();
  EXPECT_EQ(cache::marca_serial(), marca);
}

// A store lost whole (a new cache.db) and a clock set back a day: the mark kept beside the store still holds, and
// no serial is issued twice.
TEST(Serial, BancoNovoERelogioAtrasadoNaoRepetemSerial) {
  cache::init();
  // Adapts the cache's stored pair to MarcaSerial and back, so the generator reads and writes the
  // mark through the local store.
  const lote::RegistroSerial no_banco{
      []() -> std::optional<lote::MarcaSerial> {
        const auto m = cache::marca_serial();
        if (!m) return std::nullopt;
        return lote::MarcaSerial{m->first, m->second};
      },
      [](const lote::MarcaSerial& m) { cache::guardar_marca_serial(m.segundo, m.sequencia); }};
  const system_clock::time_point epoca = system_clock::from_time_t(1'700'000'000);
  RelogioFalso r{epoca + seconds(90'000'000)};
  const auto esperar = [&r](milliseconds ms) { r.agora += ms; };
  std::set<std::string> vistos;
  std::string ultimo;
  {
    lote::GeradorSerial g(
        epoca, [&r] { return r.agora; }, esperar, no_banco);
    for (int i = 0; i < 3; ++i) vistos.insert(ultimo = g.proximo("G1"));
  }
  // Deletes the database file together with its -wal and -shm companions, so init below starts a
  // fresh store.
  for (const char* sufixo : {"", "-wal", "-shm"})
    std::filesystem::remove(config::base_dir() / (std::string("cache.db") + sufixo));
  cache::init();
  r.agora -= hours(24);
  lote::GeradorSerial g(
      epoca, [&r] { return r.agora; }, esperar, no_banco);
  // 40 serials cross at least one second boundary. Each must still be greater than, and differ
  // from, every serial issued before the store was lost.
  for (int i = 0; i < 40; ++i) {
    const std::string s = g.proximo("G1");
    EXPECT_GT(s, ultimo);
    EXPECT_TRUE(vistos.insert(s).second) << "serial repetido " << s;
    ultimo = s;
  }
}

TEST(Serial, EstacaoDerivadaQuandoSemCodigo) {
  // Only blanks and separators count as having no station code, the same as a missing key.
  EXPECT_TRUE(lote::estacao_derivada(Config{{"estacao_id", " - "}}));
  EXPECT_TRUE(lote::estacao_derivada(Config::object()));
  EXPECT_FALSE(lote::estacao_derivada(Config{{"estacao_id", "G1"}}));
}

TEST(Serial, NovoSerialDoProcesso) {
  Config cfg{{"estacao_id", "g1"}};
  const std::string a = lote::novo_serial(cfg), b = lote::novo_serial(cfg);
  // The station "g1" is upper-cased to "G1" as the prefix, and every character comes from the
  // serial alphabet.
  ASSERT_EQ(a.size(), lote::SERIAL_LEN);
  EXPECT_EQ(a.substr(0, 2), "G1");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of(lote::SERIAL_ALFABETO), std::string::npos);
}

// The segment is "P", then the code's length as one digit, then the code, then zeros up to 10
// characters. For example, "299" gives "P3" + "299" + "00000". Separators are dropped and letters
// upper-cased, so "ab-1" reads back as "AB1". An empty code gives ten zeros, which reads back as
// "".
TEST(Op, ProdutoNoSegmentoOp) {
  struct Caso {
    const char* cod;
    const char* op;
    const char* volta;  // produto_de_op(op)
  } casos[] = {{"299", "P329900000", "299"},       {"102", "P310200000", "102"},
               {"0000102", "P700001020", "0000102"}, {"ab-1", "P3AB100000", "AB1"},
               {"", "0000000000", ""},              {" - ", "0000000000", ""}};
  for (const auto& c : casos) {
    EXPECT_EQ(lote::op_produto(c.cod), c.op) << c.cod;
    EXPECT_EQ(lote::produto_de_op(c.op), c.volta) << c.op;
  }
  struct Leitura {
    const char* op;
    const char* produto;
  } leituras[] = {{"p3-299-00000", "299"}, {"P929900000", ""}, {"P32990000", ""}, {"P3299000000", ""},
                  {"X329900000", ""},      {"P029900000", ""}, {"", ""}};
  // Reading accepts lower case and hyphens. A length digit that does not fit, a total other than
  // 10, a wrong prefix or a zero length each give "".
  for (const auto& l : leituras) EXPECT_EQ(lote::produto_de_op(l.op), l.produto) << l.op;
}

// Each field is upper-cased, stripped of separators and left-padded with '0' to a fixed width: OP
// 10, unit or estufa 2, operador 4. Longer values raise an error naming the field. The type is
// trimmed and defaults to "N", or to "M" when the second argument is non-empty; "montagem" also
// gives "M".
TEST(Op, NormalizadoresDeCampo) {
  struct Caso {
    std::function<std::string()> fn;
    const char* esperado;
    const char* erro;
  } casos[] = {
      {[] { return lote::normalizar_op(""); }, "0000000000", ""},
      {[] { return lote::normalizar_op("op-123"); }, "00000OP123", ""},
      {[] { return lote::normalizar_op("12345678901"); }, "", "OP '12345678901' tem 11 caracteres; o QR comporta 10."},
      {[] { return lote::normalizar_ue("1", "Unidade"); }, "01", ""},
      {[] { return lote::normalizar_ue("", "Unidade"); }, "00", ""},
      {[] { return lote::normalizar_ue("123", "Estufa"); }, "", "Estufa '123' tem 3 caracteres; o QR comporta 2."},
      {[] { return lote::normalizar_operador(""); }, "0000", ""},
      {[] { return lote::normalizar_operador("a1"); }, "00A1", ""},
      {[] { return lote::normalizar_operador("12345"); }, "", "Operador '12345' tem 5 caracteres; o QR comporta 4."},
      {[] { return lote::normalizar_tipo("", ""); }, "N", ""},
      {[] { return lote::normalizar_tipo("", "123"); }, "M", ""},
      {[] { return lote::normalizar_tipo(" n ", ""); }, "N", ""},
      {[] { return lote::normalizar_tipo("montagem", ""); }, "M", ""},
      {[] { return lote::normalizar_tipo("x", ""); }, "", "Tipo de etiqueta invalido: X"},
  };
  for (const auto& c : casos) {
    std::string obtido;
    const std::string erro = mensagem([&] { obtido = c.fn(); });
    EXPECT_EQ(erro, c.erro);
    // The first character of an empty expected error is '\0'. Output is compared only when no
    // error is expected, because a raising call leaves obtido empty.
    if (!*c.erro) {
      EXPECT_EQ(obtido, c.esperado);
    }
  }
}

TEST(Qr, PayloadUnificado) {
  std::map<std::string, std::string> campos{{"TIPO", "N"},      {"OP", lote::op_produto("299")},
                                            {"LOTE", "20262632760000299"}, {"UNID", "01"},
                                            {"ESTUFA", "1"},    {"OPERADOR", "1"},
                                            {"SERIAL", "G11AIOW00"}, {"COD", "299"},
                                            {"QTD", "12"}};
  // The fields go in the order TIPO 1, OP 10, LOTE 17, UNID 2, ESTUFA 2, OPERADOR 4, SERIAL 9, for
  // 45 characters in all. ESTUFA "1" becomes "01" and OPERADOR "1" becomes "0001", while COD and
  // QTD do not appear.
  EXPECT_EQ(lote::montar_qr(campos), "NP3299000002026263276000029901010001G11AIOW00");

  campos["LOTE"] = " 20262632760000299 ";  // values are trimmed
  EXPECT_EQ(lote::montar_qr(campos).size(), 45u);

  // An 18-character lot from a three-digit week makes the payload 46 characters, which is refused.
  campos["LOTE"] = lote::montar_lote_qr("299", d(31, 12, 2026), 325);
  EXPECT_EQ(mensagem([&] { lote::montar_qr(campos); }),
            "QR unificado saiu com 46 caracteres (esperado 45): 'NP32990000020265351001000029901010001G11AIOW00'");

  campos["LOTE"] = "20262632760000299";
  campos.erase("SERIAL");  // the placeholder stays in the text, so the length is wrong
  EXPECT_EQ(mensagem([&] { lote::montar_qr(campos); }),
            "QR unificado saiu com 44 caracteres (esperado 45): 'NP3299000002026263276000029901010001{SERIAL}'");

  campos["SERIAL"] = "G11AIOW00";
  campos["ESTUFA"] = "123";
  // A field that is too long reports its own normalizer's error rather than a length mismatch.
  EXPECT_EQ(mensagem([&] { lote::montar_qr(campos); }), "Estufa '123' tem 3 caracteres; o QR comporta 2.");
}
