// The Windows implementations of the seams, run under Wine on the build machine and on a Windows station as they are:
// whole-file replacement, copies with times, folders, machine name, environment, local time, single instance,
// DPAPI protection at rest, random bytes, the detached start's argument quoting and the start-up prerequisites
// readers.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first: windows.h would bring the old winsock.h
#include <windows.h>
// after windows.h, whose types it uses
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/codificacao.hpp"
#include "base/config.hpp"
#include "plataforma/aleatorio.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/falhas.hpp"
#include "plataforma/instancia.hpp"
#include "plataforma/janela.hpp"
#include "plataforma/preflight_leitores.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/protecao.hpp"
#include "plataforma/sistema.hpp"
#include "plataforma/soquete.hpp"

namespace fs = std::filesystem;

namespace {

std::string ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// This test program's own file, which some tests start again as a child process.
fs::path este_programa() {
  wchar_t caminho[MAX_PATH];
  return fs::path(std::wstring(caminho, GetModuleFileNameW(nullptr, caminho, MAX_PATH)));
}

// A child's role comes through the environment; an empty value is no role.
bool papel(const char* nome) {
  const char* v = std::getenv(nome);
  return v && *v;
}

class Pasta : public ::testing::Test {
 protected:
  void SetUp() override { dir = plataforma::criar_pasta_temporaria("etiqueta-win-"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<fs::path> conteudo() const {
    std::vector<fs::path> r;
    for (const auto& e : fs::directory_iterator(dir)) r.push_back(e.path().filename());
    return r;
  }
  fs::path dir;
};

}  // namespace

TEST_F(Pasta, GravacaoAtomicaSubstituiPorInteiroSemDeixarTemporario) {
  const fs::path alvo = dir / u8"configuração.json";
  plataforma::gravar_atomico(alvo, "antigo, mais comprido");
  plataforma::gravar_atomico(alvo, std::string("novo\0x", 6));
  EXPECT_EQ(ler(alvo), std::string("novo\0x", 6));
  EXPECT_EQ(conteudo(), std::vector<fs::path>{alvo.filename()});
}

TEST_F(Pasta, FalhaNaGravacaoDeixaOAntigoENenhumRastro) {
  // A folder where the file should go cannot be replaced by a file: the rename fails.
  const fs::path ocupado = dir / "ocupado";
  fs::create_directory(ocupado);
  fs::path nome_no_erro;
  try {
    plataforma::gravar_atomico(ocupado, "x");
    ADD_FAILURE() << "gravou sobre uma pasta";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("ocupado"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(ocupado));
  EXPECT_EQ(conteudo(), std::vector<fs::path>{"ocupado"});
  // A missing folder: nothing created anywhere.
  EXPECT_THROW(plataforma::gravar_atomico(dir / "nao-existe" / "a.json", "x"), std::system_error);
  EXPECT_EQ(conteudo(), std::vector<fs::path>{"ocupado"});
}

TEST_F(Pasta, GravacoesConcorrentesDeixamUmArquivoInteiro) {
  const fs::path alvo = dir / "c.json";
  const std::string a(200000, 'a'), b(100000, 'b');
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        try {
          plataforma::gravar_atomico(alvo, i % 2 ? a : b);
        } catch (const std::system_error&) {
          // Windows refuses a rename over a file another writer is renaming at that instant; the file stays whole.
        }
      }
    });
  for (auto& t : ts) t.join();
  const std::string fim = ler(alvo);
  EXPECT_TRUE(fim == a || fim == b) << fim.size();
  EXPECT_EQ(conteudo(), std::vector<fs::path>{"c.json"});
}

TEST_F(Pasta, CopiaGuardaADataDeModificacao) {
  const fs::path origem = dir / "origem.txt", destino = dir / "copia.txt";
  plataforma::gravar_atomico(origem, "dados");
  const auto antiga = fs::last_write_time(origem) - std::chrono::hours(24 * 400);
  fs::last_write_time(origem, antiga);
  plataforma::copiar_com_tempos(origem, destino);
  EXPECT_EQ(ler(destino), "dados");
  EXPECT_EQ(fs::last_write_time(destino), antiga);
  EXPECT_THROW(plataforma::copiar_com_tempos(origem, destino), fs::filesystem_error);
}

