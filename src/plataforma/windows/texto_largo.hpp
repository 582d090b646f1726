// UTF-8 <-> UTF-16 conversions shared by the Windows implementations of the seams (private to this folder).
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace plataforma::win {

inline std::wstring largo(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring r(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), r.data(), n);
  return r;
}

inline std::string estreito(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string r(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), r.data(), n, nullptr, nullptr);
  return r;
}

// A path as UTF-8 text (path::string() would give the ANSI code page, and throw on what it cannot show).
inline std::string utf8(const std::filesystem::path& p) { return estreito(p.wstring()); }

// A process environment variable as wide text; empty when unset.
inline std::wstring ambiente(const wchar_t* nome) {
  const DWORD n = GetEnvironmentVariableW(nome, nullptr, 0);
  if (n == 0) return {};
  std::wstring r(n, L'\0');
  const DWORD m = GetEnvironmentVariableW(nome, r.data(), n);
  r.resize(m < n ? m : 0);
  return r;
}

}  // namespace plataforma::win
