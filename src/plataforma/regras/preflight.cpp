// Windows start-up prerequisites and the health check as pure decisions.
#include "plataforma/regras/preflight.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/numeros.hpp"

namespace preflight {
namespace {

// Thresholds. base_windows7 needs kernel32.dll and d3d11.dll at or above the first two, after
// padding to four parts. On Windows 7, webview2 rejects any version that sorts above the third, so
// every 109.x passes and 110 does not.
const Versao KERNEL32_MIN = {6, 1, 7601, 18869};
const Versao D3D11_MIN = {6, 2, 9200, 0};
const Versao WEBVIEW2_MAX_WIN7 = {109, 9999, 9999, 9999};

// Dotted text of a version, for messages: {6,1,7601,0} gives "6.1.7601.0" and an empty vector
// gives "".
std::string juntar(const Versao& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "." : "") + std::to_string(v[i]);
  return s;
}

// Sistema's readers may be empty or may throw. This wrapper and existe below turn both cases into
// "absent" ("" or false), so a failing reader never stops a check.
std::string ler_ambiente(const Sistema& s, const std::string& nome) {
  try {
    return s.ambiente ? s.ambiente(nome) : std::string();
  } catch (...) {
    return {};
  }
}

bool existe(const Sistema& s, const std::string& caminho) {
  try {
    return s.existe && s.existe(caminho);
  } catch (...) {
    return false;
  }
}

// Unlike the two wrappers above, this one lets a throwing reader's exception through; every caller
// catches it itself.
std::optional<std::string> ler_registro(const Sistema& s, const std::string& chave, const std::string& valor,
                                        int visao) {
  if (!s.registro) return std::nullopt;
  return s.registro(chave, valor, visao);
}

// Takes the folder part of a path at the last '\\' or '/': "C:\\x\\a.exe" gives "C:\\x", and a
// path with no separator gives "".
std::string pasta_de(const std::string& caminho) {
  const auto pos = caminho.find_last_of("\\/");
  return pos == std::string::npos ? std::string() : caminho.substr(0, pos);
}

Decisao bloquear(std::string titulo, std::string mensagem, std::vector<Registro> registros = {}) {
  Decisao d;
  d.bloqueia = true;
  d.titulo = std::move(titulo);
  d.mensagem = std::move(mensagem);
  d.registros = std::move(registros);
  return d;
}

std::string texto_incompativel(const std::string& versao, const std::string& exe) {
  return "O WebView2 esta instalado, mas esta incompativel com Windows 7.\n\nVersao encontrada: " + versao +
         "\nArquivo: " + exe +
         "\n\nNo Windows 7 o limite real e WebView2 109. Versoes 110+ podem fazer o aplicativo fechar com 'parou de "
         "funcionar' na abertura.\n\nComo corrigir:\n1. Feche o aplicativo.\n2. Na pasta instalada, clique com o botao "
         "direito em instalar-webview2-win7.bat.\n3. Escolha 'Executar como administrador'.\n4. Reinicie o computador "
         "e "
         "abra o app novamente.";
}

}  // namespace

const std::string& TEXTO_SEM_WEBVIEW2() {
  static const std::string texto =
      "Falta o Microsoft Edge WebView2 Runtime nesta maquina.\n\nSem ele o aplicativo cairia no motor antigo (Internet "
      "Explorer), que nao desenha esta tela: a janela abre com o visual quebrado e nada clicavel.\n\nInstale o "
      "WebView2 "
      "Runtime e abra o aplicativo de novo.\nNo Windows 7, use o instalador completo (EtiquetaTolvane-Setup-Win7), que "
      "ja traz o WebView2 na versao certa (109, a ultima que roda no Win7).";
  return texto;
}

// Splits at every '.' and turns each part into a number: "109.0.1518.78" gives {109,0,1518,78}. A
// part that is empty, has a non-digit or is longer than 18 digits becomes 0; 18 digits always fit
// a long long. So "1..x" gives {1,0,0} and "" gives {0}.
Versao _versao_tuple(const std::string& texto) {
  Versao v;
  std::size_t inicio = 0;
  while (true) {
    const auto fim = texto.find('.', inicio);
    const std::string parte = texto.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
    const bool inteiro = !parte.empty() && parte.size() <= 18 &&
                         std::all_of(parte.begin(), parte.end(), [](unsigned char c) { return std::isdigit(c); });
    v.push_back(inteiro ? numeros::ler_inteiro(parte).value_or(0) : 0);
    if (fim == std::string::npos) break;
    inicio = fim + 1;
  }
  return v;
}