TEST(Pastas, DoProgramaPessoalConfiguracoesETemporarias) {
  const fs::path prog = plataforma::pasta_programa();
  EXPECT_TRUE(fs::exists(prog / este_programa().filename())) << prog.string();
  for (const fs::path& p : {plataforma::pasta_pessoal(), plataforma::pasta_configuracoes_usuario()}) {
    EXPECT_TRUE(p.is_absolute()) << p.string();
  }
  const fs::path a = plataforma::criar_pasta_temporaria("etq-"), b = plataforma::criar_pasta_temporaria("etq-");
  EXPECT_NE(a, b);
  for (const auto& p : {a, b}) {
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(p.filename().string().rfind("etq-", 0), 0u) << p.string();
    EXPECT_EQ(p.parent_path() / "", fs::temp_directory_path() / "") << p.string();
    fs::remove(p);
  }
}

TEST(Sistema, NomeAmbienteEHoraLocal) {
  EXPECT_FALSE(plataforma::nome_maquina().empty());
  plataforma::definir_ambiente("ETIQUETA_TESTE_AMBIENTE", "um valor");
  ASSERT_NE(std::getenv("ETIQUETA_TESTE_AMBIENTE"), nullptr);
  EXPECT_STREQ(std::getenv("ETIQUETA_TESTE_AMBIENTE"), "um valor");
  plataforma::definir_ambiente("ETIQUETA_TESTE_AMBIENTE", "outro");
  EXPECT_STREQ(std::getenv("ETIQUETA_TESTE_AMBIENTE"), "outro");
  for (const std::time_t t : {std::time_t{0} + 86400, std::time_t{1700000000}, std::time_t{1782000000}}) {
    std::tm tm = plataforma::hora_local(t);
    EXPECT_EQ(std::mktime(&tm), t);
  }
}

TEST(Instancia, SegundaTentativaRecusada) {
  EXPECT_TRUE(plataforma::instancia_unica());
  EXPECT_FALSE(plataforma::instancia_unica());
}

TEST(Protecao, DpapiIdaEVolta) {
  const fs::path nenhuma;  // DPAPI keeps no key file
  for (const std::string& segredo : {std::string("s3nh@ com espaço"), std::string(1000, 'x'), std::string("a\0b", 3)}) {
    const std::string guardado = protecao::proteger(segredo, nenhuma);
    EXPECT_EQ(guardado.rfind(protecao::PREFIXO_DPAPI, 0), 0u);
    EXPECT_TRUE(protecao::protegido(guardado));
    EXPECT_EQ(guardado.find(segredo), std::string::npos);
    EXPECT_EQ(protecao::desproteger(guardado, nenhuma), segredo);
  }
}

