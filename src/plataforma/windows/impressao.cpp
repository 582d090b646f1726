// The print spooler on Windows: WinSpool queues (listing, driver, port, state), raw jobs written as they are and page
// jobs drawn through the queue's own driver with GDI.
#include "plataforma/impressao.hpp"

#include <windows.h>
// after windows.h, whose types it uses
#include <winspool.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "plataforma/regras/escala.hpp"
#include "plataforma/regras/estado_windows.hpp"
#include "plataforma/windows/texto_largo.hpp"

namespace plataforma {

namespace {

constexpr DWORD BLOCO_ESCRITA = 64 * 1024;  // bytes per WritePrinter call

// The system's own words for an error code, without the trailing line break.
std::string texto_do_erro(DWORD codigo) {
  wchar_t* buf = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
  return w.empty() ? fmt::format("erro {}", codigo) : win::estreito(w);
}

FalhaSpooler falha_de(DWORD codigo) {
  switch (codigo) {
    case ERROR_INVALID_PRINTER_NAME:
    case ERROR_PRINTER_DELETED:
    case ERROR_PRINTER_NOT_FOUND:
      return FalhaSpooler::fila_inexistente;
    case ERROR_PRINTQ_FULL:
    case ERROR_PRINT_CANCELLED:
      return FalhaSpooler::nao_aceita;
    case ERROR_SERVICE_NOT_ACTIVE:
    case RPC_S_SERVER_UNAVAILABLE:
    case ERROR_NOT_READY:
      return FalhaSpooler::indisponivel;
    default:
      return FalhaSpooler::outra;
  }
}

// The operator knows a missing queue by the same sentence on every system; other refusals carry the system's text.
[[noreturn]] void recusar(const std::string& fila, DWORD codigo) {
  const FalhaSpooler tipo = falha_de(codigo);
  if (tipo == FalhaSpooler::fila_inexistente) {
    throw ErroSpooler(fmt::format("Impressora '{}' nao encontrada no {}.", fila, nome_do_spooler()), tipo);
  }
  throw ErroSpooler(fmt::format("Spooler recusou o trabalho em '{}': {}", fila, texto_do_erro(codigo)), tipo);
}

[[noreturn]] void falhar(const std::string& fila, const char* etapa, DWORD codigo) {
  throw ErroSpooler(fmt::format("Falha ao enviar para '{}' ({}): {}", fila, etapa, texto_do_erro(codigo)),
                    falha_de(codigo));
}

struct FecharImpressora {
  void operator()(HANDLE h) const { ClosePrinter(h); }
};
using Fila = std::unique_ptr<void, FecharImpressora>;

// An open queue, or null with GetLastError() telling why.
Fila abrir(const std::string& fila) {
  if (fila.empty()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  std::wstring nome = win::largo(fila);
  HANDLE h = nullptr;
  if (!OpenPrinterW(nome.data(), &h, nullptr)) return nullptr;
  return Fila(h);
}

Fila abrir_ou_recusar(const std::string& fila) {
  Fila h = abrir(fila);
  if (!h) recusar(fila, GetLastError());
  return h;
}

// PRINTER_INFO_2 of an open queue in its own buffer (the strings point inside it); nullopt on failure.
std::optional<std::vector<BYTE>> info2(HANDLE h) {
  DWORD n = 0;
  GetPrinterW(h, 2, nullptr, 0, &n);
  for (int tentativa = 0; n > 0 && tentativa < 3; ++tentativa) {
    std::vector<BYTE> buf(n);
    if (GetPrinterW(h, 2, buf.data(), n, &n)) return buf;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return std::nullopt;
}

// One text field of a queue's PRINTER_INFO_2, or "" when the queue or the field is missing.
std::string campo_info2(const std::string& fila, LPWSTR PRINTER_INFO_2W::*campo) {
  Fila h = abrir(fila);
  if (!h) return "";
  const auto buf = info2(h.get());
  if (!buf) return "";
  const wchar_t* v = reinterpret_cast<const PRINTER_INFO_2W*>(buf->data())->*campo;
  return v ? win::estreito(v) : "";
}

EstadoFila estado_da_fila(const std::string& fila) {
  Fila h = abrir(fila);
  if (!h) {
    EstadoFila e;
    e.existe = falha_de(GetLastError()) != FalhaSpooler::fila_inexistente;
    return e;
  }
  const auto buf = info2(h.get());
  if (!buf) return {};
  const auto* i = reinterpret_cast<const PRINTER_INFO_2W*>(buf->data());
  return regras_windows::estado_de_status(i->Status, i->Attributes);
}

// The queues' names at level 4 (names only, answered from the local spooler without asking each device).
std::vector<std::string> nomes_das_filas() {
  std::vector<std::string> nomes;
  const DWORD tipos = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD n = 0, quantas = 0;
  EnumPrintersW(tipos, nullptr, 4, nullptr, 0, &n, &quantas);
  // A queue added between the two calls needs a larger buffer: ask again with the new size.
  for (int tentativa = 0; n > 0 && tentativa < 3; ++tentativa) {
    std::vector<BYTE> buf(n);
    if (EnumPrintersW(tipos, nullptr, 4, buf.data(), n, &n, &quantas)) {
      const auto* itens = reinterpret_cast<const PRINTER_INFO_4W*>(buf.data());
      for (DWORD i = 0; i < quantas; ++i) {
        if (itens[i].pPrinterName) nomes.push_back(win::estreito(itens[i].pPrinterName));
      }
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return nomes;
}

std::string padrao() {
  DWORD n = 0;
  GetDefaultPrinterW(nullptr, &n);
  if (n == 0) return "";
  std::wstring nome(n, L'\0');
  if (!GetDefaultPrinterW(nome.data(), &n)) return "";
  nome.resize(wcsnlen(nome.c_str(), nome.size()));
  return win::estreito(nome);
}

// The job is already in the queue when a write fails: delete it so that half a label never prints.
[[noreturn]] void abandonar(HANDLE h, DWORD job, const std::string& fila, const char* etapa) {
  const DWORD codigo = GetLastError();
  SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE);
  EndDocPrinter(h);
  falhar(fila, etapa, codigo);
}

void escrever_tudo(HANDLE h, DWORD job, const std::string& fila, std::string_view bytes) {
  std::size_t enviados = 0;
  while (enviados < bytes.size()) {
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(BLOCO_ESCRITA, bytes.size() - enviados));
    DWORD escritos = 0;
    // WritePrinter may take less than it was given: the rest goes in the next call.
    if (!WritePrinter(h, const_cast<char*>(bytes.data() + enviados), n, &escritos) || escritos == 0) {
      abandonar(h, job, fila, "escrita");
    }
    enviados += escritos;
  }
}

int bruto(const std::string& fila, std::string_view bytes, const std::string& documento) {
  Fila h = abrir_ou_recusar(fila);
  std::wstring nome_doc = win::largo(documento);
  wchar_t raw[] = L"RAW";
  DOC_INFO_1W doc{nome_doc.data(), nullptr, raw};
  const DWORD job = StartDocPrinterW(h.get(), 1, reinterpret_cast<LPBYTE>(&doc));
  if (job == 0) recusar(fila, GetLastError());
  try {
    avisar_trabalho_criado(static_cast<int>(job));
  } catch (...) {
    // Its owner could not write the number down: the job must not print unrecorded.
    SetJobW(h.get(), job, 0, nullptr, JOB_CONTROL_DELETE);
    EndDocPrinter(h.get());
    throw;
  }
  if (!StartPagePrinter(h.get())) abandonar(h.get(), job, fila, "inicio da pagina");
  escrever_tudo(h.get(), job, fila, bytes);
  if (!EndPagePrinter(h.get())) abandonar(h.get(), job, fila, "fim da pagina");
  if (!EndDocPrinter(h.get())) falhar(fila, "fim do documento", GetLastError());
  return static_cast<int>(job);
}

// ---- page jobs through GDI ----

void validar(const std::vector<ImagemPagina>& paginas) {
  if (paginas.empty()) throw ErroSpooler("nenhuma pagina para imprimir");
  for (std::size_t i = 0; i < paginas.size(); ++i) {
    const ImagemPagina& p = paginas[i];
    const bool ok = p.largura > 0 && p.altura > 0 && (p.canais == 1 || p.canais == 3) &&
                    p.pixels.size() == static_cast<std::size_t>(p.largura) * p.altura * p.canais;
    if (!ok) {
      throw ErroSpooler(fmt::format("imagem da pagina {} invalida: {}x{}, {} canais, {} bytes", i + 1, p.largura,
                                    p.altura, p.canais, p.pixels.size()));
    }
  }
}

// A device-independent bitmap of one image: 8-bit with a grey palette, or 24-bit BGR; rows padded to 4 bytes and
// stored top-down (negative height), as the image's own rows are.
struct Dib {
  struct {
    BITMAPINFOHEADER cab;
    RGBQUAD paleta[256];
  } info{};
  std::vector<BYTE> bits;

  const BITMAPINFO* bitmap() const { return reinterpret_cast<const BITMAPINFO*>(&info); }
};

Dib dib_de(const ImagemPagina& img) {
  Dib d;
  d.info.cab.biSize = sizeof(BITMAPINFOHEADER);
  d.info.cab.biWidth = img.largura;
  d.info.cab.biHeight = -img.altura;
  d.info.cab.biPlanes = 1;
  d.info.cab.biBitCount = static_cast<WORD>(img.canais * 8);
  d.info.cab.biCompression = BI_RGB;
  if (img.canais == 1) {
    d.info.cab.biClrUsed = 256;
    for (int i = 0; i < 256; ++i) {
      const BYTE v = static_cast<BYTE>(i);
      d.info.paleta[i] = RGBQUAD{v, v, v, 0};
    }
  }
  const std::size_t linha = static_cast<std::size_t>(img.largura) * img.canais;
  const std::size_t passo = (linha + 3) & ~std::size_t{3};
  d.bits.assign(passo * img.altura, 0);
  for (int y = 0; y < img.altura; ++y) {
    const std::uint8_t* origem = img.pixels.data() + y * linha;
    BYTE* destino = d.bits.data() + y * passo;
    if (img.canais == 1) {
      std::copy(origem, origem + linha, destino);
    } else {
      for (std::size_t x = 0; x < linha; x += 3) {
        destino[x] = origem[x + 2];
        destino[x + 1] = origem[x + 1];
        destino[x + 2] = origem[x];
      }
    }
  }
  return d;
}

struct ApagarDc {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
using Dc = std::unique_ptr<std::remove_pointer_t<HDC>, ApagarDc>;

// A failed page leaves nothing in the queue: the document is aborted before the error goes up.
[[noreturn]] void abortar(HDC dc, const std::string& fila, const char* etapa) {
  const DWORD codigo = GetLastError();
  AbortDoc(dc);
  falhar(fila, etapa, codigo);
}

// One page: the image scaled into the printable area (the device context's origin is its top-left corner) with
// whole device pixels, no smoothing, so that label dots and QR modules stay sharp.
void imprimir_pagina(HDC dc, const std::string& fila, const ImagemPagina& img, int area_l, int area_a) {
  const Dib dib = dib_de(img);
  const auto r = regras_windows::escalar_pagina(area_l, area_a, img.largura, img.altura);
  if (StartPage(dc) <= 0) abortar(dc, fila, "inicio da pagina");
  SetStretchBltMode(dc, COLORONCOLOR);
  const int linhas = StretchDIBits(dc, r.esquerda, r.topo, r.largura, r.altura, 0, 0, img.largura, img.altura,
                                   dib.bits.data(), dib.bitmap(), DIB_RGB_COLORS, SRCCOPY);
  if (linhas == 0 || linhas == static_cast<int>(GDI_ERROR)) abortar(dc, fila, "desenho da pagina");
  if (EndPage(dc) <= 0) abortar(dc, fila, "fim da pagina");
}

int centesimos_mm(int pixels, int dpi) { return dpi > 0 ? static_cast<int>(pixels * 2540LL / dpi) : 0; }

TrabalhoPaginas paginas_gdi(const std::string& fila, const std::vector<ImagemPagina>& paginas,
                            const std::string& documento) {
  validar(paginas);
  abrir_ou_recusar(fila);  // a missing queue is told apart from a driver that fails to start
  const std::wstring nome = win::largo(fila);
  Dc dc(CreateDCW(L"WINSPOOL", nome.c_str(), nullptr, nullptr));
  if (!dc) recusar(fila, GetLastError());
  const int area_l = GetDeviceCaps(dc.get(), HORZRES);
  const int area_a = GetDeviceCaps(dc.get(), VERTRES);
  if (area_l <= 0 || area_a <= 0) throw ErroSpooler(fmt::format("Driver de '{}' nao informou a area imprimivel", fila));
  const std::wstring nome_doc = win::largo(documento);
  DOCINFOW doc{};
  doc.cbSize = sizeof(doc);
  doc.lpszDocName = nome_doc.c_str();
  const int job = StartDocW(dc.get(), &doc);
  if (job <= 0) recusar(fila, GetLastError());
  try {
    avisar_trabalho_criado(job);
  } catch (...) {
    AbortDoc(dc.get());
    throw;
  }
  for (const ImagemPagina& img : paginas) imprimir_pagina(dc.get(), fila, img, area_l, area_a);
  if (EndDoc(dc.get()) <= 0) falhar(fila, "fim do documento", GetLastError());
  return {job, centesimos_mm(area_l, GetDeviceCaps(dc.get(), LOGPIXELSX)),
          centesimos_mm(area_a, GetDeviceCaps(dc.get(), LOGPIXELSY))};
}

// GetJob level 1 of a job of the queue; the queue's own reasons are added while the job is being sent, since a
// device fault (offline, no paper) shows on the queue before it shows on the job.
EstadoTrabalho estado_do_trabalho(const std::string& fila, int job) {
  EstadoTrabalho e;
  if (job <= 0) return e;
  Fila h = abrir(fila);
  if (!h) {
    e.responde = falha_de(GetLastError()) != FalhaSpooler::indisponivel;
    return e;
  }
  DWORD n = 0;
  GetJobW(h.get(), static_cast<DWORD>(job), 1, nullptr, 0, &n);
  if (n == 0) return regras_windows::estado_de_trabalho(false, 0);  // no such job any more
  std::vector<BYTE> buf(n);
  if (!GetJobW(h.get(), static_cast<DWORD>(job), 1, buf.data(), n, &n)) {
    return regras_windows::estado_de_trabalho(false, 0);
  }
  const auto* j = reinterpret_cast<const JOB_INFO_1W*>(buf.data());
  e = regras_windows::estado_de_trabalho(true, j->Status);
  if (j->pStatus) e.mensagem = win::estreito(j->pStatus);
  if (e.fase == FaseTrabalho::processando || e.fase == FaseTrabalho::pendente) {
    if (const auto info = info2(h.get())) {
      const auto* i = reinterpret_cast<const PRINTER_INFO_2W*>(info->data());
      for (const auto& m : regras_windows::estado_de_status(i->Status, i->Attributes).motivos) {
        if (std::find(e.motivos.begin(), e.motivos.end(), m) == e.motivos.end()) e.motivos.push_back(m);
      }
    }
  }
  return e;
}

bool cancelar_trabalho(const std::string& fila, int job) {
  if (job <= 0) return false;
  Fila h = abrir(fila);
  if (!h) return false;
  return SetJobW(h.get(), static_cast<DWORD>(job), 0, nullptr, JOB_CONTROL_DELETE) != 0;
}

class ImpressaoWindows final : public Impressao {
 public:
  std::vector<std::string> filas() override { return nomes_das_filas(); }
  std::string fila_padrao() override { return padrao(); }
  std::string driver(const std::string& fila) override { return campo_info2(fila, &PRINTER_INFO_2W::pDriverName); }
  std::string uri_dispositivo(const std::string& fila) override {
    return campo_info2(fila, &PRINTER_INFO_2W::pPortName);
  }
  EstadoFila estado(const std::string& fila) override { return estado_da_fila(fila); }
  EstadoTrabalho estado_trabalho(const std::string& fila, int job) override { return estado_do_trabalho(fila, job); }
  bool cancelar(const std::string& fila, int job) override { return cancelar_trabalho(fila, job); }
  int enviar_bruto(const std::string& fila, std::string_view bytes, const std::string& documento) override {
    return bruto(fila, bytes, documento);
  }
  TrabalhoPaginas enviar_paginas(const std::string& fila, const std::vector<ImagemPagina>& paginas,
                                 const std::string& documento) override {
    return paginas_gdi(fila, paginas, documento);
  }
};

std::mutex trava_servico;
std::shared_ptr<Impressao> servico_atual;

}  // namespace

const char* nome_do_spooler() { return "Windows"; }

std::shared_ptr<Impressao> impressao() {
  std::lock_guard<std::mutex> trava(trava_servico);
  if (!servico_atual) servico_atual = std::make_shared<ImpressaoWindows>();
  return servico_atual;
}

void definir_impressao(std::shared_ptr<Impressao> servico) {
  std::lock_guard<std::mutex> trava(trava_servico);
  servico_atual = std::move(servico);
}

}  // namespace plataforma
