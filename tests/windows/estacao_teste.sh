#!/usr/bin/env bash
# A station's day under Wine (Windows 10, no WebView2 runtime), with the real installer and program:
#   1. the installer run with the updater's switches installs for the current user (%LOCALAPPDATA%\Programs, HKCU)
#      and starts the program, which finds no runtime, says which one to install and, answered "Sim", opens the
#      interface's loopback address with its token in the default browser (Wine's browser handler, recorded here);
#   2. the end of the session (wineboot --end-session) ends that window-less program in order;
#   3. a verified update waiting in the data folder is installed by the program's own start of the installer, and
#      the installer starts the program again as the same user, with the same data folder;
#   4. /ALLUSERS moves the copy to Program Files (HKLM), the per-user copy going away; an update of that copy goes
#      through the elevation prompt ("runas") and the program is started again through the desktop's shell.
# Runs under a private Xvfb when there is no display. Usage: tests/windows/estacao_teste.sh BUILD_WINDOWS
set -uo pipefail
RAIZ="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$(cd "${1:?pasta do build do Windows}" && pwd)"
for prog in xdotool curl; do
  command -v "$prog" >/dev/null 2>&1 || { echo "FALHOU: $prog ausente (scripts/dependencias)"; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null 2>&1 || { echo "FALHOU: sem tela e sem Xvfb"; exit 1; }
  exec "$RAIZ/scripts/tela" bash "$0" "$@"
fi

# shellcheck source=tests/windows/comum.sh
source "$RAIZ/tests/windows/comum.sh"
INSTALADOR="$(bash "$RAIZ/scripts/empacotar" "$BUILD" "$TEMP/saida" | tail -n 1)"
timeout 300 wineboot --init >/dev/null 2>&1
timeout 60 wineserver --wait >/dev/null 2>&1 || true
timeout 60 wine winecfg -v win10 >/dev/null 2>&1
USUARIO="$(id -un)"
LOCAL="$WINEPREFIX/drive_c/users/$USUARIO/AppData/Local/Programs/TolvaneEtiqueta"
TODOS="$WINEPREFIX/drive_c/Program Files/TolvaneEtiqueta"
DADOS="$WINEPREFIX/drive_c/users/$USUARIO/AppData/Roaming/TolvaneEtiqueta"
LOG="$DADOS/logs/etiqueta.log"
CHAVE='Software\Microsoft\Windows\CurrentVersion\Uninstall\TolvaneEtiqueta'
mapfile -t CHAVES < <(sed -n 's/.*args = {\(.*\)};/\1/p' "$RAIZ/src/atualizacao/atualizador.cpp" | tr -d '" ' | tr , '\n')
VERSAO="$(sed -n 's/^project(etiqueta VERSION \([0-9.]*\).*/\1/p' "$RAIZ/CMakeLists.txt")"

# The default browser is a recorder of the addresses it is given.
NAVEGADOR="$TEMP/navegador.sh"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' "$TEMP/enderecos.txt" >"$NAVEGADOR"
chmod +x "$NAVEGADOR"
timeout 60 wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$NAVEGADOR" /f >/dev/null 2>&1

registro() { timeout 60 wine reg query "$1\\$CHAVE" /v InstallLocation 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'; }
instalar() { timeout 180 wine "$INSTALADOR" "$@" >/dev/null 2>&1; }
# The dialog of a program that found no runtime: its window id, once it shows (at most 90 s).
dialogo() { timeout 90 xdotool search --sync --name "^WebView2 nao encontrado\$" 2>/dev/null | head -n 1; }
responder_sim() { xdotool windowfocus --sync "$1" key Return 2>/dev/null; }
programa_parado() {  # true once no etiqueta.exe runs in this prefix (at most 30 s)
  local fim=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$fim" ]; do
    timeout 20 wine tasklist 2>/dev/null | grep -qi 'etiqueta.exe' || return 0
    sleep 0.5
  done
  return 1
}
esperar_no_log() {  # esperar_no_log TEXTO: true once the diagnostics log holds TEXTO (at most 30 s)
  local fim=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$fim" ]; do
    grep -qF -- "$1" "$LOG" 2>/dev/null && return 0
    sleep 0.5
  done
  return 1
}
# A verified update of the running version, waiting in the data folder for the next start.
preparar_atualizacao() {
  mkdir -p "$DADOS/atualizacao"
  cp "$INSTALADOR" "$DADOS/atualizacao/etiqueta-instalador.exe"
  local sha
  sha="$(sha256sum "$INSTALADOR" | cut -d' ' -f1)"
  printf '{"versao": "%s", "setup": "C:\\\\users\\\\%s\\\\AppData\\\\Roaming\\\\TolvaneEtiqueta\\\\atualizacao\\\\etiqueta-instalador.exe", "sha256": "%s", "novidades": []}\n' \
    "$VERSAO" "$USUARIO" "$sha" >"$DADOS/atualizacao/pronta.json"
}
tentativas() { sed -n 's/.*"tentativas": *\([0-9]*\).*/\1/p' "$DADOS/atualizacao/aplicando.json" 2>/dev/null; }

# 1. Per-user install with the updater's switches; the program it starts has no runtime and offers the browser.
instalar "${CHAVES[@]}"
confere "instalado para o usuario em AppData\\Local\\Programs" test -f "$LOCAL/etiqueta.exe"
confere "nada em Program Files" test ! -e "$TODOS"
confere "registro de desinstalacao em HKCU" test -n "$(registro HKCU)"
confere "nenhum registro em HKLM" test -z "$(registro HKLM)"
confere "atalho na area de trabalho do usuario" test -f "$WINEPREFIX/drive_c/users/$USUARIO/Desktop/Etiqueta de Caixa.lnk"
janela="$(dialogo)"
confere "sem runtime, o programa iniciado pelo instalador diz qual instalar" test -n "$janela"
[ -n "$janela" ] && responder_sim "$janela"
fim=$((SECONDS + 60))
until [ -s "$TEMP/enderecos.txt" ] || [ "$SECONDS" -ge "$fim" ]; do sleep 0.5; done
endereco="$(head -n 1 "$TEMP/enderecos.txt" 2>/dev/null)"
confere "com Sim, o navegador padrao recebe o endereco com o token" \
  grep -qE '^http://127\.0\.0\.1:[0-9]+/#t=[0-9a-f]{64}$' <<<"$endereco"
base="${endereco%%/#t=*}" token="${endereco##*#t=}"
confere "o token do endereco abre a interface" grep -q '"ok":true' <<<"$(curl -s -m 20 -X POST \
  -H "Authorization: Bearer $token" -H 'Content-Type: application/json' -d '{}' "$base/api/get_contexto")"
confere "sem o token: 401" test "$(curl -s -o /dev/null -w '%{http_code}' -m 10 -X POST -d '{}' "$base/api/get_contexto")" = 401
confere "o token nao vai para o log" bash -c '! grep -qF "$1" "$2"' _ "$token" "$LOG"

# 2. The end of the session ends it in order.
timeout 60 wineboot --end-session >/dev/null 2>&1
confere "fim da sessao: o programa para" programa_parado
confere "fim da sessao: a parada em ordem vai para o log" esperar_no_log "Fim da sessao do Windows"
confere "fim da sessao: o log mostra o fim em ordem" esperar_no_log "Encerrado em ordem em"
timeout 30 wineserver -k >/dev/null 2>&1

# 3. The update waiting in the data folder is installed by the program's own start of the installer.
id_antes="$(tr -d '\r\n' <"$LOCAL/install-id.txt")"
preparar_atualizacao
timeout 120 wine "$LOCAL/etiqueta.exe" --sem-janela >"$TEMP/atualizar.txt" 2>&1
codigo=$?
confere "o programa entrega a vez ao instalador e sai com 0 (deu $codigo)" test "$codigo" -eq 0
confere "o log diz que instala" esperar_no_log "atualizacao: instalando $VERSAO"
janela="$(dialogo)"
confere "o instalador iniciou o programa de novo" test -n "$janela"
confere "install-id novo: o instalador instalou" bash -c '[ "$(tr -d "\r\n" <"$1")" != "$2" ]' _ "$LOCAL/install-id.txt" "$id_antes"
confere "o programa novo contou sua partida na mesma pasta de dados ($(tentativas))" test "$(tentativas)" = 1
timeout 30 wineserver -k >/dev/null 2>&1

# 4. /ALLUSERS moves the copy; its update asks for elevation and restarts the program through the desktop's shell.
instalar /SILENT /SUPPRESSMSGBOXES /ALLUSERS
confere "para todos: instalado em Program Files" test -f "$TODOS/etiqueta.exe"
confere "para todos: a copia do usuario saiu" test ! -e "$LOCAL/etiqueta.exe"
confere "para todos: registro em HKLM, nenhum em HKCU" bash -c '[ -n "$1" ] && [ -z "$2" ]' _ "$(registro HKLM)" "$(registro HKCU)"
confere "para todos: atalho na area de trabalho publica" test -f "$WINEPREFIX/drive_c/users/Public/Desktop/Etiqueta de Caixa.lnk"
confere "para todos: o programa abre pela sessao do usuario" test -n "$(dialogo)"
timeout 30 wineserver -k >/dev/null 2>&1
rm -f "$DADOS/atualizacao/aplicando.json"
preparar_atualizacao
id_antes="$(tr -d '\r\n' <"$TODOS/install-id.txt")"
timeout 120 wine "$TODOS/etiqueta.exe" --sem-janela >/dev/null 2>&1
confere "para todos: o atualizador pede elevacao e diz no log" esperar_no_log "o instalador pede elevacao (runas)"
confere "para todos: o programa abre de novo pela sessao do usuario" test -n "$(dialogo)"
confere "para todos: atualizado no mesmo lugar" \
  bash -c '[ "$(tr -d "\r\n" <"$1")" != "$2" ] && [ ! -e "$3" ]' _ "$TODOS/install-id.txt" "$id_antes" "$LOCAL/etiqueta.exe"
confere "para todos: a mesma pasta de dados ($(tentativas))" test "$(tentativas)" = 1

echo "$passou passed, $falhas failed"
[ "$falhas" -eq 0 ]
