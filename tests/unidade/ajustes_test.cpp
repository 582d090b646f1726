// Settings operations: save_config checks and their order, reports password, ERP password, reinstall check, backups.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "armazenamento/cache.hpp"
#include "base/config.hpp"
#include "bridge/ajustes.hpp"
#include "bridge/api.hpp"
#include "bridge/desbloqueio.hpp"
#include "bridge/interno.hpp"
#include "bridge/operacoes.hpp"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes so tests can compare config.json before and after a call byte
// for byte; a missing file gives an empty string.
std::string ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each test gets a fresh temporary root holding the data and install folders, and its own Api with
// every operation registered, so tests share no files.
class Ajustes_ : public ::testing::Test {
 protected:
  fs::path raiz, instalacao;
  std::unique_ptr<Api> api;
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char modelo[] = "/tmp/ajustes_test_XXXXXX";
    raiz = mkdtemp(modelo);
    instalacao = raiz / "instalacao";
    fs::create_directories(instalacao);
    // Both variables are set before the Api is built; instalar later writes install-id.txt into
    // the install folder named here.
    setenv("APPDATA", raiz.c_str(), 1);
    setenv("ETIQUETA_PASTA_INSTALACAO", instalacao.c_str(), 1);
    api = std::make_unique<Api>();
    operacoes::registrar_todas(*api);
  }
  void TearDown() override {
    // The clock and the issued unlocks belong to the desbloqueio namespace, not to the fixture, so
    // they are reset here or they would leak into the next test.
    desbloqueio::set_relogio(nullptr);
    desbloqueio::revogar_todos();
    // The log stays open for the process's life; Windows keeps an open file (and its folder) from being removed.
    std::error_code ec;
    fs::remove_all(raiz, ec);
  }

  // Saves as the settings screen does: with the last unlock, keeping the fresh one an answer may carry.
  Resultado salvar(Json pedido) {
    // A request that already names an unlock is left as is, so a test can send a stale or forged
    // token on purpose.
    if (!desbloqueio_.empty() && !pedido.contains(desbloqueio::CAMPO)) pedido[desbloqueio::CAMPO] = desbloqueio_;
    return sem_desbloqueio(api->chamar("save_config", pedido));
  }
  // The reports password check, keeping its unlock.
  Resultado validar(const Json& arg) { return sem_desbloqueio(api->chamar("validar_senha_relatorios", arg)); }
  // Strips the unlock and its lifetime from successful answers and keeps the unlock for the next
  // salvar, so answers compare equal to the plain OK; failed answers are returned untouched.
  Resultado sem_desbloqueio(Resultado r) {
    if (r.contains(desbloqueio::CAMPO) && r["ok"] == true) {
      desbloqueio_ = r[desbloqueio::CAMPO];
      r.erase(desbloqueio::CAMPO);
      r.erase("validade_s");
    }
    return r;
  }
  // Last unlock received; empty until a password check or a password change succeeds.
  std::string desbloqueio_;
  Config guardada() const { return config::load(); }
  std::string hash() const { return guardada()["senha_relatorios_hash"]; }
  fs::path dados() const { return config::base_dir(); }
  void instalar(const std::string& id) const { std::ofstream(instalacao / "install-id.txt") << id; }
  // Lists the backup folder if it exists; an absent folder counts as no backups.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> v;
    if (fs::exists(dados() / "backup")) {
      for (const auto& e : fs::directory_iterator(dados() / "backup")) v.push_back(e.path());
    }
    return v;
  }
};

// Expected success result; comparisons are on the whole object, so any extra field in an answer
// makes them fail.
const Resultado OK = {{"ok", true}, {"erro", ""}};
constexpr std::size_t MAX_ARMAZENS_TESTE = 500;  // warehouses a station may list

// Builds the expected failure with the same helper the operations use, so message and field must
// match exactly.
Resultado falha(const char* msg, const char* campo) { return _erro(msg, campo); }

