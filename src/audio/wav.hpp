#pragma once
// The one WAV format this program reads and writes: PCM, mono, 16 kHz,
// 16-bit little-endian. Every chunk and merged upload file uses it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace plinthora::audio {

inline constexpr std::size_t kWavHeaderBytes = 44;
inline constexpr std::uint32_t kSampleRate = 16000;

// The canonical 44-byte header for a file of `samples` samples. The merge
// streams large files and needs the header without the samples.
std::vector<std::uint8_t> wav_header(std::uint64_t samples);

// Header followed by the samples; a file of n samples is exactly 44 + 2n bytes.
std::vector<std::uint8_t> encode_wav(std::span<const std::int16_t> samples);

// Walks the RIFF chunk list, so files from other tools with extra chunks are
// accepted. Never reads outside `bytes`.
Result<std::vector<std::int16_t>> decode_wav(std::span<const std::uint8_t> bytes);

}  // namespace plinthora::audio
