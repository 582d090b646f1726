// The window's navigation rule, shared by the window hosts: the page may go only to the interface's own origin on
// the loopback host. Pure, header-only; the Windows host compares UTF-16 addresses, the Linux host UTF-8 ones.
#pragma once

#include <string_view>

namespace plataforma::regras {

// True when `endereco` is `origem` itself or a path, query or fragment under it ("http://127.0.0.1:8080/x",
// "...:8080?a", "...:8080#t"). A longer port, another host that starts the same, an empty origin: false.
template <class C>
bool na_origem(std::basic_string_view<C> endereco, std::basic_string_view<C> origem) {
  if (origem.empty() || endereco.substr(0, origem.size()) != origem) return false;
  if (endereco.size() == origem.size()) return true;
  const C seguinte = endereco[origem.size()];
  return seguinte == C('/') || seguinte == C('?') || seguinte == C('#');
}

inline bool na_origem(std::string_view endereco, std::string_view origem) { return na_origem<char>(endereco, origem); }

inline bool na_origem(std::wstring_view endereco, std::wstring_view origem) {
  return na_origem<wchar_t>(endereco, origem);
}

}  // namespace plataforma::regras
