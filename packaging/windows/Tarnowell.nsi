; The Windows installer: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\Tarnowell, a Start-menu shortcut, and an uninstaller listed in
; "Apps" that removes exactly the files it installed. The user's session (%APPDATA%\Tarnowell)
; and loudness log (%LOCALAPPDATA%\Tarnowell) are theirs and stay.
;
; scripts/build-windows runs: makensis -DVERSION=x.y.z -DPACKAGE=<folder of the program's files>
;   -DFILES=<files.nsh, one install and one uninstall macro> -DOUTFILE=<setup.exe> Tarnowell.nsi

; A 64-bit installer for a 64-bit program (Wine without 32-bit support runs it too).
Target amd64-unicode
!include "MUI2.nsh"

!ifndef VERSION | PACKAGE | FILES | OUTFILE
  !error "makensis -DVERSION=... -DPACKAGE=... -DFILES=... -DOUTFILE=... Tarnowell.nsi"
!endif

!define PRODUCT "Tarnowell"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!include "${FILES}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "Software\${PRODUCT}" "InstallDir"
SetCompressor /SOLID lzma
ManifestDPIAware true

; The version in the installer's own file properties.
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PRODUCT}"
VIAddVersionKey "LegalCopyright" "GNU General Public License, version 3 or later"

!define MUI_ICON "${PACKAGE}\Tarnowell.ico"
!define MUI_UNICON "${PACKAGE}\Tarnowell.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tarnowell.exe"
!insertmacro MUI_PAGE_LICENSE "${PACKAGE}\licences\Tarnowell-and-JUCE-GPL-3.0.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Tarnowell"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Tarnowell.exe" "" "$INSTDIR\Tarnowell.ico" 0

  WriteRegStr HKCU "Software\${PRODUCT}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tarnowell.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; Only what was installed: a folder the user chose that held other files keeps them.
  !insertmacro UninstallFiles
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\${PRODUCT}"
SectionEnd
