# Shared by the Wine test scripts: a private Wine prefix in a temporary folder (removed, with its Wine server, at
# the end) and `confere`, which runs one check and counts it. Sourced, not run.
TEMP="$(mktemp -d)"
chmod 755 "$TEMP"
export WINEPREFIX="$TEMP/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
encerrar() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$TEMP"
}
trap encerrar EXIT

falhas=0 passou=0
confere() {  # confere DESCRICAO COMANDO...
  local d="$1"; shift
  if "$@"; then passou=$((passou + 1)); echo "ok   $d"; else falhas=$((falhas + 1)); echo "FALHOU $d"; fi
}
