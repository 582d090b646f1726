#!/usr/bin/env bash
# Window test: the real program under Xvfb loads its window module and opens the WebKitGTK window on the interface;
# the page's first call (get_contexto) reaches the bridge, and a screenshot shows the interface, not a blank window.
# Usage: janela_teste.sh BUILD_DIR
set -euo pipefail
BUILD="$(cd "${1:?build folder}" && pwd)"
DADOS="$(mktemp -d)"
SAIDA="${ETIQUETA_SAIDA_TESTE:-$BUILD/testes-saida}"
mkdir -p "$SAIDA"
trap 'rm -rf "$DADOS"' EXIT

# 77: the test runner's "skipped" code (SKIP_RETURN_CODE): a missing tool or a build without a window is a skip.
for FERRAMENTA in Xvfb import convert; do
  command -v "$FERRAMENTA" >/dev/null || { echo "$FERRAMENTA ausente: teste da janela nao executado"; exit 77; }
done
# The window host is a module beside the program, loaded only when a window opens: the program itself must not
# map the toolkit.
MODULO="$BUILD/etiqueta-janela.so"
if [[ ! -f "$MODULO" ]]; then
  echo "programa construido sem janela; nada a testar"
  exit 77
fi
if ldd "$BUILD/etiqueta" | grep -q -E 'webkit2gtk|libgtk'; then
  echo "o programa carrega o WebKitGTK antes de abrir uma janela"
  exit 1
fi

cat > "$BUILD/janela-dentro-xvfb.sh" <<'INTERNO'
#!/usr/bin/env bash
set -euo pipefail
BUILD="$1"; DADOS="$2"; SAIDA="$3"
APPDATA="$DADOS" "$BUILD/etiqueta" > "$DADOS/saida.txt" 2>&1 &
PID=$!
LOG="$DADOS/TolvaneEtiqueta/logs/etiqueta.log"
for _ in $(seq 1 120); do
  if grep -q "api get_contexto" "$LOG" 2>/dev/null; then break; fi
  sleep 0.5
done
grep -q "api get_contexto" "$LOG" || { echo "a interface nao chamou get_contexto"; cat "$DADOS/saida.txt"; kill $PID; exit 1; }
# The page paints after its first call: the screen is read until it shows the interface (bounded), not after a
# fixed pause.
CORES=0
for _ in $(seq 1 60); do
  import -window root "$SAIDA/janela.png"
  CORES=$(convert "$SAIDA/janela.png" -format %k info:)
  [ "$CORES" -gt 20 ] && break
  sleep 0.5
done
echo "cores distintas na captura: $CORES"
# Closing by a stop signal takes the orderly path: the window's loop returns and the program ends with code 0,
# within its deadline.
kill $PID
for _ in $(seq 1 100); do kill -0 $PID 2>/dev/null || break; sleep 0.1; done
if kill -0 $PID 2>/dev/null; then echo "o programa nao terminou em 10 s depois do SIGTERM"; kill -9 $PID; exit 1; fi
CODIGO=0; wait $PID || CODIGO=$?
[ "$CODIGO" -eq 0 ] || { echo "o programa terminou com $CODIGO ao ser parado"; cat "$DADOS/saida.txt"; exit 1; }
[ "$CORES" -gt 20 ] || { echo "a janela parece vazia"; exit 1; }
INTERNO
chmod +x "$BUILD/janela-dentro-xvfb.sh"
"$(dirname "$0")/../../scripts/tela" -s "-screen 0 1280x800x24" "$BUILD/janela-dentro-xvfb.sh" "$BUILD" "$DADOS" "$SAIDA"
echo "captura em $SAIDA/janela.png"
