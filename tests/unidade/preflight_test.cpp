// Windows start-up prerequisites over fake registry, file-version and file-system readers.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "plataforma/regras/preflight.hpp"

using namespace preflight;

namespace {

const std::string WOW = std::string("HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\") + WEBVIEW2_GUID;
const std::string HKLM = std::string("HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + WEBVIEW2_GUID;
const std::string HKCU = std::string("HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\") + WEBVIEW2_GUID;
const std::string NET = "HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
const std::string PF = "C:\\Program Files (x86)";

// A fake Windows machine: registry values, file versions and existing files.
struct Maquina {
  int major = 6, minor = 1;
  std::map<std::string, std::string> registro;  // "chave|valor" -> text
  std::map<std::string, Versao> versoes;
  std::set<std::string> arquivos;
  std::string loader = "109.0.1518.140";

  Sistema sistema() const {
    Sistema s;
    s.windows = true;
    s.major = major;
    s.minor = minor;
    s.build = 7601;
    s.executavel = "C:\\Tolvane\\etiqueta.exe";
    s.registro = [this](const std::string& c, const std::string& v, int) -> std::optional<std::string> {
      auto it = registro.find(c + "|" + v);
      if (it == registro.end()) return std::nullopt;
      return it->second;
    };
    s.arquivo_versao = [this](const std::string& p) {
      auto it = versoes.find(p);
      if (it == versoes.end()) throw std::runtime_error("sem recurso de versao");
      return it->second;
    };
    s.existe = [this](const std::string& p) { return arquivos.count(p) > 0; };
    s.ambiente = [](const std::string& n) -> std::string {
      if (n == "ProgramFiles(x86)") return PF;
      if (n == "SystemRoot") return "C:\\Windows";
      if (n == "LOCALAPPDATA") return "C:\\Users\\op\\AppData\\Local";
      return "";
    };
    s.versao_loader_webview2 = [this] { return loader; };
    return s;
  }
  // A healthy Windows 7 machine with WebView2 109 under WOW6432Node.
  static Maquina win7_ok() {
    Maquina m;
    m.registro[NET + "|Release"] = "461808";
    m.versoes["C:\\Windows\\System32\\kernel32.dll"] = {6, 1, 7601, 18869};
    m.versoes["C:\\Windows\\System32\\d3d11.dll"] = {6, 2, 9200, 0};
    m.registrar(WOW, "109.0.1518.140");
    return m;
  }
  void registrar(const std::string& chave, const std::string& versao) {
    registro[chave + "|pv"] = versao;
    arquivos.insert(PF + "\\Microsoft\\EdgeWebView\\Application\\" + versao + "\\msedgewebview2.exe");
  }
};

TEST(Versoes, TextoParaNumeros) {
  EXPECT_EQ(_versao_tuple("109.0.1518.140"), (Versao{109, 0, 1518, 140}));
  EXPECT_EQ(_versao_tuple(""), (Versao{0}));
  EXPECT_EQ(_versao_tuple("1.x.3"), (Versao{1, 0, 3}));
  EXPECT_TRUE(_versao_maior_ou_igual({6, 1, 7601, 18869}, {6, 1, 7601, 18869}));
  EXPECT_FALSE(_versao_maior_ou_igual({6, 1, 7601, 17514}, {6, 1, 7601, 18869}));
  EXPECT_TRUE(_versao_maior_ou_igual({6, 2}, {6, 2, 0, 0}));
}

TEST(PreflightBase, Win7Saudavel) { EXPECT_FALSE(base_windows7(Maquina::win7_ok().sistema()).bloqueia); }

TEST(PreflightBase, ForaDoWin7NadaBloqueia) {
  Maquina m;
  m.major = 10;
  m.minor = 0;
  EXPECT_FALSE(base_windows7(m.sistema()).bloqueia);
}

TEST(PreflightBase, ProblemasDoWin7) {
  struct Caso {
    const char* nome;
    std::function<void(Maquina&)> muda;
    std::string esperado;
  } casos[] = {
      {"release 460805", [](Maquina& m) { m.registro[NET + "|Release"] = "460805"; }, "(Release=460805)"},
      {"sem .NET", [](Maquina& m) { m.registro.erase(NET + "|Release"); }, "(Release=ausente)"},
      {"kernel32 antigo",
       [](Maquina& m) {
         m.versoes["C:\\Windows\\System32\\kernel32.dll"] = {6, 1, 7601, 17514};
       },
       "KB3063858/KB2533623 ainda nao esta ativo (kernel32.dll 6.1.7601.17514)."},
      {"kernel32 ilegivel", [](Maquina& m) { m.versoes.erase("C:\\Windows\\System32\\kernel32.dll"); },
       "(kernel32.dll 0.0.0.0)"},
  };
  for (const auto& c : casos) {
    Maquina m = Maquina::win7_ok();
    c.muda(m);
    const Decisao d = base_windows7(m.sistema());
    ASSERT_TRUE(d.bloqueia) << c.nome;
    EXPECT_EQ(d.titulo, "Windows 7 precisa reiniciar/atualizar");
    EXPECT_NE(d.mensagem.find(c.esperado), std::string::npos) << c.nome << ": " << d.mensagem;
  }
}

TEST(PreflightBase, DoisProblemasNumaMensagem) {
  Maquina m = Maquina::win7_ok();
  m.registro.erase(NET + "|Release");
  m.versoes.erase("C:\\Windows\\System32\\d3d11.dll");
  const Decisao d = base_windows7(m.sistema());
  EXPECT_EQ(d.mensagem,
            "O Windows 7 ainda nao terminou os requisitos para abrir o aplicativo.\n\n"
            "- .NET Framework 4.7.2+ nao esta ativo (Release=ausente).\n"
            "- KB2670838 Platform Update ainda nao esta ativo (d3d11.dll 0.0.0.0).\n\n"
            "Reinicie o computador e rode o instalador Win7 novamente como administrador.");
  ASSERT_EQ(d.registros.size(), 1u);
  EXPECT_EQ(d.registros[0].nivel, Nivel::CRITICAL);
  EXPECT_EQ(d.registros[0].texto,
            "Preflight Win7 bloqueou inicializacao: .NET Framework 4.7.2+ nao esta ativo (Release=ausente). | "
            "KB2670838 Platform Update ainda nao esta ativo (d3d11.dll 0.0.0.0).");
}

TEST(PreflightWebView2, Windows10SemRegistroSoRegistra) {
  Maquina m;
  m.major = 10;
  m.minor = 0;
  const Decisao d = webview2(m.sistema());
  EXPECT_FALSE(d.bloqueia);
  ASSERT_EQ(d.registros.size(), 1u);
  EXPECT_NE(d.registros[0].texto.find("webview2=(ausente) origem=(sem registro) path=(sem arquivo)"),
            std::string::npos);
}

TEST(PreflightWebView2, Win7Com109ForcaAPasta) {
  const Decisao d = webview2(Maquina::win7_ok().sistema());
  EXPECT_FALSE(d.bloqueia);
  ASSERT_EQ(d.ambiente.size(), 1u);
  EXPECT_EQ(d.ambiente[0].first, "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  EXPECT_EQ(d.ambiente[0].second, PF + "\\Microsoft\\EdgeWebView\\Application\\109.0.1518.140");
  EXPECT_NE(d.registros[0].texto.find("origem=HKLM/WOW6432Node"), std::string::npos);
}

TEST(PreflightWebView2, Win7Com110Bloqueia) {
  Maquina m = Maquina::win7_ok();
  m.registrar(WOW, "110.0.1587.41");
  const Decisao d = webview2(m.sistema());
  ASSERT_TRUE(d.bloqueia);
  EXPECT_EQ(d.titulo, "WebView2 incompativel com Windows 7");
  EXPECT_NE(d.mensagem.find("Versao encontrada: 110.0.1587.41"), std::string::npos);
  EXPECT_EQ(d.registros.back().nivel, Nivel::CRITICAL);
}

TEST(PreflightWebView2, RegistrosQueContamComoAusentes) {
  struct Caso {
    const char* nome;
    std::function<void(Maquina&)> muda;
  } casos[] = {
      {"so HKCU",
       [](Maquina& m) {
         m.registro.erase(WOW + "|pv");
         m.registrar(HKCU, "109.0.1518.140");
       }},
      {"0.0.0.0", [](Maquina& m) { m.registro[WOW + "|pv"] = "0.0.0.0"; }},
      {"sem executavel", [](Maquina& m) { m.arquivos.clear(); }},
  };
  for (const auto& c : casos) {
    Maquina m = Maquina::win7_ok();
    c.muda(m);
    const Decisao d = webview2(m.sistema());
    ASSERT_TRUE(d.bloqueia) << c.nome;
    EXPECT_EQ(d.titulo, "WebView2 nao encontrado") << c.nome;
    EXPECT_EQ(d.mensagem, TEXTO_SEM_WEBVIEW2());
  }
}

TEST(PreflightWebView2, HkcuValeForaDoWin7) {
  Maquina m;
  m.major = 10;
  m.minor = 0;
  m.registro[HKCU + "|pv"] = "120.0.1.2";
  m.arquivos.insert(
      "C:\\Users\\op\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\120.0.1.2\\msedgewebview2.exe");
  EXPECT_EQ(_webview2_registro(m.sistema()), (std::pair<std::string, std::string>{"120.0.1.2", "HKCU"}));
  EXPECT_FALSE(_webview2_exe(m.sistema(), "120.0.1.2").empty());
}

TEST(Motor, MshtmlENenhumBloqueiamNoWindows) {
  Maquina m;
  EXPECT_EQ(motor(m.sistema(), "mshtml").titulo, "WebView2 nao encontrado");
  EXPECT_FALSE(motor(m.sistema(), "mshtml").navegador);
  EXPECT_EQ(motor(m.sistema(), "").titulo, "Runtime grafico nao carregou");
  EXPECT_FALSE(motor(m.sistema(), "edgechromium").bloqueia);
  EXPECT_FALSE(motor(Sistema{}, "").bloqueia);  // not Windows: the check passes
}

// Without a runtime, or with one that never starts, the person is told what to install for their Windows version
// and offered the browser.
TEST(Motor, RuntimeDeCadaVersaoENavegadorOferecido) {
  struct Caso {
    int major, minor;
    const char* titulo;
    const char* trecho;   // in the no-runtime message
    const char* ausente;  // never in it
  };
  const Caso casos[] = {
      {6, 1, "Runtime grafico nao carregou", "instalador Win7 novamente", "Evergreen"},
      {6, 2, "WebView2 nao encontrado", "ultima versao do WebView2 que roda e a 109", "Evergreen"},
      {6, 3, "WebView2 nao encontrado", "EtiquetaTolvane-Setup-Win7", "Evergreen"},
      {10, 0, "WebView2 nao encontrado", "WebView2 Runtime (instalador 'Evergreen'", "Win7"},
  };
  for (const Caso& c : casos) {
    Maquina m;
    m.major = c.major;
    m.minor = c.minor;
    const std::string versao = std::to_string(c.major) + "." + std::to_string(c.minor);
    const Decisao d = motor(m.sistema(), "");
    EXPECT_TRUE(d.bloqueia && d.navegador) << versao;
    EXPECT_EQ(d.titulo, c.titulo) << versao;
    EXPECT_NE(d.mensagem.find(c.trecho), std::string::npos) << versao << ": " << d.mensagem;
    EXPECT_EQ(d.mensagem.find(c.ausente), std::string::npos) << versao << ": " << d.mensagem;
    const Decisao f = janela_falhou(m.sistema());
    EXPECT_TRUE(f.bloqueia && f.navegador) << versao;
    EXPECT_EQ(f.titulo, "Janela nao abriu");
    EXPECT_EQ(f.mensagem.find("Evergreen"), std::string::npos) << versao << ": repair, not a first install";
  }
}

TEST(Healthcheck, Resultados) {
  EXPECT_EQ(healthcheck(Maquina::win7_ok().sistema(), "edgechromium").codigo, 0);
  const Healthcheck fora = healthcheck(Sistema{}, "webkitgtk");
  EXPECT_EQ(fora.codigo, 91);
  EXPECT_EQ(fora.falha, "renderer inesperado: webkitgtk");
  EXPECT_EQ(healthcheck(Sistema{}, "").falha, "renderer inesperado: (nenhum)");
  Maquina m = Maquina::win7_ok();
  m.loader = "110.0.1.1";
  EXPECT_EQ(healthcheck(m.sistema(), "edgechromium").falha, "WebView2 carregado nao e 109 no Win7: 110.0.1.1");
  EXPECT_EQ(healthcheck(m.sistema(), "mshtml").registros.back().texto,
            "Healthcheck Win7 falhou:\nrenderer inesperado: mshtml");
}

}  // namespace
