; Installer of the Windows programs: built by scripts/build-windows with
; -DVERSION=, -DSTAGE= (the folder with the programs) and -DOUTFILE=.
Unicode true
Name "Orvex ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Orvex"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Orvex"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Orvex"
  IfFileExists "$INSTDIR\orvex.exe" 0 +2
    CreateShortcut "$SMPROGRAMS\Orvex\Orvex.lnk" "$INSTDIR\orvex.exe"
  CreateShortcut "$SMPROGRAMS\Orvex\README.lnk" "$INSTDIR\README.txt"
  CreateShortcut "$SMPROGRAMS\Orvex\Uninstall.lnk" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvex" "DisplayName" "Orvex ${VERSION}"
  WriteRegStr HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvex" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
SectionEnd

Section "Uninstall"
  RMDir /r "$SMPROGRAMS\Orvex"
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\README.txt"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvex"
SectionEnd
