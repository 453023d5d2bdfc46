; The Windows installer of Vendrola.dll (makensis, built by scripts/package).
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.0 -DVERSION4=1.0.0.0 -DDLL=path/Vendrola.dll
;            -DCOMPANY=... -DOUTFILE=dist/Vendrola-1.0.0-instalador.exe Vendrola.nsi
;
; It puts Vendrola.dll into the host's folder (C:\KVT\Bin unless chosen otherwise; /D= in silent
; mode /S), keeps the DLL it replaces as Vendrola.dll.<its version>.bak for the uninstaller to put
; back, and checks for the Firebird client direct mode needs. Everything it did is written to
; Vendrola-instalacao.log in that folder. Exit status: 0 done, 2 nothing changed (the DLL in use,
; or it could not be written).

!ifndef VERSION | VERSION4 | DLL | OUTFILE | COMPANY
  !error "VERSION, VERSION4, DLL, OUTFILE and COMPANY must be defined (see scripts/package)"
!endif

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define PRODUCT "Vendrola"
!define UNINSTALLER "Desinstalar-Vendrola.exe"
!define STATEFILE "Vendrola-instalacao.ini"
!define LOGFILE "Vendrola-instalacao.log"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vendrola"

Name "Vendrola ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "C:\KVT\Bin"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1046 "ProductName" "Vendrola"
VIAddVersionKey /LANG=1046 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1046 "FileDescription" "Instalador do Vendrola (módulo do KVT)"
VIAddVersionKey /LANG=1046 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1046 "LegalCopyright" "© ${COMPANY}"

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Este assistente instala o Vendrola ${VERSION} (Vendrola.dll) na pasta do KVT.$\r$\n$\r$\nFeche o KVT antes de continuar. O Vendrola.dll que estiver na pasta é guardado como cópia e volta ao lugar se o Vendrola for desinstalado."
!insertmacro MUI_PAGE_WELCOME
!define MUI_DIRECTORYPAGE_TEXT_TOP "Escolha a pasta do KVT, onde está o executável do sistema (normalmente C:\KVT\Bin). O Vendrola.dll é instalado nela."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Pasta do KVT"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "PortugueseBR"

Var Log            ; handle of the installation log
Var Backup         ; name of the kept copy of the replaced DLL, or empty
Var Moved          ; where the DLL being replaced waits until the new one is in
Var Note           ; what became of it, for the log

; A line in the details list and in the installation log.
!macro Report text
  DetailPrint "${text}"
  FileWriteUTF16LE $Log "${text}$\r$\n"
!macroend

; Sets the error flag when $INSTDIR\Vendrola.dll is there but cannot be written: a running host
; has it loaded (Windows refuses to open a loaded image for writing).
!macro CheckReplaceable un
Function ${un}CheckReplaceable
  ClearErrors
  IfFileExists "$INSTDIR\Vendrola.dll" 0 done
  ; A failed FileOpen leaves the handle empty and the error flag set for the caller (IfErrors
  ; would clear it).
  FileOpen $0 "$INSTDIR\Vendrola.dll" a
  StrCmp $0 "" done
  FileClose $0
done:
FunctionEnd
!macroend
!insertmacro CheckReplaceable ""
!insertmacro CheckReplaceable "un."

!define MSG_IN_USE "O Vendrola.dll em $INSTDIR está em uso e não pode ser substituído.$\r$\n$\r$\nFeche o KVT (e qualquer outro programa que use o Vendrola) e tente de novo. Nada foi alterado."

Function DirectoryLeave
  Call CheckReplaceable
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONEXCLAMATION "${MSG_IN_USE}"
    Abort
  ${EndIf}
FunctionEnd

; $R9 = a file; $R8 = "ok" when it loads in this 32-bit process and offers
; fb_get_master_interface (the Firebird 3 client interface the module uses), else "".
Function ProbeFbClient
  StrCpy $R8 ""
  ; LOAD_WITH_ALTERED_SEARCH_PATH: its own DLLs are looked for beside it, as for the host.
  System::Call 'kernel32::LoadLibraryExW(w R9, p 0, i 8) p.r1'
  ${If} $1 P<> 0
    System::Call 'kernel32::GetProcAddress(p r1, m "fb_get_master_interface") p.r2'
    ${If} $2 P<> 0
      StrCpy $R8 "ok"
    ${EndIf}
    System::Call 'kernel32::FreeLibrary(p r1)'
  ${EndIf}