constexpr const char* MSG_ESTACAO =
    "A estacao da etiqueta tem de ter exatamente 2 caracteres (letras/numeros), ex.: G1.";
constexpr const char* MSG_ABAS = "Deixe pelo menos uma tela visivel no menu.";
constexpr const char* MSG_SENHA_ATUAL =
    "Senha atual incorreta. Para trocar ou remover a senha dos relatorios, digite a senha que vale hoje.";
constexpr const char* MSG_SENHA_CURTA = "A senha dos relatorios precisa de pelo menos 4 caracteres.";

// A request naming its section saves only that section's keys: nothing is written when one key belongs elsewhere.
TEST_F(Ajustes_, CadaSecaoSalvaSoAsSuasChaves) {
  const char* FORA = "Este valor nao e' desta secao das configuracoes e nao foi salvo.";
  const struct {
    Json pedido;
    Resultado esperado;
  } casos[] = {
      {{{"secao", "impressoras"}, {"printer_name", "Zebra"}, {"zpl_grafico", "z64"}}, OK},
      {{{"secao", "conexao"}, {"api_base_url", "http://erp:8080"}, {"filial", "02"}}, OK},
      {{{"secao", "impressoras"}, {"printer_name", "Outra"}, {"url_atualizacoes", "http://x/"}},
       falha(FORA, "url_atualizacoes")},
      {{{"secao", "rotulo"}, {"api_base_url", "http://outro"}}, falha(FORA, "api_base_url")},
      {{{"secao", "a4"}, {"senha_relatorios_remover", true}}, falha(FORA, "senha_relatorios_remover")},
      {{{"secao", "nenhuma"}, {"printer_name", "Outra"}}, falha("Secao das configuracoes desconhecida.", "secao")},
      {{{"secao", 3}, {"printer_name", "Outra"}}, falha("Secao das configuracoes desconhecida.", "secao")},
  };
  // Cases run in order on one stored config: the first two write, and every later refusal must
  // leave those values alone.
  for (const auto& c : casos) EXPECT_EQ(salvar(c.pedido), c.esperado) << c.pedido.dump();
  const Config cfg = guardada();
  // Still Zebra, so the third case, which also carried a valid printer_name, wrote nothing at all.
  EXPECT_EQ(cfg["printer_name"], "Zebra");
  EXPECT_EQ(cfg["api_base_url"], "http://erp:8080");
  EXPECT_FALSE(cfg.contains("url_atualizacoes") && cfg["url_atualizacoes"] == "http://x/");
  // The section name only steers the check and is never stored.
  EXPECT_FALSE(cfg.contains("secao"));
}

TEST_F(Ajustes_, CodigoDaEstacao) {
  const struct {
    Json enviado;
    Json guardado;  // null when refused
  } casos[] = {
      {"g-1", "G1"}, {" a b ", "AB"}, {"", ""}, {"--", ""}, {"G12", nullptr}, {"X", nullptr}, {7, nullptr},
  };
  for (const auto& c : casos) {
    // Reset before each case so a refusal shows as the old Z9 still stored.
    config::save(Config{{"estacao_id", "Z9"}});
    const Resultado r = salvar({{"estacao_id", c.enviado}});
    if (c.guardado.is_null()) {
      EXPECT_EQ(r, falha(MSG_ESTACAO, "estacao_id")) << c.enviado;
      EXPECT_EQ(guardada()["estacao_id"], "Z9") << c.enviado;
    } else {
      EXPECT_EQ(r, OK) << c.enviado;
      EXPECT_EQ(guardada()["estacao_id"], c.guardado) << c.enviado;
    }
  }
}

