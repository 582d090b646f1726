#!/usr/bin/env bash
# The Windows main window on a desktop (a private Xvfb when there is no display) beside the stand-in loader, in its
# three scenarios (tests/windows/janela_tela_teste.cpp): without a page; recovering from two failed creations, a
# dead page process, a dead browser process, a change of display scale and the end of the session; giving up when the
# engine never starts. Usage: tests/windows/janela_tela_teste.sh BUILD_WINDOWS
set -uo pipefail
RAIZ="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$(cd "${1:?pasta do build do Windows}" && pwd)"
PASTA="$BUILD/janela_tela"
[ -f "$PASTA/janela_tela_teste.exe" ] && [ -f "$PASTA/WebView2Loader.dll" ] || {
  echo "FALHOU: $PASTA sem janela_tela_teste.exe e WebView2Loader.dll (build do Windows)"; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null 2>&1 || { echo "FALHOU: sem tela e sem Xvfb"; exit 1; }
  exec "$RAIZ/scripts/tela" bash "$0" "$@"
fi

# shellcheck source=tests/windows/comum.sh
source "$RAIZ/tests/windows/comum.sh"
timeout 300 wineboot --init >/dev/null 2>&1
timeout 60 wineserver --wait >/dev/null 2>&1 || true
cd "$PASTA" || exit 1
cenario() {  # cenario FALHAS [ARGUMENTO]: the test program's own checks, printed, and its exit code
  if [ "$1" = - ]; then
    timeout 120 wine ./janela_tela_teste.exe "${@:2}"
  else
    ETIQUETA_FALSO_FALHAS="$1" timeout 120 wine ./janela_tela_teste.exe "${@:2}"
  fi
}
confere "janela sem pagina" cenario -
confere "janela que se recupera" cenario 2 recupera
confere "janela que desiste" cenario 99 desiste

echo "$passou passed, $falhas failed"
[ "$falhas" -eq 0 ]
