/*
 * Maps each SampleFormat to the short lowercase name used in messages.
 */
#include "audioinput/audioinput.hpp"

namespace plinthora::audioinput {

std::string_view short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "i8";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::I24:
      return "i24";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::I64:
      return "i64";
    case SampleFormat::U8:
      return "u8";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::U24:
      return "u24";
    case SampleFormat::U32:
      return "u32";
    case SampleFormat::U64:
      return "u64";
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::F64:
      return "f64";
    case SampleFormat::DsdU8:
      return "dsdu8";
    case SampleFormat::DsdU16:
      return "dsdu16";
    case SampleFormat::DsdU32:
      return "dsdu32";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; every
  // named value returns inside the switch.
  return "unknown";
}

}  // namespace plinthora::audioinput