TEST_F(Ajustes_, PeloMenosUmaTelaVisivel) {
  config::save(Config{{"aba_apontamento", false}, {"aba_estoque", false}, {"aba_historico", false},
                      {"aba_relatorios", false}});
  // The other four screens are stored hidden, so hiding this one would leave none.
  EXPECT_EQ(salvar({{"aba_etiqueta", false}}), falha(MSG_ABAS, "abas"));
  // Still true after the refusal although the stored config never had the key.
  EXPECT_EQ(guardada()["aba_etiqueta"], true);
  // The check runs on the merged result: showing estoque in the same request makes hiding etiqueta
  // acceptable.
  EXPECT_EQ(salvar({{"aba_etiqueta", false}, {"aba_estoque", true}}), OK);

  // Only unrelated keys: the check does not run even when every screen is stored hidden.
  config::save(Config{{"aba_etiqueta", false}, {"aba_apontamento", false}, {"aba_estoque", false},
                      {"aba_historico", false}, {"aba_relatorios", false}});
  EXPECT_EQ(salvar({{"printer_name", "Zebra"}}), OK);
  EXPECT_EQ(guardada()["printer_name"], "Zebra");
}

TEST_F(Ajustes_, ValidacoesNaOrdemENadaGravadoNaFalha) {
  config::save(Config{{"aba_etiqueta", true}, {"aba_apontamento", false}, {"aba_estoque", false},
                      {"aba_historico", false}, {"aba_relatorios", false}});
  const Json tudo_errado = {{"estacao_id", "ABC"}, {"aba_etiqueta", false}, {"senha_relatorios_nova", "12"},
                            {"printer_name", "nao-gravar"}};
  // Every check fails here; the first reported is the station, then removing fields one at a time
  // shows screens, then the password.
  EXPECT_EQ(salvar(tudo_errado), falha(MSG_ESTACAO, "estacao_id"));
  Json sem_estacao = tudo_errado;
  sem_estacao.erase("estacao_id");
  EXPECT_EQ(salvar(sem_estacao), falha(MSG_ABAS, "abas"));
  sem_estacao.erase("aba_etiqueta");
  EXPECT_EQ(salvar(sem_estacao), falha(MSG_SENHA_CURTA, "senha_relatorios"));
  // The valid printer_name sent with each failing request was never written; an unset key reads as
  // empty.
  EXPECT_EQ(guardada()["printer_name"], "");
}

TEST_F(Ajustes_, SenhaDosRelatorios) {
  // Three characters, one short of the four-character minimum.
  EXPECT_EQ(salvar({{"senha_relatorios_nova", "123"}}), falha(MSG_SENHA_CURTA, "senha_relatorios"));
  EXPECT_EQ(hash(), "");

  // The first password needs no current one; it is trimmed before hashing.
  EXPECT_EQ(salvar({{"senha_relatorios_nova", "  1234 "}}), OK);
  const std::string h = hash();
  EXPECT_TRUE(_senha_confere("1234", h));
  // Only the trimmed text matches, so the stored hash was made from "1234", not from the padded
  // input.
  EXPECT_FALSE(_senha_confere("  1234 ", h));
  EXPECT_EQ(validar({{"senha", "1234"}}), OK);

  // Changing it with the wrong current password costs 0.6 s and keeps the old hash.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(salvar({{"senha_relatorios_nova", "abcdef"}, {"senha_relatorios_atual", "9999"}}),
            falha(MSG_SENHA_ATUAL, "senha_relatorios_atual"));
  // A 590 ms floor leaves 10 ms of slack under the 0.6 s wait.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(590));
  EXPECT_EQ(hash(), h);

  EXPECT_EQ(salvar({{"senha_relatorios_nova", "abcdef"}, {"senha_relatorios_atual", "1234"}}), OK);
  EXPECT_NE(hash(), h);
  EXPECT_TRUE(_senha_confere("abcdef", hash()));

  // Removal wins over a new password in the same request; it too needs the current password.
  EXPECT_EQ(salvar({{"senha_relatorios_remover", true}}), falha(MSG_SENHA_ATUAL, "senha_relatorios_atual"));
  EXPECT_EQ(salvar({{"senha_relatorios_remover", true}, {"senha_relatorios_nova", "novanova"},
                    {"senha_relatorios_atual", "abcdef"}}),
            OK);
  EXPECT_EQ(hash(), "");
  // With no password set, the check passes even with no senha sent.
  EXPECT_EQ(validar(Json::object()), OK) << "sem senha a tela abre";
}

