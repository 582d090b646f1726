// The publisher's tool `etiqueta-manifesto` as a release script runs it: outputs and exit codes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "atualizacao/manifesto.hpp"
#include "base/codificacao.hpp"

namespace fs = std::filesystem;

namespace {

// Path of the tool under the build folder named by `ETIQUETA_BUILD`; `SetUp` refuses to run a test
// when it is absent.
const std::string PROGRAMA = std::string(ETIQUETA_BUILD) + "/etiqueta-manifesto";
// RFC 8032 TEST 1.
const std::string SEMENTE = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// Public key of `SEMENTE`. `abrir` and `verificar` succeed only with this key.
const std::string PUBLICA = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// Signature that `verificar` accepts for the empty message `''`. Changing the message to `00` or
// dropping its first byte makes it fail.
const std::string ASSINATURA_VAZIA =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

// Result of one run. `codigo` is the exit status, or -1 when the process ended by a signal instead
// of exiting.
struct Saida {
  std::string texto;
  int codigo;
};

// Runs the tool through the shell and returns its stdout and exit status, with stderr thrown away.
// A non-empty `entrada` is piped in with `printf '%s'`, so backslashes and percent signs reach the
// tool unchanged. It sits inside single quotes, so it must not contain one. With no `entrada`, the
// tool inherits the test's standard input.
Saida rodar(const std::string& args, const std::string& entrada = "") {
  const std::string cmd = (entrada.empty() ? "" : "printf '%s' '" + entrada + "' | ") + "'" + PROGRAMA + "' " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  Saida s{"", -1};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) s.texto.append(buf, n);
  // `pclose` returns a wait status, not an exit code, so it is decoded with the `sys/wait.h`
  // macros.
  const int st = ::pclose(p);
  s.codigo = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return s;
}

// Each test gets its own temporary folder, created in `SetUp` and deleted in `TearDown`.
class Ferramenta : public ::testing::Test {
 protected:
  fs::path pasta;
  void SetUp() override {
    ASSERT_TRUE(fs::exists(PROGRAMA)) << "build the etiqueta-manifesto target first";
    char modelo[] = "/tmp/etiqueta-manifesto-cli-XXXXXX";
    // `mkdtemp` replaces the `XXXXXX` in place, which is why the template is a writable array and
    // not a string literal.
    pasta = ::mkdtemp(modelo);
  }
  void TearDown() override { fs::remove_all(pasta); }
};

}  // namespace

// The tool's `fechar` output must equal, byte for byte, what the library's `manifesto::fechar`
// produces for the same seed. That holds because Ed25519 signing is deterministic.
TEST_F(Ferramenta, FecharEAbrir) {
  const manifesto::Json conteudo = {{"versao", "2.5.0"},
                                    {"arquivos", {{{"nome", "win/Setup.exe"}, {"sha256", std::string(64, 'b')}, {"tamanho", 7}}}}};
  std::ofstream(pasta / "conteudo.json") << conteudo.dump(2);
  const Saida fechado = rodar("fechar '" + (pasta / "conteudo.json").string() + "' " + SEMENTE);
  ASSERT_EQ(fechado.codigo, 0);
  // 64 hex digits decode to 32 bytes. `value()` throws if the constant were not valid hex.
  const std::string semente = codificacao::de_hex(SEMENTE).value();
  EXPECT_EQ(fechado.texto, manifesto::fechar(conteudo, ed25519::Bytes(reinterpret_cast<const std::uint8_t*>(semente.data()), 32)));
  // The seed may come from standard input instead of the command line.
  EXPECT_EQ(rodar("fechar '" + (pasta / "conteudo.json").string() + "' -", SEMENTE + "\n").texto, fechado.texto);

  // Written in binary mode so the signed bytes reach the file exactly as the tool printed them.
  std::ofstream(pasta / "versao.json", std::ios::binary) << fechado.texto;
  const Saida aberto = rodar("abrir '" + (pasta / "versao.json").string() + "' " + PUBLICA);
  EXPECT_EQ(aberto.codigo, 0);
  EXPECT_EQ(nlohmann::json::parse(aberto.texto), nlohmann::json(conteudo));  // keys sorted by the signer

  // Sixty-four `'1'` characters are valid hex for a 32-byte key, so parsing passes. The run fails
  // at the signature check with exit 1, not at usage with exit 2.
  const Saida outra = rodar("abrir '" + (pasta / "versao.json").string() + "' " + std::string(64, '1'));
  EXPECT_EQ(outra.codigo, 1);
  EXPECT_EQ(outra.texto, "ManifestoInvalido: assinatura nao confere\n");
}