// Both sides are padded with zeros to four parts, then versao >= minimo is tested element by
// element. Against KERNEL32_MIN, {6,1,7601,18869} passes and {6,1,7601,17514} fails. The unknown
// {0,0,0,0} always fails, so an unreadable file counts as out of date.
bool _versao_maior_ou_igual(Versao versao, Versao minimo) {
  if (versao.size() < 4) versao.resize(4, 0);
  if (minimo.size() < 4) minimo.resize(4, 0);
  return !std::lexicographical_compare(versao.begin(), versao.end(), minimo.begin(), minimo.end());
}

bool _windows_7(const Sistema& s) { return s.windows && s.major == 6 && s.minor == 1; }

// Tries registry views 0, 64 and 32 in that order. The first view that holds the value decides,
// even when the value does not parse (it then reads 0). 0 means absent, which is also the result
// when a reader throws or the system is not Windows.
long long _net_release(const Sistema& s) {
  if (!s.windows) return 0;
  try {
    for (int visao : {0, 64, 32}) {
      const auto v = ler_registro(s, "HKLM\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", "Release", visao);
      if (v) return numeros::ler_inteiro(*v).value_or(0);
    }
  } catch (...) {
  }
  return 0;
}

// Any reply that does not have exactly four parts, or that throws, reads as unknown {0,0,0,0}.
Versao _arquivo_versao(const Sistema& s, const std::string& caminho) {
  if (!s.windows || !s.arquivo_versao) return {0, 0, 0, 0};
  try {
    Versao v = s.arquivo_versao(caminho);
    return v.size() == 4 ? v : Versao{0, 0, 0, 0};
  } catch (...) {
    return {0, 0, 0, 0};
  }
}

std::pair<std::string, std::string> _webview2_registro(const Sistema& s) {
  if (!s.windows) return {};
  const std::string sufixo = std::string("\\Microsoft\\EdgeUpdate\\Clients\\") + WEBVIEW2_GUID;
  std::vector<std::pair<std::string, std::string>> chaves = {
      {"HKLM\\SOFTWARE\\WOW6432Node" + sufixo, "HKLM/WOW6432Node"}, {"HKLM\\SOFTWARE" + sufixo, "HKLM"}};
  if (!_windows_7(s)) chaves.push_back({"HKCU\\SOFTWARE" + sufixo, "HKCU"});
  for (const auto& [chave, origem] : chaves) {
    try {
      const auto pv = ler_registro(s, chave, "pv", 0);
      if (pv && !pv->empty() && *pv != "0.0.0.0") return {*pv, origem};
    } catch (...) {
    }
  }
  return {};
}

// Looks for the executable of exactly this version under ProgramFiles(x86), or ProgramFiles when
// that is unset, and, except on Windows 7, under LOCALAPPDATA. Returns the first path that exists,
// else "".
std::string _webview2_exe(const Sistema& s, const std::string& versao) {
  if (versao.empty()) return {};
  std::string pf = ler_ambiente(s, "ProgramFiles(x86)");
  if (pf.empty()) pf = ler_ambiente(s, "ProgramFiles");
  const std::string resto = "\\Microsoft\\EdgeWebView\\Application\\" + versao + "\\msedgewebview2.exe";
  std::vector<std::string> candidatos = {pf + resto};
  if (!_windows_7(s)) candidatos.push_back(ler_ambiente(s, "LOCALAPPDATA") + resto);
  for (const auto& c : candidatos) {
    if (existe(s, c)) return c;
  }
  return {};
}

