// Protection at rest on Linux: AES-256-GCM with a random per-user key file (0600) in the data folder.
#include "plataforma/protecao.hpp"

#include "base/codificacao.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace protecao {
namespace {

constexpr std::size_t TAM_CHAVE = 32;
constexpr std::size_t TAM_NONCE = 12;
constexpr std::size_t TAM_TAG = 16;
// Binds a ciphertext to its purpose, so a value cannot be swapped in from another use of the same key.
constexpr char DADOS_ASSOCIADOS[] = "etiqueta/config/v1";

using Chave = std::array<unsigned char, TAM_CHAVE>;
using Bytes = std::vector<unsigned char>;

struct LiberaCtx {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, LiberaCtx>;

bool comeca_com(const std::string& s, const char* prefixo) { return s.rfind(prefixo, 0) == 0; }

// Reads exactly 32 bytes from the key file; nothing when it is missing, short or unreadable.
std::optional<Chave> ler_chave(const std::filesystem::path& arquivo) {
  const int fd = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Chave chave{};
  std::size_t lidos = 0;
  while (lidos < TAM_CHAVE) {
    const ssize_t n = ::read(fd, chave.data() + lidos, TAM_CHAVE - lidos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lidos += static_cast<std::size_t>(n);
  }
  unsigned char extra = 0;
  const bool sobra = ::read(fd, &extra, 1) > 0;
  ::close(fd);
  if (lidos != TAM_CHAVE || sobra) return std::nullopt;
  return chave;
}

[[noreturn]] void falhar_chave(const std::string& oque, const std::filesystem::path& arquivo) {
  throw std::runtime_error(oque + " " + arquivo.string() + ": " + std::strerror(errno));
}

// Writes a fresh key into a private temporary file and publishes it whole; when another thread or process
// published one first, that one wins so every writer ends up with the same key.
Chave criar_chave(const std::filesystem::path& arquivo, bool substituir) {
  Chave chave{};
  if (RAND_bytes(chave.data(), static_cast<int>(chave.size())) != 1) {
    throw std::runtime_error("Falha no gerador de numeros aleatorios do sistema.");
  }
  std::string modelo = arquivo.string() + ".XXXXXX";
  const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) falhar_chave("Nao foi possivel criar a chave de protecao em", arquivo);
  const bool gravou = ::write(fd, chave.data(), chave.size()) == static_cast<ssize_t>(chave.size()) && ::fsync(fd) == 0;
  ::close(fd);
  int rc = -1;
  if (gravou) rc = substituir ? ::rename(modelo.c_str(), arquivo.c_str()) : ::link(modelo.c_str(), arquivo.c_str());
  const int erro = errno;
  ::unlink(modelo.c_str());
  if (rc == 0) return chave;
  if (gravou && !substituir && erro == EEXIST) {
    if (auto existente = ler_chave(arquivo)) return *existente;
  }
  errno = erro;
  falhar_chave("Nao foi possivel gravar a chave de protecao em", arquivo);
}

// The key for protecting: the existing key file, or a new one. A damaged key file (wrong size) is replaced, since
// nothing it protected can be read back anyway.
Chave chave_para_proteger(const std::filesystem::path& pasta) {
  const auto arquivo = pasta / ARQUIVO_CHAVE;
  if (auto chave = ler_chave(arquivo)) {
    ::chmod(arquivo.c_str(), S_IRUSR | S_IWUSR);
    return *chave;
  }
  std::error_code ec;
  return criar_chave(arquivo, std::filesystem::exists(arquivo, ec));
}

// The stored form is strict standard Base64; nothing on any malformed text.
std::optional<Bytes> de_base64(const std::string& texto) {
  const auto lido = codificacao::de_base64(texto);
  if (!lido || lido->empty()) return std::nullopt;
  return Bytes(lido->begin(), lido->end());
}

}  // namespace

bool protegido(const std::string& valor) {
  return comeca_com(valor, PREFIXO_AESGCM) || comeca_com(valor, PREFIXO_DPAPI);
}

std::string proteger(const std::string& texto, const std::filesystem::path& pasta_dados) {
  const Chave chave = chave_para_proteger(pasta_dados);
  Bytes saida(TAM_NONCE + texto.size() + TAM_TAG);
  if (RAND_bytes(saida.data(), static_cast<int>(TAM_NONCE)) != 1) {
    throw std::runtime_error("Falha no gerador de numeros aleatorios do sistema.");
  }
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, chave.data(), saida.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(DADOS_ASSOCIADOS),
                        static_cast<int>(sizeof DADOS_ASSOCIADOS - 1)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), saida.data() + TAM_NONCE, &n, reinterpret_cast<const unsigned char*>(texto.data()),
                        static_cast<int>(texto.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), saida.data() + TAM_NONCE + n, &n) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAM_TAG),
                          saida.data() + TAM_NONCE + texto.size()) == 1;
  if (!ok) throw std::runtime_error("Falha ao proteger a senha.");
  return std::string(PREFIXO_AESGCM) + codificacao::base64(saida);
}

std::optional<std::string> desproteger(const std::string& guardado, const std::filesystem::path& pasta_dados,
                                       std::string* motivo) {
  const auto falha = [motivo](const char* porque) -> std::optional<std::string> {
    if (motivo) *motivo = porque;
    return std::nullopt;
  };
  // Windows data protection is bound to a Windows account: there is nothing here that can open it.
  if (!comeca_com(guardado, PREFIXO_AESGCM)) return falha("protecao de outro sistema");
  const auto dados = de_base64(guardado.substr(std::strlen(PREFIXO_AESGCM)));
  if (!dados || dados->size() < TAM_NONCE + TAM_TAG) return falha("valor protegido danificado");
  const auto chave = ler_chave(pasta_dados / ARQUIVO_CHAVE);
  if (!chave) return falha("chave de protecao ausente ou ilegivel");

  const std::size_t tam = dados->size() - TAM_NONCE - TAM_TAG;
  std::string texto(tam, '\0');
  Bytes tag(dados->end() - TAM_TAG, dados->end());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, chave->data(), dados->data()) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(DADOS_ASSOCIADOS),
                                    static_cast<int>(sizeof DADOS_ASSOCIADOS - 1)) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(texto.data()), &n,
                                    dados->data() + TAM_NONCE, static_cast<int>(tam)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAM_TAG), tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(texto.data()) + n, &n) == 1;
  if (!ok) return falha("a chave desta maquina nao abre o valor");
  return texto;
}

}  // namespace protecao
