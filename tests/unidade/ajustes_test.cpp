// Settings operations: save_config checks and their order, reports password, ERP password, reinstall check, backups.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "bridge/ajustes.hpp"
#include "bridge/api.hpp"
#include "bridge/interno.hpp"
#include "armazenamento/cache.hpp"
#include "base/config.hpp"

namespace fs = std::filesystem;

namespace {

std::string ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Ajustes_ : public ::testing::Test {
 protected:
  fs::path raiz, instalacao;
  std::unique_ptr<Api> api;
  void SetUp() override {
    char modelo[] = "/tmp/ajustes_test_XXXXXX";
    raiz = mkdtemp(modelo);
    instalacao = raiz / "instalacao";
    fs::create_directories(instalacao);
    setenv("APPDATA", raiz.c_str(), 1);
    setenv("ETIQUETA_PASTA_INSTALACAO", instalacao.c_str(), 1);
    api = std::make_unique<Api>(Api::SemInicio{});
  }
  void TearDown() override { fs::remove_all(raiz); }

  Resultado salvar(const Json& pedido) { return api->chamar("save_config", pedido); }
  Config guardada() const { return config::load(); }
  std::string hash() const { return guardada()["senha_relatorios_hash"]; }
  fs::path dados() const { return config::base_dir(); }
  void instalar(const std::string& id) const { std::ofstream(instalacao / "install-id.txt") << id; }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> v;
    if (fs::exists(dados() / "backup")) {
      for (const auto& e : fs::directory_iterator(dados() / "backup")) v.push_back(e.path());
    }
    return v;
  }
};

const Resultado OK = {{"ok", true}, {"erro", ""}};

Resultado falha(const char* msg, const char* campo) { return _erro(msg, campo); }

constexpr const char* MSG_ESTACAO =
    "A estacao da etiqueta tem de ter exatamente 2 caracteres (letras/numeros), ex.: G1.";
constexpr const char* MSG_ABAS = "Deixe pelo menos uma tela visivel no menu.";
constexpr const char* MSG_SENHA_ATUAL =
    "Senha atual incorreta. Para trocar ou remover a senha dos relatorios, digite a senha que vale hoje.";
constexpr const char* MSG_SENHA_CURTA = "A senha dos relatorios precisa de pelo menos 4 caracteres.";

TEST_F(Ajustes_, CodigoDaEstacao) {
  const struct {
    Json enviado;
    Json guardado;  // null when refused
  } casos[] = {
      {"g-1", "G1"}, {" a b ", "AB"}, {"", ""}, {"--", ""}, {"G12", nullptr}, {"X", nullptr}, {7, nullptr},
  };
  for (const auto& c : casos) {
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
  EXPECT_EQ(salvar({{"aba_etiqueta", false}}), falha(MSG_ABAS, "abas"));
  EXPECT_EQ(guardada()["aba_etiqueta"], true);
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
  EXPECT_EQ(salvar(tudo_errado), falha(MSG_ESTACAO, "estacao_id"));
  Json sem_estacao = tudo_errado;
  sem_estacao.erase("estacao_id");
  EXPECT_EQ(salvar(sem_estacao), falha(MSG_ABAS, "abas"));
  sem_estacao.erase("aba_etiqueta");
  EXPECT_EQ(salvar(sem_estacao), falha(MSG_SENHA_CURTA, "senha_relatorios"));
  EXPECT_EQ(guardada()["printer_name"], "");
}

TEST_F(Ajustes_, SenhaDosRelatorios) {
  EXPECT_EQ(salvar({{"senha_relatorios_nova", "123"}}), falha(MSG_SENHA_CURTA, "senha_relatorios"));
  EXPECT_EQ(hash(), "");

  // The first password needs no current one; it is trimmed before hashing.
  EXPECT_EQ(salvar({{"senha_relatorios_nova", "  1234 "}}), OK);
  const std::string h = hash();
  EXPECT_TRUE(_senha_confere("1234", h));
  EXPECT_FALSE(_senha_confere("  1234 ", h));
  EXPECT_EQ(api->chamar("validar_senha_relatorios", {{"senha", "1234"}}), OK);

  // Changing it with the wrong current password costs 0.6 s and keeps the old hash.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(salvar({{"senha_relatorios_nova", "abcdef"}, {"senha_relatorios_atual", "9999"}}),
            falha(MSG_SENHA_ATUAL, "senha_relatorios_atual"));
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
  EXPECT_EQ(api->chamar("validar_senha_relatorios", Json::object()), OK) << "sem senha a tela abre";
}

// Switches sent as text follow the shared truth rule: "false" is false (it used to count as true, being non-empty).
TEST_F(Ajustes_, ChavesDeTextoFalseSaoFalsas) {
  config::save(Config{{"aba_apontamento", false}, {"aba_estoque", false}, {"aba_historico", false},
                      {"aba_relatorios", false}});
  EXPECT_EQ(salvar({{"aba_etiqueta", "false"}}), falha(MSG_ABAS, "abas"));

  ASSERT_EQ(salvar({{"senha_relatorios_nova", "1234"}}), OK);
  EXPECT_EQ(salvar({{"senha_relatorios_remover", "false"}, {"senha_relatorios_nova", "abcdef"},
                    {"senha_relatorios_atual", "1234"}}),
            OK);
  EXPECT_TRUE(_senha_confere("abcdef", hash())) << "a senha nova vale; nada foi removido";
}