FunctionEnd

; $R9 = the fbclient.dll Windows would load for a host in $INSTDIR (its own folder, the 32-bit
; system folder -- $SYSDIR, which WOW64 redirects to SysWOW64 for this 32-bit installer --, the
; Windows folder, the folders of PATH), or "" when there is none.
Function FindFbClient
  StrCpy $R9 "$INSTDIR\fbclient.dll"
  IfFileExists $R9 found
  StrCpy $R9 "$SYSDIR\fbclient.dll"
  IfFileExists $R9 found
  StrCpy $R9 "$WINDIR\fbclient.dll"
  IfFileExists $R9 found
  ReadEnvStr $3 PATH
  ${Do}
    ${If} $3 == ""
      ${ExitDo}
    ${EndIf}
    ; $4 = the first folder of $3, $3 = the rest.
    StrCpy $5 0
    ${Do}
      StrCpy $6 $3 1 $5
      ${If} $6 == ""
      ${OrIf} $6 == ";"
        ${ExitDo}
      ${EndIf}
      IntOp $5 $5 + 1
    ${Loop}
    StrCpy $4 $3 $5
    IntOp $5 $5 + 1
    StrCpy $3 $3 "" $5
    ${If} $4 != ""
      StrCpy $R9 "$4\fbclient.dll"
      IfFileExists $R9 found
    ${EndIf}
  ${Loop}
  StrCpy $R9 ""
found:
FunctionEnd

!define MSG_FB_TAIL "O modo direto precisa dele; o modo remoto (servidor SQL web) não.$\r$\n$\r$\nPara o modo direto, instale o cliente do Firebird 3 ou mais recente, de 32 bits, da versão do servidor: o kit de 32 bits para Windows em https://firebirdsql.org/en/downloads/ (a instalação só do cliente, com a opção de copiar a biblioteca para a pasta de sistema), ou copie o fbclient.dll desse kit, com os arquivos que o acompanham, para $INSTDIR.$\r$\n$\r$\nA instalação do Vendrola continua."