// Exit code 0 pairs with `valida` and 1 with `invalida`; a bad signature is not a usage error.
TEST_F(Ferramenta, Verificar) {
  EXPECT_EQ(rodar("verificar " + PUBLICA + " '' " + ASSINATURA_VAZIA).texto, "valida\n");
  EXPECT_EQ(rodar("verificar " + PUBLICA + " '' " + ASSINATURA_VAZIA).codigo, 0);
  const Saida ruim = rodar("verificar " + PUBLICA + " 00 " + ASSINATURA_VAZIA);
  EXPECT_EQ(ruim.texto, "invalida\n");
  EXPECT_EQ(ruim.codigo, 1);
  // Dropping two hex digits leaves a 63-byte signature. It is reported as `invalida`, not as exit
  // code 2.
  EXPECT_EQ(rodar("verificar " + PUBLICA + " '' " + ASSINATURA_VAZIA.substr(2)).texto, "invalida\n");
}

// Exit code 2 covers four cases: no command, a wrong argument count, a key that is not hex (`zz`),
// and an unreadable content file.
TEST_F(Ferramenta, UsoErrado) {
  EXPECT_EQ(rodar("").codigo, 2);
  EXPECT_EQ(rodar("abrir so-um-argumento").codigo, 2);
  EXPECT_EQ(rodar("verificar zz '' ''").codigo, 2);
  EXPECT_EQ(rodar("fechar '" + (pasta / "nao-existe.json").string() + "' " + SEMENTE).codigo, 2);
}

// Endless input (a device) is read only up to the manifest's size limit, under a memory ceiling far below what
// reading it whole would take.
TEST_F(Ferramenta, EntradaSemFimLidaAteOLimite) {
  // `ulimit -v` is in KiB, so about 1 GB of address space, and `timeout` kills the tool after 20
  // s. A kill would show up as a wrong exit code.
  const std::string teto = "ulimit -v 1000000; timeout 20 ";
  auto com_teto = [&](const std::string& args) {
    // Unlike `rodar`, stderr is merged into the text because the expected error message is checked
    // here.
    const std::string cmd = teto + "'" + PROGRAMA + "' " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    Saida s{"", -1};
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) s.texto.append(buf, n);
    const int st = ::pclose(p);
    s.codigo = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return s;
  };
  // `/dev/zero` never ends. The message reports `MAX_MANIFESTO + 1` bytes, so reading stops one
  // byte past the limit.
  const Saida aberto = com_teto("abrir /dev/zero " + PUBLICA);
  EXPECT_EQ(aberto.codigo, 1) << aberto.texto;
  EXPECT_EQ(aberto.texto, "ManifestoInvalido: formato: manifesto com " + std::to_string(manifesto::MAX_MANIFESTO + 1) +
                              " bytes, limite " + std::to_string(manifesto::MAX_MANIFESTO) + "\n");
  const Saida conteudo = com_teto("fechar /dev/zero " + SEMENTE);
  EXPECT_EQ(conteudo.codigo, 2) << conteudo.texto;
  std::ofstream(pasta / "c.json") << R"({"versao":"1","arquivos":[]})";
  // `-` takes the seed from standard input, here fed endless zeros. This must also end with exit 2
  // inside the memory ceiling.
  const Saida semente = com_teto("fechar '" + (pasta / "c.json").string() + "' - < /dev/zero");
  EXPECT_EQ(semente.codigo, 2) << semente.texto;
}
