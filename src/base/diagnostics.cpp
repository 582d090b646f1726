// Diagnostics log: the shared logger, its line layout, the size-rotated file in logs/ and reading its last lines.
#include "base/diagnostics.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>
#include <spdlog/details/file_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/codificacao.hpp"
#include "base/config.hpp"

namespace diagnostics {
namespace {

constexpr const char* PASTA_LOGS = "logs";
constexpr const char* ARQUIVO_LOG = "etiqueta.log";
constexpr const char* LAYOUT = "%Y-%m-%d %H:%M:%S | %* | %n | %v";

// Level name as the log shows it: DEBUG, INFO, WARNING, ERROR padded to 7 characters; CRITICAL in full.
class NivelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const char* nome = "DEBUG  ";
    switch (msg.level) {
      case spdlog::level::info: nome = "INFO   "; break;
      case spdlog::level::warn: nome = "WARNING"; break;
      case spdlog::level::err: nome = "ERROR  "; break;
      case spdlog::level::critical: nome = "CRITICAL"; break;
      default: break;  // trace and debug both read DEBUG
    }
    dest.append(nome, nome + std::char_traits<char>::length(nome));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<NivelFlag>(); }
};

std::unique_ptr<spdlog::formatter> novo_formatador() {
  // Lines end in "\n" on every system (spdlog would end them in "\r\n" on Windows): the size rule counts bytes.
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, std::string("\n"));
  f->add_flag<NivelFlag>('*').set_pattern(LAYOUT);
  return f;
}

// etiqueta.log with numbered rotations etiqueta.log.1 (newest) .. etiqueta.log.N. Before a record is written,
// when the file's size plus the record would reach `limite` bytes or more, the file is rotated first.
class ArquivoRotativo : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ArquivoRotativo(std::filesystem::path arquivo, std::size_t limite, std::size_t antigos)
      : arquivo_(std::move(arquivo)), limite_(limite), antigos_(antigos) {
    arquivo_helper_.open(arquivo_.string(), false);
    tamanho_ = arquivo_helper_.size();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t linha;
    formatter_->format(msg, linha);
    // An empty file is never rotated: a single oversized record then stands alone in its file.
    if (tamanho_ > 0 && tamanho_ + linha.size() >= limite_) rodar();
    arquivo_helper_.write(linha);
    tamanho_ += linha.size();
  }
  void flush_() override { arquivo_helper_.flush(); }

 private:
  std::filesystem::path arquivo_;
  std::size_t limite_;
  std::size_t antigos_;
  spdlog::details::file_helper arquivo_helper_;
  std::size_t tamanho_ = 0;

  std::filesystem::path numerado(std::size_t i) const { return arquivo_.string() + "." + std::to_string(i); }

  // .N is dropped, .N-1 .. .1 move up one number, the current file becomes .1, and a new empty file starts.
  void rodar() {
    arquivo_helper_.close();
    std::error_code ec;
    std::filesystem::remove(numerado(antigos_), ec);
    for (std::size_t i = antigos_; i > 1; --i) {
      if (std::filesystem::exists(numerado(i - 1), ec)) std::filesystem::rename(numerado(i - 1), numerado(i), ec);
    }
    std::filesystem::rename(arquivo_, numerado(1), ec);
    // Truncating even when a rename failed keeps the file from growing past its limit.
    arquivo_helper_.open(arquivo_.string(), true);
    tamanho_ = 0;
  }
};

std::filesystem::path caminho_log() { return config::base_dir() / PASTA_LOGS / ARQUIVO_LOG; }

std::shared_ptr<spdlog::logger> montar_logger(std::vector<spdlog::sink_ptr> saidas) {
  auto logger = std::make_shared<spdlog::logger>(NOME_LOGGER, saidas.begin(), saidas.end());
  logger->set_formatter(novo_formatador());
  logger->set_level(spdlog::level::trace);
  // Every record reaches the disk at once: the support screen reads the file, and a crash loses nothing.
  logger->flush_on(spdlog::level::trace);
  return logger;
}

std::shared_ptr<spdlog::logger> criar_logger() {
  std::vector<spdlog::sink_ptr> saidas{std::make_shared<spdlog::sinks::stderr_sink_mt>()};
  try {
    saidas.insert(saidas.begin(), _nova_saida_arquivo(config::base_dir() / PASTA_LOGS));
  } catch (const std::exception& e) {
    // A data folder that cannot be written must not stop the program: standard error only.
    auto so_erro = montar_logger(saidas);
    so_erro->warn("Log em arquivo indisponivel, apenas na saida de erro: {}", e.what());
    return so_erro;
  }
  return montar_logger(saidas);
}

// The failure's type name, readable.
std::string nome_tipo(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> nome(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && nome ? nome.get() : t.name();
}

}  // namespace

spdlog::sink_ptr _nova_saida_arquivo(const std::filesystem::path& pasta_logs) {
  std::filesystem::create_directories(pasta_logs);
  auto saida = std::make_shared<ArquivoRotativo>(pasta_logs / ARQUIVO_LOG, LIMITE_ARQUIVO, ARQUIVOS_ANTIGOS);
  saida->set_formatter(novo_formatador());
  return saida;
}

std::shared_ptr<spdlog::logger> _novo_logger(std::vector<spdlog::sink_ptr> saidas) {
  return montar_logger(std::move(saidas));
}

std::shared_ptr<spdlog::logger> get_logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    try {
      return criar_logger();
    } catch (...) {
      return std::make_shared<spdlog::logger>(NOME_LOGGER);  // no outputs at all rather than no program
    }
  }();
  return logger;
}

void erro_com_detalhes(const std::string& msg, const std::exception& e) {
  get_logger()->error("{}\n{}: {}", msg, nome_tipo(typeid(e)), e.what());
}

void erro_com_detalhes(const std::string& msg) {
  try {
    const auto atual = std::current_exception();
    if (atual) std::rethrow_exception(atual);
  } catch (const std::exception& e) {
    erro_com_detalhes(msg, e);
    return;
  } catch (...) {
  }
  get_logger()->error("{}\n(falha de tipo desconhecido)", msg);
}

std::vector<std::string> _tail_log(std::size_t n) {
  try {
    std::ifstream in(caminho_log(), std::ios::binary);
    if (!in || n == 0) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string texto = codificacao::utf8_seguro(ss.str());
    std::vector<std::string> linhas;
    std::size_t ini = 0;
    while (ini < texto.size()) {
      const std::size_t fim = texto.find('\n', ini);
      const std::size_t corte = fim == std::string::npos ? texto.size() : fim + 1;
      linhas.emplace_back(texto.substr(ini, corte - ini));
      ini = corte;
    }
    if (linhas.size() > n) linhas.erase(linhas.begin(), linhas.end() - static_cast<std::ptrdiff_t>(n));
    return linhas;
  } catch (...) {
    return {};
  }
}

}  // namespace diagnostics
