# Writes a C++ source that holds a file's bytes as an array, so that any
# compiler can build a blob into a program: an assembler directive would tie
# the core to one object format.
#
#   cmake -DIN=<file> -DOUT=<source> -DNAME=<symbol> -P cmake/embed_bytes.cmake
#
# The source defines `extern "C" const unsigned char NAME[]` and
# `extern "C" const std::size_t NAME_size`, 64-byte aligned.
file(READ "${IN}" hex HEX)
get_filename_component(from "${IN}" NAME)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Thirty-two bytes a line keeps every line short for every compiler.
set(pair "[0-9a-f][0-9a-f]")
string(REPEAT "${pair}" 32 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "(${pair})" "0x\\1," body "${hex}")
if(size EQUAL 0)
  set(body "0")  # an array cannot be empty; the size says there is nothing
endif()
file(WRITE "${OUT}.tmp" "// Made by cmake/embed_bytes.cmake from ${from}; do not edit.\n\
#include <cstddef>\n\
extern \"C\" {\n\
alignas(64) extern const unsigned char ${NAME}[] = {\n${body}\n};\n\
extern const std::size_t ${NAME}_size = ${size};\n\
}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