TEST_F(Ajustes_, HashNuncaEscritoPeloPedido) {
  const std::string forjado = _senha_hash("forjada");
  EXPECT_EQ(salvar({{"senha_relatorios_hash", forjado}}), OK);
  EXPECT_EQ(hash(), "");
  salvar({{"senha_relatorios_nova", "boa1"}});
  const std::string h = hash();
  EXPECT_EQ(salvar({{"senha_relatorios_hash", forjado}, {"texto", "grande"}}), OK);
  EXPECT_EQ(hash(), h);
  EXPECT_EQ(guardada()["texto"], "grande");
}

TEST_F(Ajustes_, ValidarSenhaErrada) {
  salvar({{"senha_relatorios_nova", "segredo"}});
  for (const Json& arg : {Json{{"senha", "errada"}}, Json{{"senha", ""}}, Json::object()}) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(api->chamar("validar_senha_relatorios", arg), falha("Senha incorreta.", "senha")) << arg;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(590));
  }
}

TEST_F(Ajustes_, SenhaDoErpEChavesForaDaTabela) {
  EXPECT_EQ(salvar({{"rest_password", "erp-1"}, {"rest_user", "ana"}, {"chave_estranha", 1}}), OK);
  EXPECT_EQ(guardada()["rest_password"], "erp-1");
  EXPECT_FALSE(Config::parse(ler(dados() / "config.json")).contains("chave_estranha"));
  EXPECT_EQ(ler(dados() / "config.json").find("erp-1"), std::string::npos);

  EXPECT_EQ(salvar({{"rest_password", ""}, {"filial", "02"}}), OK);
  EXPECT_EQ(guardada()["rest_password"], "erp-1");
  EXPECT_EQ(salvar({{"filial", "03"}}), OK);
  EXPECT_EQ(guardada()["rest_password"], "erp-1");
  EXPECT_EQ(api->cfg()["filial"], "03") << "a configuracao gravada passa a ser a da ponte";

  EXPECT_EQ(salvar({{"rest_password_limpar", true}}), OK);
  EXPECT_EQ(guardada()["rest_password"], "");
}

TEST_F(Ajustes_, FalhaAoGravar) {
  fs::create_directories(dados() / "config.json" / "ocupado");
  const Resultado r = salvar({{"filial", "02"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["campo"], "");
  EXPECT_EQ(r["erro"].get<std::string>().rfind("Falha ao salvar configuracao: ", 0), 0u) << r;
}

TEST(SenhaHash, FormatoEConferencia) {
  const std::string a = _senha_hash("abc"), b = _senha_hash("abc");
  EXPECT_NE(a, b) << "sal novo a cada senha";
  EXPECT_EQ(a.substr(7, 16).find_first_not_of("0123456789abcdef"), std::string::npos);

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
  cache::resetar_catalogo();  // version mark of the current format
  cache::replace_produtos(Json::array({{{"cod", "P1"}, {"desc", "ROSA"}}}));
  config::save(Config{{"printer_name", "Zebra"}, {"senha_relatorios_hash", _senha_hash("1234")}});

  _checar_reinstalacao(*api);
  EXPECT_TRUE(backups().empty()) << "sem install-id.txt nada acontece";

  instalar("  2026-12-16/abc-DEF_123456789\n");
  const auto hora_config = fs::last_write_time(dados() / "config.json");
  _checar_reinstalacao(*api);
  _checar_reinstalacao(*api);
  ASSERT_EQ(backups().size(), 1u);
  const std::string nome = backups()[0].filename().string();
  EXPECT_TRUE(std::regex_match(nome, std::regex(R"(config-\d{8}-\d{6}-20261216abcD\.json)"))) << nome;
  EXPECT_EQ(fs::last_write_time(backups()[0]), hora_config) << "a copia guarda as datas do arquivo";

  const Config c = guardada();
  EXPECT_EQ(c["install_id"], "2026-12-16/abc-DEF_123456789");
  EXPECT_EQ(c["printer_name"], "Zebra");
  EXPECT_TRUE(_senha_confere("1234", c["senha_relatorios_hash"]));
  EXPECT_EQ(api->cfg()["install_id"], "2026-12-16/abc-DEF_123456789");
  EXPECT_TRUE(cache::get_produto("P1")) << "mesmo formato: catalogo mantido";
}

TEST_F(Ajustes_, ReinstalacaoComFormatoNovoZeraOCatalogo) {
  cache::init();
  cache::replace_produtos(Json::array({{{"cod", "P1"}, {"desc", "ROSA"}}}));  // no version mark: older format
  config::save(Config::object());
  instalar("id-2");
  _checar_reinstalacao(*api);
  EXPECT_FALSE(cache::get_produto("P1"));
  EXPECT_FALSE(cache::catalogo_desatualizado());
  EXPECT_EQ(guardada()["install_id"], "id-2");
}

TEST_F(Ajustes_, BackupDaMarca) {
  EXPECT_EQ(_backup_config("qualquer"), fs::path()) << "sem config.json nao ha copia";
  config::save(Config{{"filial", "05"}});
  const fs::path p = _backup_config("-/.-");
  EXPECT_EQ(p.filename().string().substr(p.filename().string().size() - 7), "-x.json");
  EXPECT_EQ(ler(p), ler(dados() / "config.json"));
  EXPECT_EQ(fs::last_write_time(p), fs::last_write_time(dados() / "config.json"));
}

}  // namespace
