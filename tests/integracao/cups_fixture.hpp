// Test peer: a private cupsd on a free loopback port whose socket queues deliver to listeners of the fixture, so a
// test reads back every job byte for byte. Never touches the system's spooler.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace teste_cups {

// A free TCP port on 127.0.0.1 (bound, read and released; the peer binds it right after).
inline int porta_livre() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t n = sizeof(a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool porta_aceita(int porta) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(s);
  return ok;
}

// Runs a program and waits for it; its exit status, or -1.
inline int rodar(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// A port-9100 style printer: accepts connections on a loopback port; each connection's bytes are one job.
class OuvinteSocket {
 public:
  OuvinteSocket() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int um = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof(um));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 8) != 0) {
      throw std::runtime_error("ouvinte: bind/listen falhou");
    }
    socklen_t n = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { aceitar(); });
  }
  ~OuvinteSocket() {
    parar_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int porta() const { return porta_; }

  // Waits for the next job (in arrival order); nullopt when none arrives within `espera`.
  std::optional<std::string> proximo_trabalho(std::chrono::milliseconds espera = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> t(trava_);
    if (!cv_.wait_for(t, espera, [this] { return lidos_ < trabalhos_.size(); })) return std::nullopt;
    return trabalhos_[lidos_++];
  }
  // True when no further job arrives within `espera`.
  bool nenhum_trabalho(std::chrono::milliseconds espera) { return !proximo_trabalho(espera).has_value(); }

 private:
  int fd_ = -1;
  int porta_ = 0;
  std::atomic<bool> parar_{false};
  std::thread thread_;
  std::mutex trava_;
  std::condition_variable cv_;
  std::vector<std::string> trabalhos_;
  std::size_t lidos_ = 0;

  void aceitar() {
    while (!parar_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string dados;
      char buf[65536];
      for (ssize_t n; (n = ::read(c, buf, sizeof(buf))) > 0;) dados.append(buf, static_cast<std::size_t>(n));
      ::close(c);
      if (dados.empty()) continue;  // the backend's probe connections carry no job
      std::lock_guard<std::mutex> t(trava_);
      trabalhos_.push_back(std::move(dados));
      cv_.notify_all();
    }
  }
};

// Private cupsd. Construct once per test suite; queues are added with `adicionar_fila`. The constructor points
// libcups (CUPS_SERVER, CUPS_SERVERROOT) at it for every thread started afterwards and for the calling thread.
class Cupsd {
 public:
  Cupsd() {
    // Every parent of the spool must be searchable by the user lp that runs the backends.
    char modelo[] = "/tmp/etiqueta-cups-XXXXXX";
    if (!::mkdtemp(modelo)) throw std::runtime_error("mkdtemp falhou");
    raiz_ = modelo;
    ::chmod(raiz_.c_str(), 0755);
    for (const char* d : {"conf", "conf/ppd", "state", "cache", "spool", "spool/tmp", "log", "cliente"}) {
      std::filesystem::create_directories(raiz_ / d);
      ::chmod((raiz_ / d).c_str(), 0755);
    }
    porta_ = porta_livre();
    escrever(raiz_ / "conf/cupsd.conf",
             "Listen localhost:" + std::to_string(porta_) +
                 "\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\nMaxJobs 0\n"
                 "PreserveJobHistory Yes\nJobRetryLimit 0\nErrorPolicy abort-job\n"
                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    const std::string r = raiz_.string();
    escrever(raiz_ / "conf/cups-files.conf",
             "ServerRoot " + r + "/conf\nStateDir " + r + "/state\nCacheDir " + r + "/cache\nRequestRoot " + r +
                 "/spool\nTempDir " + r + "/spool/tmp\nAccessLog " + r + "/log/access_log\nErrorLog " + r +
                 "/log/error_log\nPageLog " + r + "/log/page_log\nFileDevice Yes\nPrintcap " + r + "/state/printcap\n");
    escrever(raiz_ / "cliente/client.conf", "ServerName localhost:" + std::to_string(porta_) + "\n");

    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that crashes never leaves its spooler behind
      const std::string conf = r + "/conf/cupsd.conf", files = r + "/conf/cups-files.conf";
      ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !porta_aceita(porta_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!porta_aceita(porta_)) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      throw std::runtime_error("cupsd nao subiu; veja " + r + "/log/error_log");
    }

    servidor_ = "localhost:" + std::to_string(porta_);
    ::setenv("CUPS_SERVER", servidor_.c_str(), 1);
    ::setenv("CUPS_SERVERROOT", (raiz_ / "cliente").c_str(), 1);
    ::setenv("CUPS_USER", "etiqueta", 1);
    cupsSetServer(nullptr);  // forget a server this thread may have cached
  }