// Switches sent as text are never read as true: "false" used to count as true (being non-empty); a switch must now
// be a JSON boolean, and the text is refused on its own field, with nothing changed.
TEST_F(Ajustes_, ChavesDeTextoFalseNuncaContamComoVerdadeiras) {
  config::save(Config{{"aba_apontamento", false}, {"aba_estoque", false}, {"aba_historico", false},
                      {"aba_relatorios", false}});
  const Json invalido = falha("Valor invalido: use sim ou nao (verdadeiro/falso).", "aba_etiqueta");
  // The text "false" is refused on its own field before the screen check runs.
  EXPECT_EQ(salvar({{"aba_etiqueta", "false"}}), invalido);
  EXPECT_EQ(salvar({{"aba_etiqueta", false}}), falha(MSG_ABAS, "abas"));

  ASSERT_EQ(salvar({{"senha_relatorios_nova", "1234"}}), OK);
  // A text removal flag refuses the whole request, so the valid new password with the right
  // current one is not applied either.
  EXPECT_EQ(salvar({{"senha_relatorios_remover", "false"}, {"senha_relatorios_nova", "abcdef"},
                    {"senha_relatorios_atual", "1234"}}),
            falha("Valor invalido: use sim ou nao (verdadeiro/falso).", "senha_relatorios_remover"));
  EXPECT_TRUE(_senha_confere("1234", hash())) << "nada mudou: nem removida nem trocada";
}

TEST_F(Ajustes_, HashNuncaEscritoPeloPedido) {
  // A well-formed hash, so only the rule against the request writing the key can keep it out.
  const std::string forjado = _senha_hash("forjada");
  // The key is silently dropped rather than refused: the answer is OK and nothing changes.
  EXPECT_EQ(salvar({{"senha_relatorios_hash", forjado}}), OK);
  EXPECT_EQ(hash(), "");
  salvar({{"senha_relatorios_nova", "boa1"}});
  const std::string h = hash();
  // Other keys in the same request are still saved while the hash key is ignored.
  EXPECT_EQ(salvar({{"senha_relatorios_hash", forjado}, {"texto", "grande"}}), OK);
  EXPECT_EQ(hash(), h);
  EXPECT_EQ(guardada()["texto"], "grande");
}

TEST_F(Ajustes_, ValidarSenhaErrada) {
  salvar({{"senha_relatorios_nova", "segredo"}});
  // Wrong text, empty text, no field and a number all get the same message and the same delay.
  for (const Json& arg : {Json{{"senha", "errada"}}, Json{{"senha", ""}}, Json::object(), Json{{"senha", 1234}}}) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(validar(arg), falha("Senha incorreta.", "senha")) << arg;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(590));
  }
}

constexpr const char* MSG_BLOQUEADO = "Digite a senha do supervisor para continuar.";

