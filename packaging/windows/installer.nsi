; The Windows installer: makensis -DVERSION=... -DSTAGE=<the installed program's folder>
;   -DFILES=<install list> -DUNFILES=<uninstall list> -DOUTFILE=<setup.exe> installer.nsi
; (scripts/windows/package writes the two lists from the folder: the uninstaller removes exactly
; what the installer put there, and the folders only when they are empty.)
; The settings (the registry) and the data links are the clinic's and stay.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "x64.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\bild2dicom"

Name "bild2dicom ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\bild2dicom"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "bild2dicom"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "bild2dicom ${VERSION} setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "Apache License 2.0"

!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Swedish"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "bild2dicom"
  SetShellVarContext all
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The program keeps its logs in the folder it starts in (and its settings under that folder's
  ; name): from the Start menu that is the shared documents folder, which every user may write.
  CreateDirectory "$SMPROGRAMS\bild2dicom"
  SetOutPath "$DOCUMENTS"
  CreateShortcut "$SMPROGRAMS\bild2dicom\bild2dicom.lnk" "$INSTDIR\bild2dicom.exe"
  SetOutPath "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "bild2dicom ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bild2dicom.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The bild2dicom developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\bild2dicom\bild2dicom.lnk"
  RMDir "$SMPROGRAMS\bild2dicom"
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