Section "Vendrola" SecMain
  ; Nothing is touched before this check: a loaded DLL leaves everything as it was.
  Call CheckReplaceable
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONEXCLAMATION "${MSG_IN_USE}" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  SetOutPath "$INSTDIR"
  ; An earlier installation's record: its copy stays the one to put back when this is a
  ; reinstallation of the same version.
  ReadINIStr $Backup "$INSTDIR\${STATEFILE}" "Instalacao" "Copia"
  ; The DLL being replaced is moved aside ($Moved) until the new one is in, and put back if
  ; that fails: the kept copy, or a temporary name when it is the same version again.
  StrCpy $Moved ""
  StrCpy $Note ""
  IfFileExists "$INSTDIR\Vendrola.dll" 0 copy
    ClearErrors
    GetDLLVersion "$INSTDIR\Vendrola.dll" $R0 $R1
    ${If} ${Errors}
      StrCpy $R2 "sem-versao"
    ${Else}
      IntOp $R3 $R0 >> 16
      IntOp $R3 $R3 & 0xFFFF
      IntOp $R4 $R0 & 0xFFFF
      IntOp $R5 $R1 >> 16
      IntOp $R5 $R5 & 0xFFFF
      IntOp $R6 $R1 & 0xFFFF
      StrCpy $R2 "$R3.$R4.$R5.$R6"
    ${EndIf}
    ${If} $R2 == "${VERSION4}"
      StrCpy $Moved "Vendrola.dll.instalando.tmp"
      StrCpy $Note "Vendrola.dll ${VERSION4} já instalado: substituído pelo mesmo"
    ${Else}
      StrCpy $Moved "Vendrola.dll.$R2.bak"
      StrCpy $Note "Vendrola.dll anterior ($R2) guardado como $Moved"
    ${EndIf}
    Delete "$INSTDIR\$Moved"
    ClearErrors
    Rename "$INSTDIR\Vendrola.dll" "$INSTDIR\$Moved"
    ${If} ${Errors}
      MessageBox MB_OK|MB_ICONEXCLAMATION "${MSG_IN_USE}" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  copy:

  ClearErrors
  SetOverwrite on
  File "/oname=Vendrola.dll" "${DLL}"
  ${If} ${Errors}
    ${If} $Moved != ""
      Rename "$INSTDIR\$Moved" "$INSTDIR\Vendrola.dll"
    ${EndIf}
    MessageBox MB_OK|MB_ICONSTOP "Não foi possível gravar o Vendrola.dll em $INSTDIR. Nada foi alterado." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ${If} $Moved == "Vendrola.dll.instalando.tmp"
    Delete "$INSTDIR\$Moved"
  ${ElseIf} $Moved != ""
    StrCpy $Backup $Moved
  ${EndIf}

  FileOpen $Log "$INSTDIR\${LOGFILE}" w
  FileWriteWord $Log 0xFEFF
  !insertmacro Report "Vendrola ${VERSION}: instalação em $INSTDIR"
  ${If} $Note != ""
    !insertmacro Report "$Note"
  ${EndIf}
  !insertmacro Report "Vendrola.dll ${VERSION} instalado em $INSTDIR"

  WriteINIStr "$INSTDIR\${STATEFILE}" "Instalacao" "Versao" "${VERSION}"
  WriteINIStr "$INSTDIR\${STATEFILE}" "Instalacao" "Copia" "$Backup"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "Vendrola (módulo do KVT)"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1

  ; Direct mode's client library, looked for where Windows looks for it for the host.
  Call FindFbClient
  ${If} $R9 == ""
    !insertmacro Report "fbclient.dll: não encontrado"
    MessageBox MB_OK|MB_ICONINFORMATION "Não foi encontrado o fbclient.dll onde o Windows o procura para o KVT (na pasta $INSTDIR, na pasta de sistema de 32 bits e nas pastas do PATH).$\r$\n$\r$\n${MSG_FB_TAIL}" /SD IDOK
    FileWriteUTF16LE $Log "O modo direto precisa do fbclient.dll do Firebird 3 ou mais recente, de 32 bits; o modo remoto não.$\r$\n"
  ${Else}
    Call ProbeFbClient
    ${If} $R8 == "ok"
      !insertmacro Report "fbclient.dll: $R9 (Firebird 3 ou mais recente, 32 bits)"
    ${Else}
      !insertmacro Report "fbclient.dll: $R9 não serve (não é de 32 bits ou é anterior ao Firebird 3)"
      MessageBox MB_OK|MB_ICONINFORMATION "O fbclient.dll que o Windows carregaria para o KVT ($R9) não serve: não é de 32 bits ou é de um Firebird anterior ao 3.$\r$\n$\r$\n${MSG_FB_TAIL}" /SD IDOK
      FileWriteUTF16LE $Log "O modo direto precisa do fbclient.dll do Firebird 3 ou mais recente, de 32 bits; o modo remoto não.$\r$\n"
    ${EndIf}
  ${EndIf}
  FileClose $Log
SectionEnd

Section "Uninstall"
  Call un.CheckReplaceable
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONEXCLAMATION "${MSG_IN_USE}" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ReadINIStr $Backup "$INSTDIR\${STATEFILE}" "Instalacao" "Copia"
  Delete "$INSTDIR\Vendrola.dll"
  ${If} $Backup != ""
  ${AndIf} ${FileExists} "$INSTDIR\$Backup"
    Rename "$INSTDIR\$Backup" "$INSTDIR\Vendrola.dll"
    DetailPrint "Vendrola.dll anterior restaurado de $Backup"
  ${EndIf}
  Delete "$INSTDIR\${STATEFILE}"
  Delete "$INSTDIR\${LOGFILE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  DeleteRegKey HKLM "${UNINSTKEY}"
SectionEnd