// With a reports password set, settings changes and reports need the unlock that the password check gives; it
// lasts a few minutes from its last use and ends when the password changes.
TEST_F(Ajustes_, DesbloqueioDoSupervisor) {
  auto agora = std::chrono::steady_clock::now();
  // The lambda reads agora by reference, so each later advance of agora moves the unlock clock.
  desbloqueio::set_relogio([&] { return agora; });
  // No password: everything open, no unlock needed.
  EXPECT_EQ(api->chamar("save_config", {{"filial", "02"}}), OK);
  // An unknown-report error proves the call got past the lock.
  EXPECT_EQ(api->chamar("relatorio", {{"tipo", "x"}}), falha("Relatorio desconhecido.", "tipo"));

  EXPECT_EQ(salvar({{"senha_relatorios_nova", "1234"}}), OK);
  const std::string de_quem_definiu = desbloqueio_;
  // The token is 64 characters long.
  EXPECT_EQ(de_quem_definiu.size(), 64u) << "quem define a senha recebe o desbloqueio";
  // Cleared so the next calls go out without the setter's unlock.
  desbloqueio_.clear();

  // No token, an empty one, a 64-character one never issued and a number: each is refused on all
  // three locked operations.
  for (const Json& token : {Json(), Json(""), Json(std::string(64, '0')), Json(5)}) {
    Json pedido = {{"filial", "09"}};
    if (!token.is_null()) pedido[desbloqueio::CAMPO] = token;
    EXPECT_EQ(api->chamar("save_config", pedido), falha(MSG_BLOQUEADO, "desbloqueio")) << token;
    Json rel = {{"tipo", "x"}};
    if (!token.is_null()) rel[desbloqueio::CAMPO] = token;
    EXPECT_EQ(api->chamar("relatorio", rel), falha(MSG_BLOQUEADO, "desbloqueio")) << token;
    EXPECT_EQ(api->chamar("relatorio_saida", rel), falha(MSG_BLOQUEADO, "desbloqueio")) << token;
  }
  EXPECT_EQ(guardada()["filial"], "02") << "nada gravado sem desbloqueio";

  EXPECT_EQ(validar({{"senha", "1234"}}), OK);
  const std::string token = desbloqueio_;
  EXPECT_EQ(salvar({{"filial", "09"}}), OK);
  EXPECT_EQ(guardada()["filial"], "09");
  EXPECT_EQ(api->chamar("relatorio", {{"tipo", "x"}, {desbloqueio::CAMPO, token}}),
            falha("Relatorio desconhecido.", "tipo"));
  // The unlock opens relatorio_saida too, which then fails only because no report was loaded.
  EXPECT_EQ(api->chamar("relatorio_saida", {{desbloqueio::CAMPO, token}}), falha("Carregue o relatorio primeiro.", ""));

  // Each use renews it; left unused for longer than its life, it no longer opens anything.
  agora += desbloqueio::VALIDADE - std::chrono::seconds(1);
  EXPECT_EQ(salvar({{"filial", "10"}}), OK);
  agora += desbloqueio::VALIDADE - std::chrono::seconds(1);
  EXPECT_EQ(salvar({{"filial", "11"}}), OK);
  agora += desbloqueio::VALIDADE + std::chrono::seconds(1);
  EXPECT_EQ(salvar({{"filial", "12"}}), falha(MSG_BLOQUEADO, "desbloqueio"));

  // Changing the password ends every earlier unlock and hands a new one to whoever changed it.
  EXPECT_EQ(validar({{"senha", "1234"}}), OK);
  const std::string antigo = desbloqueio_;
  EXPECT_EQ(salvar({{"senha_relatorios_nova", "abcd"}, {"senha_relatorios_atual", "1234"}}), OK);
  EXPECT_NE(desbloqueio_, antigo);
  // The pre-change unlock is refused even though it had not expired.
  EXPECT_EQ(api->chamar("save_config", {{"filial", "13"}, {desbloqueio::CAMPO, antigo}}),
            falha(MSG_BLOQUEADO, "desbloqueio"));
  EXPECT_EQ(salvar({{"filial", "13"}}), OK);
  EXPECT_EQ(guardada()["filial"], "13");
}

