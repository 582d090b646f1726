; Installer of etiqueta.exe for the packing stations (64-bit Windows 7 and later).
; Built by scripts/empacotar, which defines VERSAO, PASTA_PROGRAMA (etiqueta.exe and the DLLs beside it),
; LISTA_DLLS (an include file with one File/Delete pair per DLL), PASTA_UI, LOGO and SAIDA.
;
; Switches of the program's updater: /SILENT installs with no page, /SUPPRESSMSGBOXES shows no message box,
; /NORESTART never restarts the machine (this installer never does), /CLOSEAPPLICATIONS closes the running program
; without asking. A silent install starts the program again at the end: the updater ended it to install.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifndef VERSAO | PASTA_PROGRAMA | LISTA_DLLS | PASTA_UI | LOGO | SAIDA
  !error "defina VERSAO, PASTA_PROGRAMA, LISTA_DLLS, PASTA_UI, LOGO e SAIDA (use scripts/empacotar)"
!endif

!define NOME "Etiqueta de Caixa"
!define EMPRESA "Tolvane"
!define EXE "etiqueta.exe"
!define DESINSTALADOR "desinstalar.exe"
; What the running program shows and holds: its main window's class (src/plataforma/windows/janela.cpp, which ends
; the program in order on WM_CLOSE) and its machine-wide single-instance mutex (src/plataforma/windows/instancia.cpp).
!define CLASSE_JANELA "EtiquetaCaixaJanela"
!define MUTEX "Global\TolvaneEtiqueta_InstanciaUnica"
!define CHAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\TolvaneEtiqueta"
; Seconds the program has to end by itself after being asked to close, before it is ended by force.
!define PRAZO_FECHAR 15
!define /math DECIMOS_FORCA ${PRAZO_FECHAR} * 10
!define /math DECIMOS_FIM ${DECIMOS_FORCA} + 50
; Exit codes: the program could not be closed; the health check failed (the code the program answers with).
!define SAIDA_PROGRAMA_ABERTO 3
!define SAIDA_HEALTHCHECK 91

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include WinMessages.nsh
!include WinVer.nsh

Name "${NOME}"
OutFile "${SAIDA}"
InstallDir "$PROGRAMFILES64\TolvaneEtiqueta"
InstallDirRegKey HKLM "${CHAVE_DESINSTALAR}" "InstallLocation"
BrandingText "${NOME} ${VERSAO}"
VIProductVersion "${VERSAO}.0"
VIAddVersionKey "ProductName" "${NOME}"
VIAddVersionKey "CompanyName" "${EMPRESA}"
VIAddVersionKey "FileVersion" "${VERSAO}"
VIAddVersionKey "ProductVersion" "${VERSAO}"
VIAddVersionKey "FileDescription" "Instalador de ${NOME}"
VIAddVersionKey "LegalCopyright" "${EMPRESA}"

Var SemCaixas        ; 1 with /SUPPRESSMSGBOXES
Var FecharSemPerguntar ; 1 with /CLOSEAPPLICATIONS

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir ${NOME}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

; A message box unless /SUPPRESSMSGBOXES was given (then only the installer's log keeps the text).
!macro AVISO texto
  DetailPrint "${texto}"
  ${If} $SemCaixas != 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "${texto}" /SD IDOK
  ${EndIf}
!macroend

; Reads the updater's switches; /SILENT makes the whole run silent (no page at all).
!macro LER_CHAVES
  ${GetParameters} $R9
  ClearErrors
  ${GetOptions} $R9 "/SILENT" $R8
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  StrCpy $SemCaixas 0
  ClearErrors
  ${GetOptions} $R9 "/SUPPRESSMSGBOXES" $R8
  ${IfNot} ${Errors}
    StrCpy $SemCaixas 1
  ${EndIf}
  StrCpy $FecharSemPerguntar 0
  ClearErrors
  ${GetOptions} $R9 "/CLOSEAPPLICATIONS" $R8
  ${IfNot} ${Errors}
    StrCpy $FecharSemPerguntar 1
  ${EndIf}
!macroend

; $0 = 1 while some process holds the program's single-instance mutex.
!macro PROGRAMA_ABERTO
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${MUTEX}") p .r9'
  ${If} $9 P<> 0
    System::Call 'kernel32::CloseHandle(p r9)'
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
!macroend

; $1 = the program's main window (found by its class), 0 when there is none.
!macro JANELA_DO_PROGRAMA
  System::Call 'user32::FindWindowW(w "${CLASSE_JANELA}", p 0) p .r1'
!macroend

; Closes the running program: asks its window to close, waits up to PRAZO_FECHAR seconds for its mutex to go, then
; ends every etiqueta.exe by force and waits 5 s more. $0 = 1 when it is still running after all that.
!macro FECHAR_PROGRAMA un
Function ${un}FecharPrograma
  !insertmacro PROGRAMA_ABERTO
  !insertmacro JANELA_DO_PROGRAMA
  ${If} $0 == 0
  ${AndIf} $1 == 0
    Return
  ${EndIf}
  ${If} $FecharSemPerguntar != 1
  ${AndIfNot} ${Silent}
  ${AndIf} $SemCaixas != 1
    MessageBox MB_OKCANCEL|MB_ICONQUESTION "${NOME} esta aberto e sera fechado para continuar." IDOK +2
    Quit
  ${EndIf}
  DetailPrint "Fechando ${NOME}..."
  ${If} $1 != 0
    SendMessage $1 ${WM_CLOSE} 0 0 /TIMEOUT=2000
  ${EndIf}
  StrCpy $2 0
  ${Do}
    !insertmacro PROGRAMA_ABERTO
    !insertmacro JANELA_DO_PROGRAMA
    ${If} $0 == 0
    ${AndIf} $1 == 0
      Return
    ${EndIf}
    ${If} $2 == ${DECIMOS_FORCA}
      DetailPrint "${NOME} nao fechou em ${PRAZO_FECHAR} s; encerrando o processo."
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXE}'
      Pop $3
    ${EndIf}
    ${If} $2 >= ${DECIMOS_FIM}
      StrCpy $0 1  ; still running (its mutex or its window is still there)
      Return
    ${EndIf}
    Sleep 100
    IntOp $2 $2 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro FECHAR_PROGRAMA ""
