/*
 * Writes and parses the 44-byte canonical WAV header and 16-bit mono PCM bodies at the fixed
 * sample rate. Every multi-byte field goes through the little-endian put and get helpers.
 * decode_wav walks the RIFF chunks, checks the fmt chunk, and returns the samples of the first
 * data chunk.
 */
#include "audio/wav.hpp"

#include <cstring>

namespace plinthora::audio {
namespace {

// Little-endian: low byte first, as RIFF requires.
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Compares exactly four bytes; the array size 5 lets a four-character string literal with its NUL
// bind.
bool tag_is(const std::uint8_t* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

}  // namespace

std::vector<std::uint8_t> wav_header(std::uint64_t samples) {
  // The size fields are 32 bits; callers stay far below 4 GiB (merged files
  // are capped at 190 MiB), so the truncation never happens in practice.
  const auto data_bytes = static_cast<std::uint32_t>(samples * 2);
  std::vector<std::uint8_t> h(kWavHeaderBytes);
  std::uint8_t* p = h.data();
  std::memcpy(p, "RIFF", 4);
  // The RIFF size counts everything after this field: the 36 remaining header bytes plus the data.
  put_u32(p + 4, 36 + data_bytes);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  // A 16-byte fmt chunk: format tag 1 (PCM) and one channel.
  put_u32(p + 16, 16);
  put_u16(p + 20, 1);
  put_u16(p + 22, 1);
  put_u32(p + 24, kSampleRate);
  // Byte rate is rate × 2 bytes per mono 16-bit frame, 32000 at 16 kHz; block align 2 and 16 bits
  // per sample follow.
  put_u32(p + 28, kSampleRate * 2);
  put_u16(p + 32, 2);
  put_u16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put_u32(p + 40, data_bytes);
  return h;
}

std::vector<std::uint8_t> encode_wav(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> out = wav_header(samples.size());
  // The header already sized the vector to 44 bytes; this adds 2 bytes per sample, each written as
  // its unsigned bit pattern.
  out.resize(kWavHeaderBytes + samples.size() * 2);
  std::uint8_t* p = out.data() + kWavHeaderBytes;
  for (std::int16_t s : samples) {
    put_u16(p, static_cast<std::uint16_t>(s));
    p += 2;
  }
  return out;
}

Result<std::vector<std::int16_t>> decode_wav(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* b = bytes.data();
  const std::uint64_t len = bytes.size();
  if (len < 12 || !tag_is(b, "RIFF") || !tag_is(b + 8, "WAVE")) return err("not a RIFF/WAVE file");

  // 64-bit positions: a chunk size near 4 GiB must not wrap around.
  std::uint64_t p = 12;
  bool fmt_seen = false;
  for (;;) {
    // Running out of bytes before any data chunk, including after an fmt chunk alone, ends here.
    if (p + 8 > len) return err("no data chunk");
    const std::uint8_t* h = b + p;
    const std::uint64_t size = get_u32(h + 4);
    // Chunks are padded to even length, so an odd size skips one extra byte: a size of 5 moves p
    // forward by 14.
    const std::uint64_t next = p + 8 + size + (size & 1);
    if (tag_is(h, "fmt ")) {
      // The fields read below end at p + 24; a longer fmt chunk with extension bytes is accepted
      // and skipped through next.
      if (p + 24 > len) return err("truncated fmt chunk");
      const unsigned tag = get_u16(h + 8);
      const unsigned channels = get_u16(h + 10);
      const unsigned long rate = get_u32(h + 12);
      const unsigned bits = get_u16(h + 22);
      // Anything other than PCM, mono, 16-bit at kSampleRate fails rather than being converted.
      if (tag != 1 || channels != 1 || rate != kSampleRate || bits != 16) {
        return err("unsupported WAV format (" + std::to_string(tag) + ", " + std::to_string(channels) +
                   " ch, " + std::to_string(rate) + " Hz, " + std::to_string(bits) + " bit)");
      }
      fmt_seen = true;
    } else if (tag_is(h, "data")) {
      if (!fmt_seen) return err("data before fmt");
      const std::uint64_t start = p + 8;
      // A data chunk claiming more than remains is clipped to the end of the input; an odd
      // trailing byte is dropped by the division.
      const std::uint64_t end = start + size < len ? start + size : len;
      const std::uint64_t count = (end - start) / 2;
      std::vector<std::int16_t> samples(count);
      for (std::uint64_t i = 0; i < count; ++i) {
        // Read unsigned, then cast, so 0xFFFF becomes -1.
        samples[i] = static_cast<std::int16_t>(get_u16(b + start + 2 * i));
      }
      return samples;
    }
    // Unknown chunks, and the fmt chunk itself, are skipped by their padded size.
    p = next;
  }
}

}  // namespace plinthora::audio