// Every key has a type and a size limit, the program's own keys cannot be sent, and nothing is saved on refusal.
TEST_F(Ajustes_, ValoresForaDoTipoOuDoLimiteRecusados) {
  config::save(Config{{"filial", "01"}});
  Json fundo = "x";
  // Nests the string in 2000 arrays to test a value far deeper than any setting.
  for (int i = 0; i < 2000; ++i) fundo = Json::array({std::move(fundo)});
  const struct {
    const char* chave;
    Json valor;
  } casos[] = {
      {"operador_nome", fundo},
      {"operador_nome", Json::object()},
      {"operador_nome", std::string(201, 'a')},
      {"operador_nome", "linha\nquebrada"},
      {"filial", 2},
      {"api_base_url", std::string(301, 'h')},
      {"install_id", "outro"},
      {"config_schema", 7},
      {"aba_etiqueta", "false"},
      {"aba_estoque", 0},
      {"print_mode", "qualquer"},
      {"qr_ecc", "X"},
      {"texto", "enorme"},
      {"canal", "beta"},
      {"produtos_ocultos", "P1"},
      {"produtos_ocultos", Json::array({1, 2})},
      {"produtos_ocultos", Json::array({std::string(21, 'P')})},
      {"armazens_visiveis", Json(std::vector<std::string>(MAX_ARMAZENS_TESTE + 1, "01"))},
      {"label_w_mm", "100"},
      {"label_w_mm", 1e300},
      {"label_w_mm", LARGURA_MIN_MM - 0.5},
      {"label_w_mm", LARGURA_MAX_MM + 0.5},
      {"label_h_mm", ALTURA_MIN_MM - 0.5},
      {"label_h_mm", ALTURA_MAX_MM + 0.5},
      {"label_h_mm", -40},
      {"label_h_mm", ALTURA_MIN_MM + 20.5},  // too tall for the stored 100 mm width
      {"rest_password", Json::array({"x"})},
      {"senha_relatorios_nova", 12345},
      {"senha_relatorios_remover", "sim"},
      {"estacao_id", std::string(100000, 'A')},
      {"limite_caixas_lancamento", 0},
      {"limite_caixas_lancamento", 2.5},
      {"limite_caixas_lancamento", "200"},
      {"dias_etiqueta_sem_supervisor", -1},
      {"dias_etiqueta_sem_supervisor", 366},
  };
  // Byte snapshot; every refused case below must leave the file identical.
  const std::string antes = ler(dados() / "config.json");
  for (const auto& c : casos) {
    // Each bad value travels with a valid filial, so a refusal must also block that valid key.
    const Resultado r = salvar({{c.chave, c.valor}, {"filial", "77"}});
    EXPECT_EQ(r["ok"], false) << c.chave << " = " << c.valor.dump().substr(0, 60);
    EXPECT_EQ(r["campo"], c.chave) << c.chave << ": " << r["erro"];
    // Values reach 201 and 100000 characters, so a message under 200 cannot contain them.
    EXPECT_LT(r["erro"].get<std::string>().size(), 200u) << "a mensagem nao repete o valor";
  }
  // No write at all, not even a rewrite of the same content.
  EXPECT_EQ(ler(dados() / "config.json"), antes) << "nada gravado";

  // The limits themselves are accepted.
  EXPECT_EQ(salvar({{"label_w_mm", LARGURA_MIN_MM},
                    {"label_h_mm", ALTURA_MIN_MM},
                    {"operador_nome", std::string(200, 'a')},
                    {"aba_estoque", false},
                    {"produtos_ocultos", Json::array({"P1", "P2"})},
                    {"texto", "muito_grande"},
                    {"limite_caixas_lancamento", 1},
                    {"dias_etiqueta_sem_supervisor", 0}}),
            OK);
  // The exact minimum width is stored, so the bounds are inclusive.
  EXPECT_EQ(guardada()["label_w_mm"], LARGURA_MIN_MM);
}

// Two writers at the same time, each changing its own keys: the settings screen and the stock screen's warehouse.
TEST_F(Ajustes_, GravacoesConcorrentesNaoSePerdem) {
  std::thread outra([] {
    // The writer changes only mov_armazem through alterar while the main thread saves
    // operador_nome; a lost update would leave an older value of either key.
    for (int i = 1; i <= 30; ++i) config::alterar([&](Config& c) { c["mov_armazem"] = std::to_string(i); });
  });
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(salvar({{"operador_nome", "op" + std::to_string(i)}}), OK);
  outra.join();
  // Both final values must be the last ones written by their own writer.
  EXPECT_EQ(guardada()["operador_nome"], "op30");
  EXPECT_EQ(guardada()["mov_armazem"], "30");
}

