// The IPP client against a printer double on loopback that answers the probe and the Print-Job with hostile or
// broken messages: each one is refused with a clear message within its deadline, the memory a hundred of each costs
// comes back, and a cancellation stops a probe or a print that is waiting on the printer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "base/diagnostics.hpp"
#include "impressao/ipp.hpp"
#include "ipp_fixture.hpp"

using std::chrono::milliseconds;
using teste::ImpressoraFalsa;
using Relogio = std::chrono::steady_clock;

namespace {

void attr(std::string& o, std::uint8_t tag, const std::string& nome, const std::string& valor) {
  o += static_cast<char>(tag);
  o += static_cast<char>(nome.size() >> 8);
  o += static_cast<char>(nome.size() & 0xFF);
  o += nome;
  o += static_cast<char>(valor.size() >> 8);
  o += static_cast<char>(valor.size() & 0xFF);
  o += valor;
}

std::string inicio(int status = 0) {
  std::string r = ImpressoraFalsa::ipp(status);
  r.pop_back();  // the end tag
  r += '\x01';
  attr(r, 0x47, "attributes-charset", "utf-8");
  r += '\x04';
  return r;
}

std::string valida(int status = 0) {
  std::string r = inicio(status);
  attr(r, 0x49, "document-format-supported", "application/pdf");
  attr(r, 0x41, "printer-make-and-model", "Laser Teste");
  return r + '\x03';
}

struct Hostil {
  const char* nome;
  std::shared_ptr<const std::string> resposta;  // the whole HTTP answer; none: the connection is held open
  bool devagar = false;
  const char* sondagem;  // the probe's message, after "A impressora em 127.0.0.1:<porta> "
  const char* impressao;
};

constexpr const char* INVALIDA_SONDAGEM = "respondeu, mas com uma mensagem invalida.";
constexpr const char* INVALIDA_IMPRESSAO =
    "A impressora respondeu, mas com uma mensagem invalida. Confira se o relatorio saiu antes de imprimir de novo.";

std::vector<Hostil> hostis() {
  std::string cortada = valida();
  cortada.resize(cortada.size() - 9);
  std::string alem_do_fim = inicio();
  alem_do_fim += std::string("\x41\x00\x01x\x7f\xff", 6) + "abc";
  std::string funda = inicio();
  attr(funda, 0x34, "media-col-default", "");
  for (int i = 0; i < 5000; ++i) {
    attr(funda, 0x4A, "", "media-col");
    attr(funda, 0x34, "", "");
  }
  std::string ffff = inicio();
  attr(ffff, 0x41, std::string(0xFFFF, 'n'), std::string(0xFFFF, 'v'));
  std::string enormes = inicio();
  attr(enormes, 0x41, "printer-make-and-model", std::string(32767, 'm'));
  for (int i = 0; i < 200; ++i) attr(enormes, 0x41, "", std::string(32767, 'm'));
  std::string formatos = inicio();
  attr(formatos, 0x49, "document-format-supported", "image/x-0");
  for (int i = 1; i < 20000; ++i) attr(formatos, 0x49, "", "image/x-" + std::to_string(i));
  std::string lixo(1 << 16, '\0');
  std::mt19937 g(27);
  for (auto& c : lixo) c = static_cast<char>(g());
  lixo[0] = '\xEE';

  const char* prazo_sondagem = "nao respondeu a tempo (1 s). Confira se ela esta ligada e tente de novo.";
  const char* prazo_impressao =
      "A impressora recebeu o trabalho, mas nao respondeu a tempo (1 s). Confira se o relatorio saiu antes de "
      "imprimir de novo.";
  auto http = [](const std::string& c) { return std::make_shared<const std::string>(ImpressoraFalsa::http(200, c)); };
  return {
      {"cortada", http(cortada), false, INVALIDA_SONDAGEM, INVALIDA_IMPRESSAO},
      {"comprimento alem do fim", http(alem_do_fim), false, INVALIDA_SONDAGEM, INVALIDA_IMPRESSAO},
      {"colecao funda", http(funda + '\x03'), false, INVALIDA_SONDAGEM, INVALIDA_IMPRESSAO},
      {"comprimentos 0xffff", http(ffff + '\x03'), false, INVALIDA_SONDAGEM, INVALIDA_IMPRESSAO},
      {"atributos enormes", http(enormes + '\x03'), false, INVALIDA_SONDAGEM, INVALIDA_IMPRESSAO},
      {"milhares de formatos", http(formatos + '\x03'), false, INVALIDA_SONDAGEM, INVALIDA_IMPRESSAO},
      {"lixo", http(lixo), false, INVALIDA_SONDAGEM, INVALIDA_IMPRESSAO},
      {"status de erro", http(valida(0x0500)), false, "recusou a consulta (IPP 0x0500).",
       "A impressora recusou o trabalho (IPP 0x0500). O formato pode nao ser aceito."},
      {"lenta", http(valida()), true, prazo_sondagem, prazo_impressao},
      {"aceita e trava", nullptr, false, prazo_sondagem, prazo_impressao},
  };
}

// Short deadlines, so that the slow cases end in a second; the rules are the same as with the station's own.
const ipp::Prazos PRAZOS_TESTE{milliseconds(1000), milliseconds(1000), milliseconds(2000), milliseconds(1000)};

std::unique_ptr<ImpressoraFalsa> impressora_hostil(const Hostil& h) {
  auto f = std::make_unique<ImpressoraFalsa>(
      [](int, const std::string&) -> std::optional<std::string> { return std::nullopt; }, h.resposta);
  if (h.devagar) f->devagar(1, milliseconds(50));
  if (!h.resposta) f->segurar();
  return f;
}

std::vector<grafico::ImagemRGB> uma_pagina() {
  std::vector<grafico::ImagemRGB> v;
  v.emplace_back(120, 170);
  return v;
}

const ipp::Bytes PDF = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', '%', '%', 'E', 'O', 'F', '\n'};

std::string falha_ao_imprimir(int porta, const ipp::Prazos& prazos, const ipp::Cancelamento* c = nullptr) {
  try {
    ipp::imprimir("127.0.0.1", PDF, uma_pagina(), 200, porta, "t", "gerador", prazos, std::nullopt, {}, c);
  } catch (const ipp::IppErro& e) {
    return e.what();
  }
  return "(aceito)";
}

double segundos_desde(Relogio::time_point t) { return std::chrono::duration<double>(Relogio::now() - t).count(); }

class IppHostil : public ::testing::Test {
 protected:
  void SetUp() override {
    dados_ = std::filesystem::temp_directory_path() / ("ipp-hostil-" + std::to_string(getpid()));
    std::filesystem::create_directories(dados_);
    setenv("APPDATA", dados_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dados_); }
  std::filesystem::path dados_;
};

// Each hostile answer gets its own clear refusal, within the deadline that applies to it: the probe's whole time,
// and for the print the probe plus the answer's time once the job left (with a loose margin for a loaded machine).
TEST_F(IppHostil, CadaRespostaHostilERecusadaComClarezaNoPrazo) {
  for (const Hostil& h : hostis()) {
    SCOPED_TRACE(h.nome);
    const auto f = impressora_hostil(h);
    const std::string em = "A impressora em 127.0.0.1:" + std::to_string(f->porta()) + " ";
    auto t = Relogio::now();
    const ipp::Sondagem s = ipp::sondar("127.0.0.1", f->porta(), PRAZOS_TESTE);
    EXPECT_LT(segundos_desde(t), 1.0 + 1.5);
    EXPECT_FALSE(s.capacidades.has_value());
    EXPECT_EQ(s.erro, em + h.sondagem);
    t = Relogio::now();
    EXPECT_EQ(falha_ao_imprimir(f->porta(), PRAZOS_TESTE), h.impressao);
    EXPECT_LT(segundos_desde(t), 1.0 + 1.0 + 1.5);
  }
}

long rss_kib() {
  long paginas_total = 0, residentes = 0;
  std::ifstream("/proc/self/statm") >> paginas_total >> residentes;
  return residentes * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs calls one at a time on a fixed set of living threads, the way the host's workers serve the interface: each
// thread keeps its own allocator arena, so memory a call leaves behind adds up per thread and is seen here.
class Trabalhadores {
 public:
  explicit Trabalhadores(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this, i] { laco(i); });
  }
  ~Trabalhadores() {
    {
      std::lock_guard t(trava_);
      fim_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Runs `fn` on the next thread in turn and waits for it.
  void rodar(std::function<void()> fn) {
    std::unique_lock t(trava_);
    tarefa_ = std::move(fn);
    vez_ = proximo_++ % static_cast<int>(threads_.size());
    cv_.notify_all();
    cv_.wait(t, [this] { return !tarefa_; });
  }

 private:
  void laco(int eu) {
    std::unique_lock t(trava_);
    while (true) {
      cv_.wait(t, [&] { return fim_ || (tarefa_ && vez_ == eu); });
      if (fim_) return;
      auto fn = std::move(tarefa_);
      t.unlock();
      fn();
      t.lock();
      tarefa_ = nullptr;
      cv_.notify_all();
    }
  }
  std::mutex trava_;
  std::condition_variable cv_;
  std::function<void()> tarefa_;
  int vez_ = -1;
  int proximo_ = 0;
  bool fim_ = false;
  std::vector<std::thread> threads_;
};

// A hundred of each hostile answer, probe and print, cost the process no more than a small fixed amount of memory.
TEST_F(IppHostil, MemoriaVoltaDepoisDeCemRespostasHostis) {
  constexpr int RODADAS = 100;
  constexpr long FOLGA_KIB = 6 * 1024;
  // Deadlines short enough for the slow cases to take a hundred rounds quickly.
  const ipp::Prazos rapidos{milliseconds(1000), milliseconds(30), milliseconds(1000), milliseconds(30)};
  // Thousands of exchanges: their log lines would bury the test's own output.
  LOG->set_level(spdlog::level::warn);
  Trabalhadores trabalhadores(8);
  {
    // Every thread first meets a well-behaved printer: libcurl's and the allocator's first costs are paid here.
    ImpressoraFalsa boa([](int, const std::string&) { return ImpressoraFalsa::http(200, valida()); });
    for (int i = 0; i < 8; ++i)
      trabalhadores.rodar([&] {
        EXPECT_TRUE(ipp::sondar("127.0.0.1", boa.porta()).capacidades.has_value());
        EXPECT_EQ(falha_ao_imprimir(boa.porta(), {}), "(aceito)");
      });
  }
  const std::vector<Hostil> casos = hostis();
  const long antes = rss_kib();
  for (const Hostil& h : casos) {
    const auto f = impressora_hostil(h);
    int aceitas = 0;
    for (int i = 0; i < RODADAS; ++i)
      trabalhadores.rodar([&] {
        aceitas += ipp::sondar("127.0.0.1", f->porta(), rapidos).capacidades.has_value();
        aceitas += falha_ao_imprimir(f->porta(), rapidos) == "(aceito)";
      });
    EXPECT_EQ(aceitas, 0) << h.nome;
  }
  const long depois = rss_kib();
  std::cout << "RSS antes " << antes << " KiB, depois de " << RODADAS << " rodadas de cada resposta hostil " << depois
            << " KiB\n";
  EXPECT_LE(depois - antes, FOLGA_KIB);
  LOG->set_level(spdlog::level::info);
}

// A cancellation stops a probe and a print that wait on a hung printer at once, with the station's own deadlines,
// and says what happened to the job.
TEST_F(IppHostil, CancelamentoParaAChamadaQueEspera) {
  ImpressoraFalsa trava([](int, const std::string&) -> std::optional<std::string> { return std::nullopt; });
  trava.segurar();
  auto cancelar_depois = [](ipp::Cancelamento& c) {
    return std::thread([&c] {
      std::this_thread::sleep_for(milliseconds(300));
      c.cancelar();
    });
  };
  {
    ipp::Cancelamento c;
    std::thread t = cancelar_depois(c);
    const auto inicio = Relogio::now();
    const ipp::Sondagem s = ipp::sondar("127.0.0.1", trava.porta(), {}, &c);
    t.join();
    EXPECT_LT(segundos_desde(inicio), 0.3 + 0.6);
    EXPECT_EQ(s.erro, "Teste da impressora cancelado.");
  }
  {
    // The probe is cancelled: nothing reached the printer.
    ipp::Cancelamento c;
    std::thread t = cancelar_depois(c);
    EXPECT_EQ(falha_ao_imprimir(trava.porta(), {}, &c), "Impressao cancelada. Nada foi enviado a impressora.");
    t.join();
  }
  {
    // The job had left when the operator gave up waiting for the answer: it may come out.
    ipp::Cancelamento c;
    std::thread t = cancelar_depois(c);
    const auto inicio = Relogio::now();
    const ipp::Capacidades pdf{{"application/pdf"}, "/ipp/print", false, "", ""};
    std::string msg;
    try {
      ipp::imprimir("127.0.0.1", PDF, uma_pagina(), 200, trava.porta(), "t", "gerador", {}, pdf, {}, &c);
    } catch (const ipp::IppErro& e) {
      msg = e.what();
    }
    t.join();
    EXPECT_LT(segundos_desde(inicio), 0.3 + 0.6);
    EXPECT_EQ(msg,
              "Impressao cancelada, mas o trabalho ja tinha saido para a impressora. Confira se o relatorio saiu antes "
              "de imprimir de novo.");
  }
}

}  // namespace
