// The names model and the table of letter windows inside the program, so
// that a program moved or installed away from its build still reads names.
// The assembler copies each file in as it is: turning it into a C array
// costs the configure step and the compiler some seconds per megabyte, and
// the model may grow.

#include <cstdint>
#include <string_view>

#include "textrecognition/letters.hpp"
#include "textrecognition/textrecognition.hpp"

// FILE is the absolute path the build gives. The size is stored beside the
// bytes: C++ may not subtract the addresses of two objects.
#define PLINTHORA_EMBED(symbol, file)                 \
  asm(".pushsection .rodata." #symbol                 \
      ", \"a\"\n"                                     \
      ".type " #symbol ", %object\n" #symbol          \
      ":\n"                                           \
      ".incbin \"" file "\"\n" #symbol                \
      "_end:\n"                                       \
      ".size " #symbol ", " #symbol "_end - " #symbol \
      "\n"                                            \
      ".balign 8\n"                                   \
      ".type " #symbol "_size, %object\n" #symbol     \
      "_size:\n"                                      \
      ".8byte " #symbol "_end - " #symbol             \
      "\n"                                            \
      ".size " #symbol                                \
      "_size, 8\n"                                    \
      ".popsection\n");                               \
  extern "C" const char symbol[];                     \
  extern "C" const std::uint64_t symbol##_size

PLINTHORA_EMBED(plinthora_names_model, PLINTHORA_NAMES_MODEL_FILE);
PLINTHORA_EMBED(plinthora_letter_table, PLINTHORA_LETTER_TABLE_FILE);

namespace plinthora::textrecognition {

std::string_view names_model() {
  return {plinthora_names_model, static_cast<std::size_t>(plinthora_names_model_size)};
}

std::string_view letter_table() {
  return {plinthora_letter_table, static_cast<std::size_t>(plinthora_letter_table_size)};
}

}  // namespace plinthora::textrecognition