// Only Windows 7 is checked. All three checks run, so one dialog lists every problem, and the log
// record holds the same items on one line joined by " | ".
Decisao base_windows7(const Sistema& s) {
  if (!_windows_7(s)) return {};
  std::vector<std::string> problemas;
  const long long release = _net_release(s);
  if (release < NET_472) {
    problemas.push_back(fmt::format(".NET Framework 4.7.2+ nao esta ativo (Release={}).",
                                    release == 0 ? std::string("ausente") : std::to_string(release)));
  }
  const std::string raiz = ler_ambiente(s, "SystemRoot");
  const Versao kernel = _arquivo_versao(s, raiz + "\\System32\\kernel32.dll");
  if (!_versao_maior_ou_igual(kernel, KERNEL32_MIN)) {
    problemas.push_back(fmt::format("KB3063858/KB2533623 ainda nao esta ativo (kernel32.dll {}).", juntar(kernel)));
  }
  const Versao d3d = _arquivo_versao(s, raiz + "\\System32\\d3d11.dll");
  if (!_versao_maior_ou_igual(d3d, D3D11_MIN)) {
    problemas.push_back(fmt::format("KB2670838 Platform Update ainda nao esta ativo (d3d11.dll {}).", juntar(d3d)));
  }
  if (problemas.empty()) return {};
  std::string msg = "O Windows 7 ainda nao terminou os requisitos para abrir o aplicativo.\n\n";
  for (const auto& p : problemas) msg += "- " + p + "\n";
  msg += "\nReinicie o computador e rode o instalador Win7 novamente como administrador.";
  std::string juntos;
  for (std::size_t i = 0; i < problemas.size(); ++i) juntos += (i ? " | " : "") + problemas[i];
  return bloquear("Windows 7 precisa reiniciar/atualizar", msg,
                  {{Nivel::CRITICAL, "Preflight Win7 bloqueou inicializacao: " + juntos}});
}

// On Windows the start-up record is always written. A missing registry version or executable
// blocks only on Windows 7; on later versions the function returns without changing the
// environment.
Decisao webview2(const Sistema& s) {
  if (!s.windows) return {};
  const auto [versao, origem] = _webview2_registro(s);
  const std::string exe = _webview2_exe(s, versao);
  Decisao d;
  d.registros.push_back(
      {Nivel::INFO, fmt::format("Startup: win={}.{} build={} exe={} webview2={} origem={} path={}", s.major, s.minor,
                                s.build, s.executavel, versao.empty() ? "(ausente)" : versao,
                                origem.empty() ? "(sem registro)" : origem, exe.empty() ? "(sem arquivo)" : exe)});
  const bool win7 = _windows_7(s);
  if (versao.empty() || exe.empty()) {
    if (!win7) return d;
    return bloquear("WebView2 nao encontrado", TEXTO_SEM_WEBVIEW2(), d.registros);
  }
  if (!win7) return d;
  const Versao v = _versao_tuple(versao);
  // A plain element-by-element comparison, without padding: "110" alone is already too new.
  if (std::lexicographical_compare(WEBVIEW2_MAX_WIN7.begin(), WEBVIEW2_MAX_WIN7.end(), v.begin(), v.end())) {
    d.registros.push_back({Nivel::CRITICAL, fmt::format("WebView2 incompativel no Win7: {} ({})", versao, exe)});
    return bloquear("WebView2 incompativel com Windows 7", texto_incompativel(versao, exe), d.registros);
  }
  // Reached only on Windows 7 with a 109.x runtime: the host is pointed at this runtime's folder
  // through the environment.
  const std::string pasta = pasta_de(exe);
  d.ambiente.push_back({"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", pasta});
  d.registros.push_back({Nivel::INFO, "Win7: forcando WebView2 runtime em " + pasta});
  return d;
}

std::string runtime_para(const Sistema& s) {
  if (_windows_7(s)) return "Reinicie o computador e rode o instalador Win7 novamente como administrador.";
  // Versions 6.2 and 6.3 get the advice that 109 is the last version that runs. Any other version,
  // including a non-Windows Sistema, gets the general installer text.
  if (s.major == 6 && (s.minor == 2 || s.minor == 3)) {
    return "No Windows 8 e 8.1 a ultima versao do WebView2 que roda e a 109: use o instalador completo "
           "(EtiquetaTolvane-Setup-Win7), que ja traz essa versao, e abra o aplicativo de novo.";
  }
  return "Instale o Microsoft Edge WebView2 Runtime (instalador 'Evergreen' da Microsoft, ou peca ao TI) e abra o "
         "aplicativo de novo.";
}

