// Updater state machine without a network: manifest URL, ready update, apply, confirm, roll-back, failed installs.
#include "atualizacao/atualizador.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "atualizacao/atualizador_interno.hpp"
#include "base/diagnostics.hpp"
#include "base/versao.hpp"
#include "../comum/pasta_dados.hpp"

namespace fs = std::filesystem;
using atualizador::Json;

namespace {

// Every test process gets its own data folder before anything reads APPDATA.
const fs::path DADOS = teste::pasta_dados();

// Reads in binary mode so the bytes compare exactly with what was written, including state files
// checked byte for byte before and after a failed apply.
std::string ler(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the file is complete before the next line reads or hashes it.
void escrever(const fs::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

std::string log_inteiro() {
  // Flushing first puts the lines just logged by the code under test on disk before _tail_log
  // reads them back; the last 400 lines are joined so a test can search them with find.
  LOG->flush();
  std::string tudo;
  for (const auto& l : diagnostics::_tail_log(400)) tudo += l;
  return tudo;
}

// Records each start instead of starting anything; `falhar` makes it refuse like a missing executable.
struct DisparadorFalso {
  // One entry per start, in call order: the program path as a string and its arguments.
  std::vector<std::pair<std::string, std::vector<std::string>>> chamadas;
  bool falhar = false;
  // The returned function captures this, so the DisparadorFalso must outlive every call; falhar is
  // read at call time, so setting it after funcao() still takes effect.
  atualizador::Disparador funcao() {
    return [this](const fs::path& p, const std::vector<std::string>& a) {
      // This message is the one InstaladorQueNaoDisparaMantemAPronta expects to find in
      // parentheses in the log line.
      if (falhar) throw std::runtime_error("No such file or directory");
      chamadas.emplace_back(p.string(), a);
    };
  }
};

class Atualizador : public ::testing::Test {
 protected:
  fs::path pasta;
  void SetUp() override {
    // Each test starts from the idle state: no ready, applying, current or failure records left by
    // an earlier test.
    fs::remove_all(atualizador::pasta());
    pasta = atualizador::pasta();
  }
  // A verified ready update of `versao`, as a check would have left it.
  Json preparar_pronta(const std::string& versao, const std::string& nome = "Setup-novo.exe") {
    // The version is part of the content, so installers for different versions hash differently;
    // the hash is taken from the file just written, so pronta() accepts the record until that file
    // changes.
    const fs::path setup = pasta / nome;
    escrever(setup, "instalador " + versao);
    const Json reg = {{"versao", versao},
                      {"setup", setup.string()},
                      {"sha256", atualizador::sha256_arquivo(setup)},
                      {"novidades", Json::array({"Nova tela"})}};
    atualizador::gravar_json(pasta / "pronta.json", reg);
    return reg;
  }
  // A missing or unreadable file becomes a null Json, so comparing it with an object fails the
  // check instead of throwing.
  Json estado(const char* arquivo) { return atualizador::ler_json(pasta / arquivo).value_or(Json()); }
};

}  // namespace

TEST(UrlManifesto, BaseCanalEPacote) {
  const std::string pac = versao::PACOTE;
  const std::string padrao = std::string(atualizador::URL_PADRAO()) + "/" + pac + "/versao.json";
  // Trailing slashes and surrounding spaces on the base are dropped; only the exact lowercase
  // channel "piloto" adds a path segment, so "Piloto" and " piloto" get the plain URL; a blank
  // base falls back to URL_PADRAO().
  const std::vector<std::tuple<std::string, std::string, std::string>> casos = {
      {"https://p.exemplo/etq", "normal", "https://p.exemplo/etq/" + pac + "/versao.json"},
      {"https://p.exemplo/etq/", "normal", "https://p.exemplo/etq/" + pac + "/versao.json"},
      {"  https://p.exemplo/etq//  ", "normal", "https://p.exemplo/etq/" + pac + "/versao.json"},
      {"https://p.exemplo/etq", "piloto", "https://p.exemplo/etq/piloto/" + pac + "/versao.json"},
      {"https://p.exemplo/etq", "Piloto", "https://p.exemplo/etq/" + pac + "/versao.json"},
      {"https://p.exemplo/etq", " piloto", "https://p.exemplo/etq/" + pac + "/versao.json"},
      {"", "normal", padrao},
      {"   ", "qualquer", padrao},
  };
  for (const auto& [url, canal, esperado] : casos) {
    // Starting from the defaults leaves only the two keys under test different between cases.
    Config cfg = config::DEFAULTS();
    cfg["url_atualizacoes"] = url;
    cfg["canal"] = canal;
    EXPECT_EQ(atualizador::url_manifesto(cfg), esperado) << "'" << url << "' canal '" << canal << "'";
  }
}

TEST_F(Atualizador, ProntaSoValeComOInstaladorIntacto) {
  EXPECT_FALSE(atualizador::pronta());
  const Json reg = preparar_pronta("9.0.0");
  ASSERT_TRUE(atualizador::pronta());
  EXPECT_EQ(*atualizador::pronta(), reg);

  // The record still names this file and its old hash, so changing the content after verification
  // must make the update count as not ready.
  escrever(reg["setup"].get<std::string>(), "trocado depois de verificado");
  EXPECT_FALSE(atualizador::pronta());
  fs::remove(reg["setup"].get<std::string>());
  EXPECT_FALSE(atualizador::pronta());

  // Damaged state files read as absent.
  preparar_pronta("9.0.0");
  // Empty text, truncated JSON, an array, a bare string and an object whose version is a number
  // must all read as no ready update.
  for (const char* ruim : {"", "{", "[]", "\"x\"", "{\"versao\": 5}"}) {
    escrever(pasta / "pronta.json", ruim);
    EXPECT_FALSE(atualizador::pronta()) << ruim;
  }
  // A record without release notes shows an empty list.
  Json sem = preparar_pronta("9.0.0");
  sem.erase("novidades");
  atualizador::gravar_json(pasta / "pronta.json", sem);
  EXPECT_EQ((*atualizador::pronta())["novidades"], Json::array());
}

TEST_F(Atualizador, AplicarGravaAplicandoEDisparaComArgumentos) {
  DisparadorFalso d;
  // No pronta.json yet, so aplicar declines and starts nothing.
  EXPECT_FALSE(atualizador::aplicar(d.funcao()));
  EXPECT_TRUE(d.chamadas.empty());

  // The current record supplies setup_anterior, the installer a later roll-back would run.
  atualizador::gravar_json(pasta / "atual.json", Json{{"versao", "2.3.0"}, {"setup", "/x/Setup-antigo.exe"}});
  const Json reg = preparar_pronta("9.0.0");
  ASSERT_TRUE(atualizador::aplicar(d.funcao()));
  ASSERT_EQ(d.chamadas.size(), 1u);
  EXPECT_EQ(d.chamadas[0].first, reg["setup"]);
  EXPECT_EQ(d.chamadas[0].second,
            (std::vector<std::string>{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS"}));
  // The attempt count starts at 0 here; volta raises it on each start of the new version.
  EXPECT_EQ(estado("aplicando.json"), (Json{{"versao", "9.0.0"},
                                            {"tentativas", 0},
                                            {"setup_novo", reg["setup"]},
                                            {"setup_anterior", "/x/Setup-antigo.exe"}}));
  // The ready record is consumed once the installer has been started.
  EXPECT_FALSE(fs::exists(pasta / "pronta.json"));
  EXPECT_NE(log_inteiro().find("atualizacao: instalando 9.0.0 (" + reg["setup"].get<std::string>() + ")"),
            std::string::npos);
}

TEST_F(Atualizador, InstaladorQueNaoDisparaMantemAPronta) {
  preparar_pronta("9.0.0");
  const std::string antes = ler(pasta / "pronta.json");
  DisparadorFalso d;
  d.falhar = true;
  // A starter that throws must leave pronta.json byte-identical and write no applying record, so
  // the same update can be tried again.
  EXPECT_FALSE(atualizador::aplicar(d.funcao()));
  EXPECT_EQ(ler(pasta / "pronta.json"), antes);
  EXPECT_FALSE(fs::exists(pasta / "aplicando.json"));
  EXPECT_TRUE(atualizador::pronta());
  EXPECT_NE(log_inteiro().find("atualizacao: nao consegui disparar o instalador 9.0.0 (No such file or directory); "
                               "segue na versao atual"),
            std::string::npos);
}

// The first start of the new version is 1; starts 1 and 2 open it, start 3 refuses it and runs the previous one.
TEST_F(Atualizador, TresPartidasSemConfirmacaoVoltam) {
  const fs::path anterior = pasta / "Setup-2.3.0.exe";
  escrever(anterior, "anterior");
  // The pending version equals the running one, so this is the case where the new version was
  // installed but never confirmed, not the one where the install failed to take.
  atualizador::gravar_json(pasta / "aplicando.json", Json{{"versao", versao::VERSAO},
                                                          {"tentativas", 0},
                                                          {"setup_novo", (pasta / "Setup-novo.exe").string()},
                                                          {"setup_anterior", anterior.string()}});
  DisparadorFalso d;
  EXPECT_FALSE(atualizador::volta(d.funcao()));
  EXPECT_EQ(estado("aplicando.json")["tentativas"], 1);
  EXPECT_FALSE(atualizador::volta(d.funcao()));
  EXPECT_EQ(estado("aplicando.json")["tentativas"], 2);
  EXPECT_TRUE(d.chamadas.empty());
  // Third start: the count would reach 3, so the previous installer is started with the usual
  // silent arguments and the running version goes on the refused list.
  EXPECT_TRUE(atualizador::volta(d.funcao()));
  ASSERT_EQ(d.chamadas.size(), 1u);
  EXPECT_EQ(d.chamadas[0].first, anterior.string());
  EXPECT_EQ(d.chamadas[0].second, atualizador::ARGS_SETUP());
  EXPECT_FALSE(fs::exists(pasta / "aplicando.json"));
  EXPECT_EQ(atualizador::recusadas(), std::vector<std::string>{versao::VERSAO});
  EXPECT_NE(log_inteiro().find(std::string("atualizacao: versao ") + versao::VERSAO + " nao abriu 3 vezes; voltando para " +
                               anterior.string()),
            std::string::npos);
  // Back to idle: further starts do nothing.
  EXPECT_FALSE(atualizador::volta(d.funcao()));
  EXPECT_EQ(d.chamadas.size(), 1u);
}

TEST_F(Atualizador, SemInstaladorAnteriorRecusaMasSegue) {
  // tentativas 2 makes the next start the third one, and the empty setup_anterior leaves nothing
  // to run back to.
  atualizador::gravar_json(pasta / "aplicando.json", Json{{"versao", versao::VERSAO},
                                                          {"tentativas", 2},
                                                          {"setup_novo", "x"},
                                                          {"setup_anterior", ""}});
  DisparadorFalso d;
  // False means the process carries on in the refused version, since there is no installer to go
  // back with.
  EXPECT_FALSE(atualizador::volta(d.funcao()));
  EXPECT_TRUE(d.chamadas.empty());
  EXPECT_EQ(atualizador::recusadas(), std::vector<std::string>{versao::VERSAO});
  EXPECT_NE(log_inteiro().find("nao ha instalador anterior nesta maquina; republicar a versao anterior no portal"),
            std::string::npos);
}

// An installer that ran but left the old version: counted; the second time the version is refused.
TEST_F(Atualizador, InstalacaoQueNaoPegaDuasVezesRecusa) {
  DisparadorFalso d;
  for (int vez = 1; vez <= 2; ++vez) {
    // The pending version differs from the running one, meaning the installer ran but the old
    // version is still in place; each time the record is dropped and the count for that version in
    // falhas.json goes up by one.
    atualizador::gravar_json(pasta / "aplicando.json", Json{{"versao", "9.0.0"},
                                                            {"tentativas", 0},
                                                            {"setup_novo", "x"},
                                                            {"setup_anterior", ""}});
    EXPECT_FALSE(atualizador::volta(d.funcao()));
    EXPECT_FALSE(fs::exists(pasta / "aplicando.json"));
    EXPECT_EQ(estado("falhas.json")["9.0.0"], vez);
    // One failure is tolerated; the second puts the version on the refused list.
    EXPECT_EQ(atualizador::recusadas().size(), vez == 1 ? 0u : 1u);
  }
  EXPECT_EQ(atualizador::recusadas(), std::vector<std::string>{"9.0.0"});
  EXPECT_TRUE(d.chamadas.empty());
  const std::string log = log_inteiro();
  EXPECT_NE(log.find(std::string("atualizacao: aplicando 9.0.0 mas rodando ") + versao::VERSAO +
                     "; instalacao nao pegou, descartada"),
            std::string::npos);
  EXPECT_NE(log.find("atualizacao: instalador de 9.0.0 falhou 2 vezes; recusada nesta maquina"), std::string::npos);
}

TEST_F(Atualizador, ConfirmarGuardaSoOInstaladorDaVersaoEmUso) {
  const fs::path novo = pasta / "Setup-Novo.exe";
  // Installers in several letter cases plus a non-installer file, to show which names confirmar
  // removes.
  for (const char* nome : {"Setup-Novo.exe", "Setup-2.3.0.exe", "velho.EXE", "outro.Exe", "notas.txt"}) {
    escrever(pasta / nome, nome);
  }
  // The recorded path differs from the file's only in letter case and separators.
  std::string registrado = (pasta / "setup-novo.exe").string();
  atualizador::gravar_json(pasta / "aplicando.json", Json{{"versao", versao::VERSAO},
                                                          {"tentativas", 1},
                                                          {"setup_novo", registrado},
                                                          {"setup_anterior", (pasta / "Setup-2.3.0.exe").string()}});
  // Confirming deletes every .exe-like file except the one matching the recorded new installer,
  // ignoring case, writes atual.json with the recorded path as given, and removes the applying
  // record.
  atualizador::confirmar();
  std::set<std::string> restantes;
  for (const auto& e : fs::directory_iterator(pasta)) restantes.insert(e.path().filename().string());
  EXPECT_EQ(restantes, (std::set<std::string>{"Setup-Novo.exe", "notas.txt", "atual.json"}));
  EXPECT_EQ(estado("atual.json"), (Json{{"versao", versao::VERSAO}, {"setup", registrado}}));
  EXPECT_NE(log_inteiro().find(std::string("atualizacao: versao ") + versao::VERSAO + " confirmada"), std::string::npos);

  // Nothing pending, or another version pending: nothing happens.
  atualizador::confirmar();
  // A pending record for another version is left in place, and no installer is removed.
  atualizador::gravar_json(pasta / "aplicando.json", Json{{"versao", "9.9.9"}, {"tentativas", 0}});
  atualizador::confirmar();
  EXPECT_TRUE(fs::exists(pasta / "aplicando.json"));
  EXPECT_TRUE(fs::exists(novo));
}

// State files are replaced whole: a reader never sees a half-written file, and no ".tmp" is left behind.
TEST_F(Atualizador, EstadoGravadoPorInteiro) {
  std::atomic<bool> parar{false};
  // The writer keeps replacing the file with a 5000-character setup field while the main thread
  // reads it as fast as it can.
  std::thread escritor([&] {
    for (int i = 0; !parar; ++i) {
      atualizador::gravar_json(pasta / "atual.json",
                               Json{{"versao", std::to_string(i)}, {"setup", std::string(5000, 'x')}});
    }
  });
  int lidas = 0;
  const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < fim) {
    // ler_json may find no readable file at a given moment; only reads that parse are counted, and
    // each must hold the whole field.
    if (auto v = atualizador::ler_json(pasta / "atual.json")) {
      ASSERT_EQ((*v)["setup"].get<std::string>().size(), 5000u);
      ++lidas;
    }
  }
  parar = true;
  escritor.join();
  // At least one successful read is needed, or the loop above checked nothing.
  EXPECT_GT(lidas, 0);
  EXPECT_FALSE(fs::exists(pasta / "atual.json.tmp"));
}

// The real starter: its own session, the arguments in order, no descriptor of this process inherited.
TEST_F(Atualizador, DisparoDestacadoSemHerdarDescritores) {
  // A missing executable must surface as an exception rather than a silent no-op.
  EXPECT_THROW(atualizador::disparar(pasta / "nao-existe.exe", {}), std::runtime_error);
#ifdef _WIN32
  // Under Wine the shell script would run as a host process whose image stays locked after it ends, leaving the
  // update folder impossible to remove for the next test.
  GTEST_SKIP() << "the started program is a shell script reading /proc (session, descriptors): checked on Linux";
#endif
  const fs::path script = pasta / "Setup.exe";
  const fs::path saida = pasta / "saida.txt";
  // The script writes its arguments, its pid, field 6 of /proc/self stat (the session id) and its
  // open descriptors to a .tmp file, then renames it, so the polling loop never reads half the
  // output.
  escrever(script, "#!/bin/sh\n{ echo \"$@\"; echo \"$$\"; cut -d' ' -f6 /proc/$$/stat; ls /proc/$$/fd; } > \"" +
                       saida.string() + ".tmp\"\nmv \"" + saida.string() + ".tmp\" \"" + saida.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  // Opened without O_CLOEXEC and duplicated to 77, which dup2 also leaves inheritable; seeing 77
  // in the child would mean the starter passed on this process's descriptors.
  const int herdavel = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(::dup2(herdavel, 77), 0);
  atualizador::disparar(script, atualizador::ARGS_SETUP());
  // Waits up to 200 x 20 ms = 4 s for the detached script to finish.
  for (int i = 0; i < 200 && !fs::exists(saida); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::close(77);
  ::close(herdavel);
  std::istringstream linhas(ler(saida));
  std::string args, pid, sid, fd;
  std::getline(linhas, args);
  std::getline(linhas, pid);
  std::getline(linhas, sid);
  EXPECT_EQ(args, "/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS");
  EXPECT_EQ(pid, sid) << "the installer leads its own session";
  while (std::getline(linhas, fd)) EXPECT_NE(fd, "77");
}

// Cancelling a ready update deletes its installer only when it lives in the update folder.
TEST_F(Atualizador, CancelarNaoApagaForaDaPasta) {
  const fs::path fora = DADOS / "fora.exe";
  escrever(fora, "de outro programa");
  // The ready record points at an installer outside the update folder.
  atualizador::gravar_json(pasta / "pronta.json", Json{{"versao", "9.0.0"}, {"setup", fora.string()}});
  // The record is removed but the outside file is kept.
  atualizador::cancelar_pronta();
  EXPECT_TRUE(fs::exists(fora));
  EXPECT_FALSE(fs::exists(pasta / "pronta.json"));

  const Json reg = preparar_pronta("9.0.0");
  // An installer inside the update folder is deleted along with its record.
  atualizador::cancelar_pronta();
  EXPECT_FALSE(fs::exists(reg["setup"].get<std::string>()));
}