TEST(Protecao, ValorQueNaoAbreDaNada) {
  const std::string bom = protecao::proteger("segredo", {});
  auto bytes = *codificacao::de_base64(bom.substr(6));
  bytes.back() ^= 0x01;  // the blob's signature
  const std::string adulterado = "dpapi:" + codificacao::base64(bytes);
  for (const std::string& v : {adulterado, std::string("dpapi:@@@@"), std::string("dpapi:"),
                               std::string("aesgcm:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), std::string("claro")}) {
    EXPECT_EQ(protecao::desproteger(v, {}), std::nullopt) << v;
  }
  // The reason keeps the system's error code, and nothing of the value.
  std::string motivo;
  EXPECT_EQ(protecao::desproteger(adulterado, {}, &motivo), std::nullopt);
  EXPECT_EQ(motivo.rfind("CryptUnprotectData falhou com o erro ", 0), 0u) << motivo;
  EXPECT_GT(motivo.size(), std::string("CryptUnprotectData falhou com o erro ").size()) << motivo;
}

TEST(Aleatorio, BytesDoGeradorDoSistema) {
  std::vector<std::uint8_t> a(64), b(64), zero(64);
  plataforma::bytes_aleatorios(a);
  plataforma::bytes_aleatorios(b);
  EXPECT_NE(a, b);
  EXPECT_NE(a, zero);
  plataforma::bytes_aleatorios(std::span<std::uint8_t>());
}

// The detached child: this same program, asked through the environment to write its own command line back, one
// argument per line, as Windows' own parser reads it.
TEST(Destacado, Filho) {
  if (papel("ETIQUETA_FILHO_QUEBRA")) GTEST_SKIP();
  if (!papel("ETIQUETA_FILHO_SAIDA")) GTEST_SKIP() << "so roda como processo filho";
  const char* saida = std::getenv("ETIQUETA_FILHO_SAIDA");
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::ofstream f(fs::path(saida) += ".parcial", std::ios::binary);
  for (int i = 1; i < n; ++i) {
    const std::wstring w = argv[i];
    std::string u(
        static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, u.data(), static_cast<int>(u.size()), nullptr, nullptr);
    u.pop_back();
    f << u << '\n';
  }
  f.close();
  fs::rename(fs::path(saida) += ".parcial", saida);
  LocalFree(argv);
}

TEST(Destacado, ArgumentosChegamComoForamDados) {
  if (papel("ETIQUETA_FILHO_SAIDA") || papel("ETIQUETA_FILHO_QUEBRA")) GTEST_SKIP();
  const fs::path dir = plataforma::criar_pasta_temporaria("etq-filho-");
  const fs::path saida = dir / "args.txt";
  plataforma::definir_ambiente("ETIQUETA_FILHO_SAIDA", saida.string());
  const std::vector<std::string> args = {
      "--gtest_filter=Destacado.Filho", "com espaco", "aspas \"dentro\"", "barra\\final\\", "", "ação", "a\\\\\"b"};
  plataforma::iniciar_destacado(plataforma::pasta_programa() / este_programa().filename(), args);
  plataforma::definir_ambiente("ETIQUETA_FILHO_SAIDA", "");
  // The child renames its whole answer into place; under Wine the new name can be seen a moment before it opens.
  std::string lido;
  for (int i = 0; i < 300 && lido.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (fs::exists(saida)) lido = ler(saida);
  }
  ASSERT_FALSE(lido.empty()) << "o filho nao respondeu";
  std::string esperado;
  for (const auto& a : args) esperado += a + "\n";
  EXPECT_EQ(lido, esperado);
  EXPECT_THROW(plataforma::iniciar_destacado(dir / "nao-existe.exe", {}), std::runtime_error);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A crash in a worker thread of a child with the fault log open: the log keeps the start header, the exception and
// a stack.
TEST(LogDeFalhas, FilhoQueQuebra) {
  if (!papel("ETIQUETA_FILHO_QUEBRA")) GTEST_SKIP() << "so roda como processo filho";
  // The data folder the parent reads: this program's own start-up points APPDATA at a folder of this process.
  plataforma::definir_ambiente("APPDATA", std::getenv("ETIQUETA_FILHO_QUEBRA"));
  plataforma::abrir_log_falhas();
  std::thread([] {
    volatile std::uintptr_t endereco = 8;
    *reinterpret_cast<volatile int*>(endereco) = 1;
  }).join();
}

TEST(LogDeFalhas, FalhaNumaThreadDeixaAExcecaoEAPilha) {
  if (papel("ETIQUETA_FILHO_QUEBRA") || papel("ETIQUETA_FILHO_SAIDA")) GTEST_SKIP();
  const fs::path dados = plataforma::criar_pasta_temporaria("etq-falhas-");
  plataforma::definir_ambiente("APPDATA", dados.string());
  plataforma::definir_ambiente("ETIQUETA_FILHO_QUEBRA", dados.string());
  plataforma::iniciar_destacado(plataforma::pasta_programa() / este_programa().filename(),
                                {"--gtest_filter=LogDeFalhas.FilhoQueQuebra"});
  plataforma::definir_ambiente("ETIQUETA_FILHO_QUEBRA", "");
  const fs::path log = dados / "TolvaneEtiqueta" / "logs" / "startup-fatal.log";
  std::string texto;
  for (int i = 0; i < 300 && texto.find("(falhou)") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (fs::exists(log)) texto = ler(log);
  }
  EXPECT_NE(texto.find("=== startup "), std::string::npos) << texto;
  EXPECT_NE(texto.find("Falha nativa: excecao 0xc0000005"), std::string::npos) << texto;
  EXPECT_NE(texto.find(este_programa().filename().string() + "+0x"), std::string::npos) << texto;
  EXPECT_NE(texto.find("(falhou)"), std::string::npos) << texto;
}

TEST(Soquete, DespertadorAcordaAEspera) {
  soquete::Despertador d;
  std::vector<soquete::Espera> itens{{d.leitura(), false, false}};
  EXPECT_EQ(soquete::esperar(itens, 0), 0);
  d.tocar();
  d.tocar();
  EXPECT_EQ(soquete::esperar(itens, 2000), 1);
  EXPECT_TRUE(itens[0].pronto);
  d.limpar();
  EXPECT_EQ(soquete::esperar(itens, 0), 0);
}

TEST(Soquete, LeituraEEscritaSemEsperaEnderecosEPortaExclusiva) {
  soquete::Despertador iniciar_winsock;
  const SOCKET ouvinte = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  soquete::opcoes_servidor(static_cast<soquete::Soquete>(ouvinte));
  sockaddr_in end{};
  end.sin_family = AF_INET;
  end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int tam = sizeof end;
  ASSERT_EQ(::bind(ouvinte, reinterpret_cast<sockaddr*>(&end), sizeof end), 0);
  ASSERT_EQ(::getsockname(ouvinte, reinterpret_cast<sockaddr*>(&end), &tam), 0);
  soquete::ampliar_fila(static_cast<soquete::Soquete>(ouvinte), 64);

  // Another socket asking to reuse the address still cannot take the port.
  const SOCKET intruso = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL sim = TRUE;
  ::setsockopt(intruso, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&sim), sizeof sim);
  EXPECT_NE(::bind(intruso, reinterpret_cast<sockaddr*>(&end), sizeof end), 0);
  ::closesocket(intruso);

  const SOCKET cliente = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(::connect(cliente, reinterpret_cast<sockaddr*>(&end), sizeof end), 0);
  const auto servidor = static_cast<soquete::Soquete>(::accept(ouvinte, nullptr, nullptr));
  const auto c = static_cast<soquete::Soquete>(cliente);

  char buf[16] = {};
  EXPECT_EQ(soquete::receber(servidor, buf, sizeof buf), soquete::NADA_AGORA);
  EXPECT_FALSE(soquete::pronto(servidor, false, 0));
  EXPECT_TRUE(soquete::pronto(servidor, true, 0));
  EXPECT_EQ(soquete::enviar(c, "oi", 2), 2);
  ASSERT_TRUE(soquete::pronto(servidor, false, 2000));
  EXPECT_EQ(soquete::receber(servidor, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "oi");

  std::string ip_remoto, ip_local;
  int porta_remota = 0, porta_local = 0;
  soquete::enderecos(servidor, ip_remoto, porta_remota, ip_local, porta_local);
  EXPECT_EQ(ip_remoto, "127.0.0.1");
  EXPECT_EQ(ip_local, "127.0.0.1");
  EXPECT_EQ(porta_local, ntohs(end.sin_port));
  EXPECT_NE(porta_remota, 0);

  // The peer leaves: the wait ends and the read says closed; writing then fails instead of raising anything.
  soquete::fechar(c);
  ASSERT_TRUE(soquete::pronto(servidor, false, 2000));
  EXPECT_EQ(soquete::receber(servidor, buf, sizeof buf), 0);
  long r = 0;
  for (int i = 0; i < 50 && r != soquete::FALHOU; ++i) {
    r = soquete::enviar(servidor, "x", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(r, soquete::FALHOU);
  soquete::fechar(servidor);
  ::closesocket(ouvinte);
}

// The readers the start-up rules get on Windows, against values the test writes itself.
TEST(Preflight, LeitoresDoWindows) {
  const preflight::Sistema s = plataforma::sistema_preflight();
  EXPECT_TRUE(s.windows);
  EXPECT_GE(s.major, 6);
  EXPECT_EQ(fs::path(s.executavel).extension(), ".exe") << s.executavel;

  HKEY chave = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\EtiquetaTeste\\Preflight", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &chave, nullptr),
            ERROR_SUCCESS);
  const std::wstring texto = L"a\u00e7\u00e3o 1.2";
  RegSetValueExW(chave, L"texto", 0, REG_SZ, reinterpret_cast<const BYTE*>(texto.c_str()),
                 static_cast<DWORD>((texto.size() + 1) * sizeof(wchar_t)));
  const DWORD numero = 461808;
  RegSetValueExW(chave, L"numero", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&numero), sizeof numero);
  RegCloseKey(chave);
  const std::string base = "HKCU\\Software\\EtiquetaTeste\\Preflight";
  EXPECT_EQ(s.registro(base, "texto", 0).value_or("-"), "a\xc3\xa7\xc3\xa3o 1.2");
  EXPECT_EQ(s.registro(base, "numero", 64).value_or("-"), "461808");
  EXPECT_FALSE(s.registro(base, "falta", 0).has_value());
  EXPECT_FALSE(s.registro("HKXX\\Software", "x", 0).has_value());
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\EtiquetaTeste");

  const std::string kernel32 = s.ambiente("SystemRoot") + "\\System32\\kernel32.dll";
  EXPECT_TRUE(s.existe(kernel32)) << kernel32;
  EXPECT_GE(s.arquivo_versao(kernel32).at(0), 5);
  EXPECT_EQ(s.arquivo_versao(s.ambiente("SystemRoot") + "\\win.ini"), (preflight::Versao{0, 0, 0, 0}));
  EXPECT_FALSE(s.existe(s.ambiente("SystemRoot") + "\\nao-existe.dll"));
  plataforma::definir_ambiente("ETIQUETA_TESTE_PREFLIGHT", "a\xc3\xa7\xc3\xa3o");
  EXPECT_EQ(s.ambiente("ETIQUETA_TESTE_PREFLIGHT"), "a\xc3\xa7\xc3\xa3o");

  // No WebView2 loader beside the test program: the runtime check fails with its reason, and the installer's health
  // check answers 91.
  EXPECT_STREQ(plataforma::motor_janela(), "");
  EXPECT_THROW(s.versao_loader_webview2(), std::runtime_error);
  EXPECT_EQ(preflight::healthcheck(s, plataforma::motor_janela()).codigo, 91);
}

// A data folder whose name has accents (a user called Conceição): the folder the program uses is that one, and the
// settings are saved and read back there.
TEST(PastaDeDados, NomeComAcentos) {
  const fs::path raiz = plataforma::criar_pasta_temporaria("dados") / fs::path(u8"Concei\u00e7\u00e3o");
  fs::create_directories(raiz);
  const auto u8 = raiz.u8string();
  plataforma::definir_ambiente("APPDATA", std::string(u8.begin(), u8.end()));
  const fs::path dados = config::base_dir();
  EXPECT_EQ(dados, raiz / "TolvaneEtiqueta");
  EXPECT_TRUE(fs::is_directory(dados));
  config::save(Config{{"operador_nome", "Jo\xc3\xa3o"}});
  EXPECT_TRUE(fs::exists(raiz / "TolvaneEtiqueta" / "config.json"));
  EXPECT_EQ(config::load()["operador_nome"], "Jo\xc3\xa3o");
}