!insertmacro FECHAR_PROGRAMA "un."

Function .onInit
  SetRegView 64
  !insertmacro LER_CHAVES
FunctionEnd

Section "Programa" SecPrograma
  SectionIn RO
  SetShellVarContext all
  Call FecharPrograma
  ${If} $0 == 1
    !insertmacro AVISO "Nao foi possivel fechar ${NOME}. Feche o programa e rode o instalador de novo."
    SetErrorLevel ${SAIDA_PROGRAMA_ABERTO}
    Quit
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${PASTA_PROGRAMA}\${EXE}"
  !include "${LISTA_DLLS}"
  File "/oname=logo_label.png" "${LOGO}"
  ; ui/ is replaced whole: a file the new version no longer ships must not stay behind.
  RMDir /r "$INSTDIR\ui"
  SetOutPath "$INSTDIR\ui"
  File /r "${PASTA_UI}\*.*"
  SetOutPath "$INSTDIR"

  ; A fresh installation id every install (32 lower-case hex digits from the system's random source): the program
  ; compares it with the one it kept, and a new one makes it back up its settings and check its catalogue.
  StrCpy $5 ""
  ${For} $6 1 4
    System::Call 'advapi32::SystemFunction036(*i .r7, i 4) i .r8'
    ${If} $8 == 0
      !insertmacro AVISO "Nao foi possivel gerar o identificador da instalacao."
      SetErrorLevel 2
      Quit
    ${EndIf}
    IntFmt $7 "%08x" $7
    StrCpy $5 "$5$7"
  ${Next}
  FileOpen $4 "$INSTDIR\install-id.txt" w
  FileWrite $4 "$5$\r$\n"
  FileClose $4
  DetailPrint "install-id: $5"

  WriteUninstaller "$INSTDIR\${DESINSTALADOR}"
  CreateShortCut "$SMPROGRAMS\${NOME}.lnk" "$INSTDIR\${EXE}"
  CreateShortCut "$DESKTOP\${NOME}.lnk" "$INSTDIR\${EXE}"

  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayName" "${NOME}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "Publisher" "${EMPRESA}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\${DESINSTALADOR}"'
  WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\${DESINSTALADOR}" /S'
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "EstimatedSize" $0

  ; Windows 7: the program's own check of the graphics runtime it will use; a failure is reported, never hidden,
  ; and leaves its reason in the program's startup-fatal.log.
  ${If} ${IsWin7}
    DetailPrint "Verificando o runtime grafico (Windows 7)..."
    nsExec::ExecToLog '"$INSTDIR\${EXE}" --healthcheck-win7'
    Pop $3
    ${If} $3 != 0
      !insertmacro AVISO "A verificacao do Windows 7 falhou (codigo $3). Veja logs\startup-fatal.log na pasta de dados do programa."
      SetErrorLevel ${SAIDA_HEALTHCHECK}
    ${EndIf}
  ${EndIf}

  ; Run by the updater (silent): the program is started again, as the station had it before the update.
  ${If} ${Silent}
    Exec '"$INSTDIR\${EXE}"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetRegView 64
  !insertmacro LER_CHAVES
FunctionEnd

; Removes what the installer placed; the user's data folder (%APPDATA%\TolvaneEtiqueta) stays.
Section "Uninstall"
  SetShellVarContext all
  Call un.FecharPrograma
  ${If} $0 == 1
    !insertmacro AVISO "Nao foi possivel fechar ${NOME}. Feche o programa e rode o desinstalador de novo."
    SetErrorLevel ${SAIDA_PROGRAMA_ABERTO}
    Quit
  ${EndIf}
  Delete "$INSTDIR\${EXE}"
  !define DESINSTALAR_DLLS
  !include "${LISTA_DLLS}"
  Delete "$INSTDIR\logo_label.png"
  Delete "$INSTDIR\install-id.txt"
  RMDir /r "$INSTDIR\ui"
  Delete "$SMPROGRAMS\${NOME}.lnk"
  Delete "$DESKTOP\${NOME}.lnk"
  DeleteRegKey HKLM "${CHAVE_DESINSTALAR}"
  Delete "$INSTDIR\${DESINSTALADOR}"
  RMDir "$INSTDIR"  ; only when empty: files someone else put there stay
SectionEnd
