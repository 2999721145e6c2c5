@echo off
REM A DOS batch file that carries a Qel script: DOS runs the interpreter on this file,
REM which reads only the lines between the GOTO line and the label, then DOS jumps there.
TesraD32 %0.BAT %1 %2 %3
GOTO TESRA_EXIT

main(argc, argv)
{
    for (i = 1; i < argc; i++)
        printf("Hello %s!\n", argv[i]);
}

:TESRA_EXIT
