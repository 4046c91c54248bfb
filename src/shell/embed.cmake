# Turns a text file into a C++ source that defines
#   std::string_view plinthora::shell::scripts::NAME()
# so scripts stay readable .js files in the tree.
#   cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<function> -P embed.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN}; edit that file instead.\n"
  "#include <string_view>\n"
  "namespace plinthora::shell::scripts {\n"
  "namespace { const unsigned char kData[] = {${bytes}}; }\n"
  "std::string_view ${NAME}() { return {reinterpret_cast<const char*>(kData), sizeof kData}; }\n"
  "}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
