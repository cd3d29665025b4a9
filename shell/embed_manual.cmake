# Turns a manual page (a text file) into a header that holds its bytes:
#   cmake -DINPUT=echo.man -DOUTPUT=echo_manual.h -DNAME=kEchoManual -P embed_manual.cmake
file(READ ${INPUT} bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
file(WRITE ${OUTPUT} "// Made from ${INPUT} by the build; the manual page itself is that file.\n"
                     "#pragma once\n\n#include \"base/bytes.h\"\n\n"
                     "inline constexpr uint8_t ${NAME}Bytes[] = {${bytes}};\n"
                     "inline constexpr ByteView ${NAME}{${NAME}Bytes};\n")
