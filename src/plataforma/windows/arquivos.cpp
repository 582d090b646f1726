// Files on Windows: a private temporary file in the same folder, FlushFileBuffers, then MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH (ReplaceFileW would carry the old file's ACL over, and the new
// file must stay the owner's alone); copies keep times through SetFileTime; the program's folder from
// GetModuleFileNameW; home and settings folders from the shell's known folders.
#include "plataforma/arquivos.hpp"
#include "plataforma/temporarios.hpp"

#include <windows.h>
// after windows.h, whose types it uses
#include <shlobj.h>

#include <atomic>
#include <string>
#include <string_view>
#include <system_error>

#include "plataforma/aleatorio.hpp"
#include "plataforma/windows/texto_largo.hpp"

namespace plataforma {
namespace {

// Throws the Win32 code as a system_error in the system category, with the path as its text.
[[noreturn]] void falhar(DWORD erro, const std::filesystem::path& arquivo) {
  throw std::system_error(static_cast<int>(erro), std::system_category(), win::utf8(arquivo));
}

// A name no other writer picks: process id, a counter and random bytes.
std::wstring sufixo_unico() {
  // Shared by every thread of the process, and atomic, so two writes at the same time never take
  // the same count.
  static std::atomic<unsigned> contador{0};
  std::uint8_t r[6] = {};
  bytes_aleatorios(r);
  wchar_t buf[64];
  // Gives, for example, ".1234.7.a1b2c3d4e5f6.tmp". %02x on each byte yields the 12 lowercase hex
  // digits that temporario_de_gravacao expects.
  swprintf(buf, 64, L".%lu.%u.%02x%02x%02x%02x%02x%02x.tmp", GetCurrentProcessId(), contador.fetch_add(1), r[0], r[1],
           r[2], r[3], r[4], r[5]);
  return buf;
}

// Full access for the creating user alone, nothing inherited from the folder.
struct SegurancaPrivada {
  // sa points at this object's own sd, and sd points into acl_buf, so the object must stay in
  // place while sa is in use. While ok is false, callers pass no attributes and get the default
  // security.
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  SECURITY_DESCRIPTOR sd{};
  alignas(ACL) unsigned char acl_buf[256]{};
  bool ok = false;
  SegurancaPrivada() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    // A TOKEN_USER larger than 256 bytes makes GetTokenInformation fail, which leaves ok false.
    unsigned char info[256];
    DWORD tam = 0;
    const bool leu = GetTokenInformation(token, TokenUser, info, sizeof info, &tam);
    CloseHandle(token);
    if (!leu) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(info)->User.Sid;
    auto* acl = reinterpret_cast<ACL*>(acl_buf);
    if (!InitializeAcl(acl, sizeof acl_buf, ACL_REVISION)) return;
    // The ACL holds one entry, which grants GENERIC_ALL to the current user's SID and to no other
    // account.
    if (!AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid)) return;
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) return;
    if (!SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE)) return;
    // SE_DACL_PROTECTED stops the parent folder's inheritable entries from being added to this
    // DACL.
    SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    sa.lpSecurityDescriptor = &sd;
    ok = true;
  }
};

// KF_FLAG_DONT_VERIFY returns the path without checking that the folder exists. A failure or an
// empty path gives an empty result. The buffer is freed in every case, since CoTaskMemFree accepts
// null.
std::filesystem::path pasta_conhecida(REFKNOWNFOLDERID id) {
  PWSTR caminho = nullptr;
  std::filesystem::path r;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &caminho)) && caminho && *caminho) r = caminho;
  CoTaskMemFree(caminho);
  return r;
}

// Moves the flushed temporary file over the destination. A reader that opened the old file without sharing its
// deletion (the C++ streams never do) makes Windows refuse the move for as long as it holds it open: retried for up
// to about two seconds before the failure is reported.
DWORD substituir(const std::wstring& temp, const std::wstring& destino) {
  for (int tentativa = 0;; ++tentativa) {
    if (MoveFileExW(temp.c_str(), destino.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD erro = GetLastError();
    // Only access-denied and sharing-violation are retried, up to 200 times 10 ms apart; any other
    // error returns at once. A return of 0 means the file was moved.
    if ((erro != ERROR_ACCESS_DENIED && erro != ERROR_SHARING_VIOLATION) || tentativa >= 200) return erro;
    Sleep(10);
  }
}

}  // namespace

void gravar_atomico(const std::filesystem::path& destino, std::string_view conteudo) {
  const auto pasta = destino.parent_path().empty() ? std::filesystem::path(".") : destino.parent_path();
  // The temporary file sits next to the destination, so MoveFileExW is a rename on the same
  // volume. An empty parent means the current folder.
  const std::wstring temp = (pasta / destino.filename()).wstring() + sufixo_unico();
  SegurancaPrivada seg;
  // CREATE_NEW never opens an existing file, and share mode 0 keeps other openers out during the
  // write. The private attributes are used only when SegurancaPrivada succeeded.
  const HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, seg.ok ? &seg.sa : nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) falhar(GetLastError(), destino);
  DWORD erro = 0;
  while (erro == 0 && !conteudo.empty()) {
    // WriteFile takes a DWORD length, so the data goes in pieces of at most 1 GiB; a short write
    // just advances past the bytes written.
    const DWORD pedaco = static_cast<DWORD>(std::min<std::size_t>(conteudo.size(), 1u << 30));
    DWORD escritos = 0;
    if (!WriteFile(h, conteudo.data(), pedaco, &escritos, nullptr)) erro = GetLastError();
    conteudo.remove_prefix(escritos);
  }
  // The data is flushed before the close and the rename. On any error the temporary file is
  // deleted and the destination is left as it was.
  if (erro == 0 && !FlushFileBuffers(h)) erro = GetLastError();
  if (!CloseHandle(h) && erro == 0) erro = GetLastError();
  if (erro == 0) erro = substituir(temp, destino.wstring());
  if (erro != 0) {
    DeleteFileW(temp.c_str());
    falhar(erro, destino);
  }
}

