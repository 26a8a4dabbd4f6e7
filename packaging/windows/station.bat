@echo off
rem station.bat: one identification at a test station, its verdict recorded.
rem
rem   station.bat [PROGRAM]
rem
rem Runs PROGRAM (ppc405_jtag_idcode_eng.exe beside this file when none is
rem given) and appends one line to station.log in the current folder:
rem   PASS                        exit status 0, the expected chip
rem   FAIL N: what N means        any other exit status N
rem and ends with exit status 0 for a pass, 1 for a failure.
rem
rem Only exit status 0 is a pass. A .exe that Windows cannot start, for want
rem of FTD2XX.dll, ends with -1073741515 (0xC0000135), a negative number that
rem "if errorlevel 1" takes for success: the test is "if %ERRORLEVEL% NEQ 0".
setlocal
set "program=%~1"
if "%program%"=="" set "program=%~dp0ppc405_jtag_idcode_eng.exe"
"%program%"
set "status=%ERRORLEVEL%"
if %status% NEQ 0 goto failed
>>station.log echo PASS
exit /b 0

:failed
set "meaning=an exit status the tool does not have"
if "%status%"=="1" set "meaning=no IDCODE read, standard error says why"
if "%status%"=="2" set "meaning=the IDCODE differs"
if "%status%"=="64" set "meaning=the emulator failed the run, standard error says why"
if "%status%"=="9009" set "meaning=the program was not found"
if "%status%"=="-1073741515" set "meaning=the program did not start, FTD2XX.dll was not found"
>>station.log echo FAIL %status%: %meaning%
exit /b 1
