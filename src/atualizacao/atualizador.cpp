// Updater state: the update folder and its atomic state files, ready update, apply, confirm, roll-back.
#include "atualizacao/atualizador.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "atualizacao/atualizador_interno.hpp"
#include "base/codificacao.hpp"
#include "base/diagnostics.hpp"
#include "base/texto.hpp"
#include "base/versao.hpp"
#include "implantacao.hpp"
#include "plataforma/arquivos.hpp"
#include "plataforma/cripto.hpp"
#include "plataforma/processo.hpp"

namespace fs = std::filesystem;

namespace atualizador {

// Built once, on the first call, and passed by aplicar and volta to every installer they start.
const std::vector<std::string>& ARGS_SETUP() {
  static const std::vector<std::string> args = {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS"};
  return args;
}

const char* URL_PADRAO() { return implantacao::PORTAL_URL; }

// A copy installed for one user updates itself with that user's rights. A copy installed for all users lives where
// only an administrator writes: its installer goes through the system's elevation prompt (and starts the program
// again as the desktop's user, not elevated).
void disparar(const fs::path& programa, const std::vector<std::string>& args) {
  // Either branch returns without waiting for the installer; an exception from these calls reaches
  // the caller, and aplicar catches it to restore pronta.json.
  if (plataforma::instalado_para_todos()) {
    LOG->info("atualizacao: copia instalada para todos os usuarios; o instalador pede elevacao (runas)");
    plataforma::iniciar_elevado(programa, args);
    return;
  }
  plataforma::iniciar_destacado(programa, args);
}

// Created on every call, so each state-file path built from it has an existing parent; with no
// error_code given, a folder that cannot be made throws.
fs::path pasta() {
  const fs::path p = config::base_dir() / PASTA;
  fs::create_directories(p);
  return p;
}

// ---- state files ------------------------------------------------------------------------------------------------

std::optional<Json> ler_json(const fs::path& arquivo) {
  // A missing or unreadable file stops here. The parse below does not throw: malformed text gives
  // a discarded value, and valid JSON that is an array or number is refused in the same way.
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  Json v = Json::parse(ss.str(), nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

void gravar_json(const fs::path& arquivo, const Json& valor) {
  plataforma::gravar_atomico(arquivo, valor.dump(2) + "\n");
}

std::string texto_de(const Json& obj, const char* chave, const std::string& padrao) {
  if (!obj.is_object() || !obj.contains(chave) || !obj[chave].is_string()) return padrao;
  return obj[chave].get<std::string>();
}

// A missing file leaves the stream failed, so the loop never runs and the list is empty;
// duplicates are kept, since recusar only appends.
std::vector<std::string> recusadas() {
  std::vector<std::string> versoes;
  std::ifstream in(pasta() / RECUSADA, std::ios::binary);
  std::string linha;
  while (std::getline(in, linha)) {
    std::string versao = texto::aparar(linha);
    if (!versao.empty()) versoes.push_back(std::move(versao));
  }
  return versoes;
}

// The flush comes before the check, so a failed write of the buffered line shows in the stream
// state and throws, instead of being lost when out closes.
void recusar(const std::string& versao) {
  std::ofstream out(pasta() / RECUSADA, std::ios::binary | std::ios::app);
  out << versao << "\n";
  out.flush();
  if (!out) throw std::runtime_error("nao consegui gravar " + (pasta() / RECUSADA).string());
}

std::string sha256_arquivo(const fs::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw std::runtime_error("nao consegui ler " + arquivo.string());
  plataforma::Sha256 sha;
  std::vector<char> bloco(BLOCO);
  // The loop ends on a short read. The last partial block is still hashed through gcount, and a
  // read at end of file adds an empty view. End of file sets only failbit, so bad() alone marks a
  // real read error.
  while (in) {
    in.read(bloco.data(), static_cast<std::streamsize>(bloco.size()));
    sha.adicionar(std::string_view(bloco.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) throw std::runtime_error("erro lendo " + arquivo.string());
  return codificacao::hex(sha.concluir());
}

void cancelar_pronta() {
  std::error_code ec;
  if (auto p = ler_json(pasta() / PRONTA)) {
    // Only an installer of the update folder: the updater never deletes anything outside it.
    const fs::path setup = texto_de(*p, "setup");
    // equivalent needs both paths to exist and returns false when ec is set, so a setup that is
    // already gone or lies elsewhere is left alone; only pronta.json is removed.
    if (!setup.empty() && fs::equivalent(setup.parent_path(), pasta(), ec)) fs::remove(setup, ec);
  }
  fs::remove(pasta() / PRONTA, ec);
}

// ---- ready update and apply -------------------------------------------------------------------------------------

std::optional<Json> pronta() {
  try {
    const auto p = ler_json(pasta() / PRONTA);
    if (!p) return std::nullopt;
    const std::string versao = texto_de(*p, "versao"), setup = texto_de(*p, "setup"), sha = texto_de(*p, "sha256");
    if (versao.empty() || setup.empty() || sha.empty() || !fs::is_regular_file(setup)) return std::nullopt;
    // Each call hashes the whole installer again, so a file changed or truncated after the
    // download makes the update not ready; any exception, hashing included, also yields nothing.
    if (sha256_arquivo(setup) != sha) return std::nullopt;
    Json registro = *p;
    if (!registro.contains("novidades") || !registro["novidades"].is_array()) registro["novidades"] = Json::array();
    return registro;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool aplicar(const Disparador& disparador) {
  const auto p = pronta();
  if (!p) return false;
  const std::string versao = (*p)["versao"], setup = (*p)["setup"];
  // The setup of atual.json is the installer of the version confirmed now; stored as
  // setup_anterior, it is what volta starts to roll back.
  const Json atual = ler_json(pasta() / ATUAL).value_or(Json::object());
  // aplicando.json is written before the installer starts, so the next start, whichever version it
  // runs, finds the pending installation and volta compares its versao with the running one.
  gravar_json(
      pasta() / APLICANDO,
      Json{{"versao", versao}, {"tentativas", 0}, {"setup_novo", setup}, {"setup_anterior", texto_de(atual, "setup")}});
  // Read again from disk to keep the stored form, falling back to the copy from pronta(), so it
  // can be written back if the start fails.
  const Json registro_pronta = ler_json(pasta() / PRONTA).value_or(*p);
  fs::remove(pasta() / PRONTA);
  try {
    disparador(setup, ARGS_SETUP());
  } catch (const std::exception& e) {
    LOG->error("atualizacao: nao consegui disparar o instalador {} ({}); segue na versao atual", versao, e.what());
    std::error_code ec;
    fs::remove(pasta() / APLICANDO, ec);
    // State returns to what it was before the call (no aplicando.json, the same pronta.json), so a
    // later aplicar can try again.
    gravar_json(pasta() / PRONTA, registro_pronta);
    return false;
  }
  LOG->info("atualizacao: instalando {} ({})", versao, setup);
  return true;
}

// ---- confirm and roll-back --------------------------------------------------------------------------------------

namespace {

// Paths compared as Windows compares them: case and separators do not matter.
std::string normalizar(const fs::path& p) {
  // Example: C:\Dados\Setup.EXE and c:/dados/setup.exe both become c:/dados/setup.exe.
  std::string s = p.lexically_normal().string();
  std::replace(s.begin(), s.end(), '\\', '/');
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool termina_em_exe(const std::string& nome) {
  if (nome.size() < 4) return false;
  std::string fim = nome.substr(nome.size() - 4);
  std::transform(fim.begin(), fim.end(), fim.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return fim == ".exe";
}

// With manter empty the target is empty and every .exe in the update folder is deleted; a listing
// error ends the loop, and each removal's error is ignored.
void apagar_outros_instaladores(const std::string& manter) {
  std::error_code ec;
  const std::string alvo = manter.empty() ? "" : normalizar(manter);
  for (fs::directory_iterator it(pasta(), ec), fim; !ec && it != fim; it.increment(ec)) {
    const fs::path p = it->path();
    if (!termina_em_exe(p.filename().string())) continue;
    if (!alvo.empty() && normalizar(p) == alvo) continue;
    std::error_code ignorado;
    fs::remove(p, ignorado);
  }
}

}  // namespace

void confirmar() {
  try {
    const auto ap = ler_json(pasta() / APLICANDO);
    // Acts only while an installation of exactly the running version is pending; later calls find
    // no aplicando.json and do nothing.
    if (!ap || texto_de(*ap, "versao") != versao::VERSAO) return;
    const std::string setup_novo = texto_de(*ap, "setup_novo");
    // atual.json is written before aplicando.json is removed. A stop between the two leaves the
    // installation pending for volta to count, and the current installer is not left unrecorded.
    gravar_json(pasta() / ATUAL, Json{{"versao", versao::VERSAO}, {"setup", setup_novo}});
    fs::remove(pasta() / APLICANDO);
    apagar_outros_instaladores(setup_novo);
    LOG->info("atualizacao: versao {} confirmada", versao::VERSAO);
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("atualizacao: falha ao confirmar a versao", e);
  } catch (...) {
    diagnostics::erro_com_detalhes("atualizacao: falha ao confirmar a versao");
  }
}

void _contar_falha(const std::string& versao) {
  Json falhas = ler_json(pasta() / FALHAS).value_or(Json::object());
  const int antes = falhas.contains(versao) && falhas[versao].is_number_integer() ? falhas[versao].get<int>() : 0;
  const int contagem = antes + 1;
  falhas[versao] = contagem;
  gravar_json(pasta() / FALHAS, falhas);
  // Because the test is ==, the version is appended to recusada.txt once, on exactly the second
  // failure. Example: no entry gives 1, which is only stored; the next failure gives 2 and refuses
  // it.
  if (contagem == LIMITE_FALHAS) {
    recusar(versao);
    LOG->error("atualizacao: instalador de {} falhou {} vezes; recusada nesta maquina", versao, contagem);
  }
}

bool volta(const Disparador& disparador) {
  try {
    auto ap = ler_json(pasta() / APLICANDO);
    if (!ap) return false;
    const std::string versao = texto_de(*ap, "versao");
    // A different version still pending means the installer ran but the old program is what
    // started: the record is dropped and counted as a failed installation.
    if (versao != versao::VERSAO) {
      LOG->warn("atualizacao: aplicando {} mas rodando {}; instalacao nao pegou, descartada", versao, versao::VERSAO);
      fs::remove(pasta() / APLICANDO);
      _contar_falha(versao);
      return false;
    }
    // With MAX_TENTATIVAS 3, the first start after installing stores 1 and the second stores 2,
    // both returning false; the third reaches 3 and rolls back, unless confirmar removed
    // aplicando.json first.
    const int tentativas = ap->value("tentativas", 0) + 1;
    if (tentativas < MAX_TENTATIVAS) {
      (*ap)["tentativas"] = tentativas;
      gravar_json(pasta() / APLICANDO, *ap);
      return false;
    }
    // The version is refused and its record removed before the old installer starts, so even if
    // that start throws, this version is not counted again.
    recusar(versao);
    fs::remove(pasta() / APLICANDO);
    const std::string anterior = texto_de(*ap, "setup_anterior");
    // With no previous installer there is nothing to roll back to. The refusal stays, so verificar
    // will neither download nor keep this version ready.
    if (anterior.empty() || !fs::is_regular_file(anterior)) {
      LOG->critical(
          "atualizacao: versao {} nao abriu e nao ha instalador anterior nesta maquina; republicar a versao anterior "
          "no portal",
          versao);
      return false;
    }
    LOG->critical("atualizacao: versao {} nao abriu {} vezes; voltando para {}", versao, tentativas, anterior);
    disparador(anterior, ARGS_SETUP());
    return true;
  } catch (const std::exception& e) {
    diagnostics::erro_com_detalhes("atualizacao: falha na volta automatica", e);
  } catch (...) {
    diagnostics::erro_com_detalhes("atualizacao: falha na volta automatica");
  }
  return false;
}

}  // namespace atualizador
