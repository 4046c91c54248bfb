// The names model inside the program, so that a program moved or installed
// away from its build still reads names. The assembler copies the file in
// as it is: turning it into a C array costs the configure step and the
// compiler some seconds per megabyte, and the model may grow.

#include <cstdint>
#include <string_view>

#include "textrecognition/textrecognition.hpp"

// PLINTHORA_NAMES_MODEL_FILE is the model's absolute path, given by the
// build. The size is stored beside the bytes: C++ may not subtract the
// addresses of two objects.
asm(".pushsection .rodata.plinthora_names_model, \"a\"\n"
    ".type plinthora_names_model, %object\n"
    "plinthora_names_model:\n"
    ".incbin \"" PLINTHORA_NAMES_MODEL_FILE
    "\"\n"
    "plinthora_names_model_end:\n"
    ".size plinthora_names_model, plinthora_names_model_end - plinthora_names_model\n"
    ".balign 8\n"
    ".type plinthora_names_model_size, %object\n"
    "plinthora_names_model_size:\n"
    ".8byte plinthora_names_model_end - plinthora_names_model\n"
    ".size plinthora_names_model_size, 8\n"
    ".popsection\n");

extern "C" const char plinthora_names_model[];
extern "C" const std::uint64_t plinthora_names_model_size;

namespace plinthora::textrecognition {

std::string_view names_model() {
  return {plinthora_names_model, static_cast<std::size_t>(plinthora_names_model_size)};
}

}  // namespace plinthora::textrecognition