TEST_F(Ajustes_, SenhaEmTextoPuroProtegidaNaPartida) {
  // Written directly as plain JSON, bypassing config::save.
  std::ofstream(dados() / "config.json") << R"({"rest_password": "do-instalador", "filial": "04"})";
  _checar_reinstalacao(*api);
  // After the startup check the file no longer holds the password as plain text.
  EXPECT_EQ(ler(dados() / "config.json").find("do-instalador"), std::string::npos);
  // The bridge's config still gives back the original password.
  EXPECT_EQ(api->cfg()["rest_password"], "do-instalador");
  EXPECT_EQ(guardada()["filial"], "04");
}

TEST_F(Ajustes_, SenhaDoErpEChavesForaDaTabela) {
  EXPECT_EQ(salvar({{"rest_password", "erp-1"}, {"rest_user", "ana"}, {"chave_estranha", 1}}), OK);
  EXPECT_EQ(guardada()["rest_password"], "erp-1");
  // Unknown keys are dropped from the file without failing the request.
  EXPECT_FALSE(Config::parse(ler(dados() / "config.json")).contains("chave_estranha"));
  // The ERP password is stored, but not as plain text.
  EXPECT_EQ(ler(dados() / "config.json").find("erp-1"), std::string::npos);

  // An empty password keeps the stored one; only the explicit clear flag removes it.
  EXPECT_EQ(salvar({{"rest_password", ""}, {"filial", "02"}}), OK);
  EXPECT_EQ(guardada()["rest_password"], "erp-1");
  EXPECT_EQ(salvar({{"filial", "03"}}), OK);
  EXPECT_EQ(guardada()["rest_password"], "erp-1");
  // After a save the bridge works from the saved config.
  EXPECT_EQ(api->cfg()["filial"], "03") << "a configuracao gravada passa a ser a da ponte";

  EXPECT_EQ(salvar({{"rest_password_limpar", true}}), OK);
  EXPECT_EQ(guardada()["rest_password"], "");
}