bool temporario_de_gravacao(const std::filesystem::path& destino, const std::filesystem::path& arquivo) {
  // sufixo_unico(): "<name>.<process id>.<counter>.<12 hex digits>.tmp".
  const std::wstring base = destino.filename().wstring() + L".";
  const std::wstring nome = arquivo.filename().wstring();
  // For "a.json", the name "a.json.1234.7.a1b2c3d4e5f6.tmp" matches: exactly two dots between the
  // prefix and ".tmp", a decimal process id and counter, and 12 lowercase hex digits. Uppercase
  // hex or an extra part fails.
  if (nome.size() <= base.size() + 4 || nome.compare(0, base.size(), base) != 0) return false;
  if (nome.compare(nome.size() - 4, 4, L".tmp") != 0) return false;
  const std::wstring meio = nome.substr(base.size(), nome.size() - base.size() - 4);
  const auto p1 = meio.find(L'.');
  const auto p2 = p1 == std::wstring::npos ? std::wstring::npos : meio.find(L'.', p1 + 1);
  if (p2 == std::wstring::npos || meio.find(L'.', p2 + 1) != std::wstring::npos) return false;
  const auto so = [](std::wstring_view v, bool hex) {
    if (v.empty()) return false;
    for (wchar_t c : v) {
      const bool digito = c >= L'0' && c <= L'9';
      if (!digito && !(hex && c >= L'a' && c <= L'f')) return false;
    }
    return true;
  };
  const std::wstring_view m(meio);
  return so(m.substr(0, p1), false) && so(m.substr(p1 + 1, p2 - p1 - 1), false) && m.size() - p2 - 1 == 12 &&
         so(m.substr(p2 + 1), true);
}

std::FILE* abrir_c(const std::filesystem::path& arquivo, const char* modo) {
  // _wfopen takes wide strings for both the path and the mode.
  return ::_wfopen(arquivo.c_str(), win::largo(modo).c_str());
}

void copiar_com_tempos(const std::filesystem::path& origem, const std::filesystem::path& destino) {
  // copy_options::none throws when the destination exists. Times are copied afterwards, last
  // access and last write only, with creation left untouched. If the source times cannot be read
  // or the copy cannot be opened, the copy keeps fresh times and no error is raised.
  std::filesystem::copy_file(origem, destino, std::filesystem::copy_options::none);
  WIN32_FILE_ATTRIBUTE_DATA dados{};
  if (!GetFileAttributesExW(origem.wstring().c_str(), GetFileExInfoStandard, &dados)) return;
  const HANDLE h = CreateFileW(destino.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  SetFileTime(h, nullptr, &dados.ftLastAccessTime, &dados.ftLastWriteTime);
  CloseHandle(h);
}

std::filesystem::path criar_pasta_temporaria(std::string_view prefixo) {
  const auto raiz = std::filesystem::temp_directory_path();
  SegurancaPrivada seg;
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    // The folder name is the prefix plus the unique suffix without its leading dot. A name clash
    // retries with a new suffix up to 100 times; any other error throws at once.
    const auto pasta = raiz / (win::largo(prefixo) + sufixo_unico().substr(1));
    if (CreateDirectoryW(pasta.wstring().c_str(), seg.ok ? &seg.sa : nullptr)) return pasta;
    if (GetLastError() != ERROR_ALREADY_EXISTS) falhar(GetLastError(), pasta);
  }
  falhar(ERROR_ALREADY_EXISTS, raiz);
}

std::filesystem::path pasta_programa() {
  // Starts at MAX_PATH and doubles while the name fills the whole buffer, since a truncated result
  // returns the buffer size. On an error, or once the buffer reaches 32768 characters and is still
  // filled, the result is empty.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf).parent_path();
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::filesystem::path pasta_pessoal() {
  // Fallbacks, in order: the profile known folder, USERPROFILE, the root of the temporary folder,
  // then "C:\\".
  if (auto p = pasta_conhecida(FOLDERID_Profile); !p.empty()) return p;
  if (auto p = win::ambiente(L"USERPROFILE"); !p.empty()) return p;
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("C:\\") : temp.root_path();
}

std::filesystem::path pasta_configuracoes_usuario() {
  // Roaming application data comes from the known folder, else APPDATA, else it is built under the
  // home folder.
  if (auto p = pasta_conhecida(FOLDERID_RoamingAppData); !p.empty()) return p;
  if (auto p = win::ambiente(L"APPDATA"); !p.empty()) return p;
  return pasta_pessoal() / "AppData" / "Roaming";
}

}  // namespace plataforma
