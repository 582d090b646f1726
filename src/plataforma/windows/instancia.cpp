// Single instance on Windows: a named mutex in the session-wide namespace of the machine ("Global\"), which the
// system frees when the holding process dies, so a crash never leaves a stale lock.
#include "plataforma/instancia.hpp"

#include <windows.h>

namespace plataforma {

bool instancia_unica() {
  // The handle stays open on purpose: the hold lasts until the process ends.
  const HANDLE h = CreateMutexW(nullptr, FALSE, L"Global\\TolvaneEtiqueta_InstanciaUnica");
  if (h == nullptr) return GetLastError() != ERROR_ACCESS_DENIED;  // denied: another user's copy holds it
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return false;
  }
  return true;
}

}  // namespace plataforma