// Off Windows there is no decision. An empty engine blocks and offers the browser, and only the
// branch for versions other than Windows 7 writes a log record. "mshtml" blocks without offering
// the browser. Any other engine, such as "edgechromium", passes.
Decisao motor(const Sistema& s, const std::string& motor) {
  if (!s.windows) return {};
  if (motor.empty()) {
    Decisao d = _windows_7(s)
                    ? bloquear("Runtime grafico nao carregou",
                               "Nao foi possivel carregar o runtime grafico do Windows.\n\n" + runtime_para(s))
                    : bloquear("WebView2 nao encontrado",
                               "Falta o Microsoft Edge WebView2 Runtime nesta maquina, e sem ele a janela do "
                               "aplicativo nao abre.\n\n" +
                                   runtime_para(s),
                               {{Nivel::CRITICAL, "WebView2 ausente: nenhum runtime para a janela."}});
    d.navegador = true;
    return d;
  }
  if (motor == "mshtml") {
    return bloquear("WebView2 nao encontrado", TEXTO_SEM_WEBVIEW2(),
                    {{Nivel::CRITICAL, "WebView2 ausente: o host da janela caiu no MSHTML (IE11)."}});
  }
  return {};
}

// Always blocks and offers the browser; only the repair advice differs between Windows 7 and the
// rest.
Decisao janela_falhou(const Sistema& s) {
  const std::string reparo =
      _windows_7(s) ? runtime_para(s)
                    : "Reinicie o computador; se continuar, repare ou reinstale o Microsoft Edge WebView2 Runtime "
                      "(ou peca ao TI).";
  Decisao d =
      bloquear("Janela nao abriu",
               "A janela do aplicativo nao abriu: o WebView2 nao iniciou depois de varias tentativas.\n\n" + reparo);
  d.navegador = true;
  return d;
}

Healthcheck healthcheck(const Sistema& s, const std::string& motor_usado) {
  Healthcheck h;
  // Records the failure as code 91, with `falha` and a CRITICAL record. It then returns a copy of
  // h, so each failing step ends the check with a single return.
  auto falhar = [&](const std::string& descricao) {
    h.codigo = 91;
    h.falha = descricao;
    h.registros.push_back({Nivel::CRITICAL, "Healthcheck Win7 falhou:\n" + descricao});
    return h;
  };
  // Both checks run while the list is built, before the loop starts. webview2's records are kept
  // only when base_windows7 did not block, and the dialog text of the first blocking check becomes
  // the failure.
  for (const Decisao& d : {base_windows7(s), webview2(s)}) {
    h.registros.insert(h.registros.end(), d.registros.begin(), d.registros.end());
    if (d.bloqueia) return falhar(d.mensagem);
  }
  // Only the Chromium-based engine counts as healthy; an empty name is reported as "(nenhum)".
  if (motor_usado != "edgechromium") {
    return falhar("renderer inesperado: " + (motor_usado.empty() ? std::string("(nenhum)") : motor_usado));
  }
  std::string versao;
  try {
    // A missing loader reader is turned into a thrown error, so it takes the same failure path as
    // a loader that throws.
    if (!s.versao_loader_webview2) throw std::runtime_error("loader ausente");
    versao = s.versao_loader_webview2();
  } catch (const std::exception& e) {
    return falhar(std::string("WebView2 loader falhou: ") + e.what());
  }
  // rfind at position 0 is a prefix test: on Windows 7 the loaded runtime must start with "109.",
  // so "1090.1" fails and "109.0.1518.78" passes.
  if (_windows_7(s) && versao.rfind("109.", 0) != 0) return falhar("WebView2 carregado nao e 109 no Win7: " + versao);
  h.registros.push_back(
      {Nivel::INFO, fmt::format("Healthcheck Win7 OK: renderer={} webview2={}", motor_usado, versao)});
  return h;
}

}  // namespace preflight
