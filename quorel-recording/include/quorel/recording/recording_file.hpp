#pragma once
// Publishing a speak-mode recording as a 16-bit mono PCM WAV file: the name is checked, the whole
// file is written under a hidden temporary name beside the target and forced to disk, and only
// then moved to its name, so a recording file is either whole or absent.
//
// Runs on the runtime's blocking pool; takes no lock. A crash between the temporary file's
// creation and its move leaves the hidden file behind; nothing removes it later.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorel/store/files.hpp"

namespace quorel::recording {

using store::Files;
using store::Path;

enum class PublishError : std::uint8_t {
  Exists = 0,             // the target exists and may not be replaced (or was taken meanwhile)
  IoDenied = 1,           // access refused
  NotFound = 2,           // the folder or a part of its path is missing
  DiskFull = 3,           // no space or quota left
  InvalidSampleRate = 4,  // 0
  TooLong = 5,            // the data does not fit the header's 32-bit sizes
  InvalidName = 6,        // the file name breaks the name rule
  Other = 7,              // anything else, a write that writes nothing included
};
// The byte that stands for success where the outcome travels as one byte.
inline constexpr std::uint8_t kPublished = 255;

using PublishOutcome = std::expected<void, PublishError>;

// "exists", "io_denied", "not_found", "disk_full", "invalid_sample_rate", "too_long",
// "invalid_name", "other".
std::string_view publish_error_code(PublishError e);
std::uint8_t publish_outcome_byte(const PublishOutcome& outcome);
// The error of a failed file call as a PublishError.
PublishError publish_error_from(const std::error_code& error);

inline constexpr std::uint32_t kRecordingSampleRate = 24'000;
inline constexpr std::size_t kWavHeaderBytes = 44;
// The largest data size whose RIFF size, 36 more, still fits 32 bits.
inline constexpr std::uint64_t kMaxWavDataBytes = 4'294'967'259;
// Samples are written through one staging buffer of this many samples.
inline constexpr std::size_t kPieceSamples = 32'768;

std::array<char, kWavHeaderBytes> wav_header(std::uint32_t sample_rate, std::uint32_t data_bytes);

// The name rule: a final component that is valid Unicode, holds none of < > : " / \ | ? * nor a
// control character, is not empty without its trailing dots and blanks, and whose stem is not a
// reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM¹²³, LPT¹²³, CONIN$, CONOUT$, in any
// ASCII case). The path holds no NUL.
bool is_valid_recording_name(const Path& target);

// The blocks of samples go into the file in their order. Without `replace`, an existing target
// is never overwritten, also when it appears while the file is being written.
PublishOutcome publish_recording(const Path& target,
                                 std::span<const std::span<const std::int16_t>> blocks,
                                 std::uint32_t sample_rate, bool replace,
                                 Files& files = store::posix_files());
PublishOutcome publish_recording(const Path& target,
                                 const std::vector<std::vector<std::int16_t>>& blocks,
                                 std::uint32_t sample_rate, bool replace,
                                 Files& files = store::posix_files());

// The temporary file's own name: a dot, the target's name, the process id, the publisher's
// counter and ".tmp" (the leading dot hides it).
std::string temporary_recording_name(std::string_view target_name, std::uint64_t counter);

// Gives the temporary file its target name; without `replace` the move fails with file_exists
// when anything has that name.
store::FileResult<void> move_recording_into_place(const Path& temporary, const Path& target,
                                                  bool replace,
                                                  Files& files = store::posix_files());
// The absolute form of a path, the form every move is made with.
store::FileResult<Path> verbatim_path(const Path& path);

// "Quorel DD-MM HHhMM.wav" (two digits each), with " (2)", " (3)", ... before ".wav" while the
// name is taken in the folder.
std::string suggest_recording_name(const Path& folder, std::uint8_t day, std::uint8_t month,
                                   std::uint8_t hour, std::uint8_t minute,
                                   Files& files = store::posix_files());

}  // namespace quorel::recording