TEST_F(Ajustes_, FalhaAoGravar) {
  // A folder in place of config.json makes the write fail.
  fs::create_directories(dados() / "config.json" / "ocupado");
  const Resultado r = salvar({{"filial", "02"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["campo"], "");
  // rfind from position 0 checks the message starts with the prefix; the failure names no field.
  EXPECT_EQ(r["erro"].get<std::string>().rfind("Falha ao salvar configuracao: ", 0), 0u) << r;
}

TEST(SenhaHash, FormatoEConferencia) {
  const std::string a = _senha_hash("abc"), b = _senha_hash("abc");
  EXPECT_NE(a, b) << "sal novo a cada senha";
  // "sha256$" is 7 characters, so the salt is the 16 hex digits at positions 7 to 22.
  EXPECT_EQ(a.substr(7, 16).find_first_not_of("0123456789abcdef"), std::string::npos);
  // With a fixed salt the hash is deterministic.
  EXPECT_EQ(_senha_hash("senha", "00112233"),
            "sha256$00112233$bc93ace3ddccecc754d5552670c44ae75c4707794975964092e520f049f2b8f2");

  const struct {
    const char* senha;
    std::string guardado;
    bool confere;
  } casos[] = {
      {"abc", a, true},
      {"abd", a, false},
      {"", _senha_hash(""), false},
      {"abc", "sha256$" + a.substr(7), true},
      {"abc", a + "$extra", false},
      {"abc", "semcifrao", false},
      {"abc", "sha256$$" + a.substr(24), false},
      {"abc", a.substr(0, a.size() - 1), false},
      // A hash stored by an earlier install: SHA-256 of salt + password, lower-case hex.
      {"senha", "sha256$00112233$bc93ace3ddccecc754d5552670c44ae75c4707794975964092e520f049f2b8f2", true},
      {"senha", "sha256$00112233$BC93ACE3DDCCECC754D5552670C44AE75C4707794975964092E520F049F2B8F2", false},
  };
  for (const auto& c : casos) EXPECT_EQ(_senha_confere(c.senha, c.guardado), c.confere) << c.guardado;
}

TEST(SenhaHash, VetorConhecido) {
  // echo -n "0011223344556677abc" | sha256sum
  EXPECT_EQ(_senha_hash("abc", "0011223344556677"),
            "sha256$0011223344556677$" "d8608874339c40a704baf37e39ecf11511c47ccbc8451cc696be00ecc06965e1");
}

TEST_F(Ajustes_, ReinstalacaoFazUmBackupPorIdEMantemCatalogo) {
  cache::init();
  // Leaves the catalog marked with the current format, so a reinstall keeps it.
  cache::resetar_catalogo();  // version mark of the current format
  cache::replace_produtos(Json::array({{{"cod", "P1"}, {"desc", "ROSA"}}}));
  config::save(Config{{"printer_name", "Zebra"}, {"senha_relatorios_hash", _senha_hash("1234")}});

  _checar_reinstalacao(*api);
  // No install-id.txt, so no backup and no change.
  EXPECT_TRUE(backups().empty()) << "sem install-id.txt nada acontece";

  instalar("  2026-12-16/abc-DEF_123456789\n");
  const auto hora_config = fs::last_write_time(dados() / "config.json");
  // Run twice with the same id: only one backup is made per id.
  _checar_reinstalacao(*api);
  _checar_reinstalacao(*api);
  ASSERT_EQ(backups().size(), 1u);
  const std::string nome = backups()[0].filename().string();
  // For 2026-12-16/abc-DEF_123456789 the name carries 20261216abcD: the id with separators
  // dropped, cut to 12 letters and digits.
  EXPECT_TRUE(std::regex_match(nome, std::regex(R"(config-\d{8}-\d{6}-20261216abcD\.json)"))) << nome;
  EXPECT_EQ(fs::last_write_time(backups()[0]), hora_config) << "a copia guarda as datas do arquivo";

  const Config c = guardada();
  // Stored id is trimmed of surrounding spaces and the newline.
  EXPECT_EQ(c["install_id"], "2026-12-16/abc-DEF_123456789");
  EXPECT_EQ(c["printer_name"], "Zebra");
  // The reports password survives the reinstall.
  EXPECT_TRUE(_senha_confere("1234", c["senha_relatorios_hash"]));
  EXPECT_EQ(api->cfg()["install_id"], "2026-12-16/abc-DEF_123456789");
  EXPECT_TRUE(cache::get_produto("P1")) << "mesmo formato: catalogo mantido";
}

TEST_F(Ajustes_, ReinstalacaoComFormatoNovoZeraOCatalogo) {
  cache::init();
  // Written without resetar_catalogo, so the catalog has no current-format mark.
  cache::replace_produtos(Json::array({{{"cod", "P1"}, {"desc", "ROSA"}}}));  // no version mark: older format
  config::save(Config::object());
  instalar("id-2");
  _checar_reinstalacao(*api);
  EXPECT_FALSE(cache::get_produto("P1"));
  // Products are gone and the catalog no longer counts as out of date.
  EXPECT_FALSE(cache::catalogo_desatualizado());
  EXPECT_EQ(guardada()["install_id"], "id-2");
}

TEST_F(Ajustes_, BackupDaMarca) {
  // With no config.json there is nothing to copy and an empty path comes back.
  EXPECT_EQ(_backup_config("qualquer"), fs::path()) << "sem config.json nao ha copia";
  config::save(Config{{"filial", "05"}});
  // A mark with no letters or digits; the test expects the name to end in -x.json, 7 characters
  // checked from the end.
  const fs::path p = _backup_config("-/.-");
  EXPECT_EQ(p.filename().string().substr(p.filename().string().size() - 7), "-x.json");
  EXPECT_EQ(ler(p), ler(dados() / "config.json"));
  // The copy keeps the original file's write time.
  EXPECT_EQ(fs::last_write_time(p), fs::last_write_time(dados() / "config.json"));
}

}  // namespace