  ~Cupsd() {
    ouvintes_.clear();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(raiz_, ec);
  }

  Cupsd(const Cupsd&) = delete;
  Cupsd& operator=(const Cupsd&) = delete;

  // Adds an enabled queue that delivers to a new listener of the fixture. `driver`: empty for a raw queue
  // ("Local Raw Printer"), otherwise the make-and-model the queue reports (a minimal PPD with a 100 x 40 mm page).
  OuvinteSocket& adicionar_fila(const std::string& nome, const std::string& driver = "") {
    auto ouvinte = std::make_unique<OuvinteSocket>();
    const std::string uri = "socket://127.0.0.1:" + std::to_string(ouvinte->porta()) + "/?snmp=false";
    std::vector<std::string> cmd = {"lpadmin", "-h", servidor_, "-p", nome, "-E", "-v", uri};
    if (driver.empty()) {
      cmd.insert(cmd.end(), {"-m", "raw"});
    } else {
      const auto ppd = raiz_ / ("modelo-" + nome + ".ppd");
      escrever(ppd, ppd_minimo(driver));
      cmd.insert(cmd.end(), {"-P", ppd.string()});
    }
    if (rodar(cmd) != 0) throw std::runtime_error("lpadmin falhou para " + nome);
    auto& ref = *ouvinte;
    ouvintes_[nome] = std::move(ouvinte);
    return ref;
  }

  // Adds a raw queue whose device is a loopback port where nothing listens: a printer switched off. Port 9 lies
  // outside the range of ports the system hands out, so no retry of the backend can connect to itself there.
  void adicionar_fila_desligada(const std::string& nome) {
    const std::string uri = "socket://127.0.0.1:9/?snmp=false";
    if (rodar({"lpadmin", "-h", servidor_, "-p", nome, "-E", "-v", uri, "-m", "raw"}) != 0) {
      throw std::runtime_error("lpadmin falhou para " + nome);
    }
  }
  // Points queue `nome` at a new listener of the fixture (the printer switched on again).
  OuvinteSocket& ligar_fila(const std::string& nome) {
    auto ouvinte = std::make_unique<OuvinteSocket>();
    const std::string uri = "socket://127.0.0.1:" + std::to_string(ouvinte->porta()) + "/?snmp=false";
    if (rodar({"lpadmin", "-h", servidor_, "-p", nome, "-v", uri}) != 0) throw std::runtime_error("lpadmin -v falhou");
    auto& ref = *ouvinte;
    ouvintes_[nome] = std::move(ouvinte);
    return ref;
  }

  void remover_fila(const std::string& nome) { rodar({"lpadmin", "-h", servidor_, "-x", nome}); }
  void definir_padrao(const std::string& nome) { rodar({"lpadmin", "-h", servidor_, "-d", nome}); }

  OuvinteSocket& ouvinte(const std::string& fila) { return *ouvintes_.at(fila); }
  const std::string& servidor() const { return servidor_; }
  const std::filesystem::path& raiz() const { return raiz_; }

 private:
  std::filesystem::path raiz_;
  int porta_ = 0;
  pid_t pid_ = -1;
  std::string servidor_;
  std::map<std::string, std::unique_ptr<OuvinteSocket>> ouvintes_;

  static void escrever(const std::filesystem::path& p, const std::string& texto) {
    std::ofstream(p) << texto;
    ::chmod(p.c_str(), 0644);
  }

  // Smallest PPD cupsd accepts: a name (the driver text) and one 100 x 40 mm page with no margins.
  static std::string ppd_minimo(const std::string& driver) {
    return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n*PCFileName: \"TESTE.PPD\"\n*Manufacturer: \"Teste\"\n"
           "*Product: \"(Teste)\"\n*ModelName: \"" +
           driver +
           "\"\n*ShortNickName: \"Teste\"\n"
           "*NickName: \"" +
           driver +
           "\"\n*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
           "*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
           "*TTRasterizer: Type42\n"
           "*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n*DefaultPageSize: w283h113\n"
           "*PageSize w283h113/100x40mm: \"<</PageSize[283.46 113.39]>>setpagedevice\"\n*CloseUI: *PageSize\n"
           "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n"
           "*DefaultPageRegion: w283h113\n"
           "*PageRegion w283h113/100x40mm: \"<</PageSize[283.46 113.39]>>setpagedevice\"\n*CloseUI: *PageRegion\n"
           "*DefaultImageableArea: w283h113\n*ImageableArea w283h113/100x40mm: \"0 0 283.46 113.39\"\n"
           "*DefaultPaperDimension: w283h113\n*PaperDimension w283h113/100x40mm: \"283.46 113.39\"\n";
  }
};

}  // namespace teste_cups
