/*
 * Publishing runs in one direction: the request is checked, a temporary file is created, write_wav
 * fills, flushes and closes it, and move_recording_into_place renames it to the target. Once the
 * temporary file exists, a failed step does not return at once but falls through to one cleanup
 * block in publish_recording, which removes the file and returns the first error. File calls
 * report std::error_code, which publish_error_from folds into PublishError. The only state shared
 * between calls is the atomic counter that keeps temporary names apart.
 */
#include "quorel/recording/recording_file.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "quorel/base/log.hpp"
#include "quorel/base/text.hpp"

namespace quorel::recording {

namespace {

constexpr std::string_view kLogTarget = "quorel_recording::publish";

// The recordings' own temporary-name counter, apart from the data folder's.
std::atomic<std::uint64_t> g_temporary_counter{0};

// Compared with the whole stem, ignoring case for ASCII letters only. A near miss such as COM0 or
// CONIN without its dollar sign therefore stays allowed.
constexpr std::string_view kReservedNames[] = {
    "CON",  "PRN",       "AUX",       "NUL",       "COM1",   "COM2",      "COM3",      "COM4",
    "COM5", "COM6",      "COM7",      "COM8",      "COM9",   "COM\u00B9", "COM\u00B2", "COM\u00B3",
    "LPT1", "LPT2",      "LPT3",      "LPT4",      "LPT5",   "LPT6",      "LPT7",      "LPT8",
    "LPT9", "LPT\u00B9", "LPT\u00B2", "LPT\u00B3", "CONIN$", "CONOUT$",
};

// The first test covers the control characters up to 0x1F, DEL and the range 0x80 to 0x9F.
bool is_forbidden(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos;
}

// The result is a view into `s`, so the string behind it must outlive it. Text made only of
// `chars` gives an empty view.
std::string_view trim_end(std::string_view s, std::string_view chars) {
  const auto last = s.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// Low byte first whatever the host's byte order, as WAV requires.
void put_u16(char* out, std::uint16_t v) {
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>(v >> 8);
}

// 48,000 is 0x0000BB80 and goes out as 80 BB 00 00.
void put_u32(char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The name of an error's kind, for the one line this file logs.
std::string_view error_kind_name(const std::error_code& e) {
  // Finer than publish_error_from: a read-only filesystem has its own word here but is Other
  // there.
  switch (e.value()) {
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case ENOENT:
      return "NotFound";
    case EEXIST:
      return "AlreadyExists";
    case EBUSY:
      return "ResourceBusy";
    case EROFS:
      return "ReadOnlyFilesystem";
    case EISDIR:
      return "IsADirectory";
    case ENOTDIR:
      return "NotADirectory";
    case EINTR:
      return "Interrupted";
    default:
      return "Other";
  }
}

// Writes the header and the samples, forces them to disk and closes the file.
PublishOutcome write_wav(Files& files, store::FileHandle& file,
                         std::span<const std::span<const std::int16_t>> blocks,
                         std::uint32_t sample_rate, std::uint32_t data_bytes) {
  // The header goes out first and is never patched afterwards, so `data_bytes` must already be
  // exactly twice the number of samples in all blocks.
  const auto header = wav_header(sample_rate, data_bytes);
  if (auto w = store::write_all(files, file.fd(), {header.data(), header.size()}); !w) {
    return std::unexpected(publish_error_from(w.error()));
  }
  // One allocation of 65,536 bytes serves every block, so memory use does not grow with the
  // recording's length.
  std::vector<char> staging(kPieceSamples * 2);
  for (const auto& block : blocks) {
    // A piece never spans two blocks, and an empty block writes nothing. A block of 70,000 samples
    // gives pieces at 0, 32,768 and 65,536, the last with 4,464 samples.
    for (std::size_t at = 0; at < block.size(); at += kPieceSamples) {
      const auto piece = block.subspan(at, std::min(kPieceSamples, block.size() - at));
      for (std::size_t i = 0; i < piece.size(); ++i) {
        // The cast keeps the two's complement bits: -1 becomes 0xFFFF and is stored as FF FF.
        put_u16(staging.data() + 2 * i, static_cast<std::uint16_t>(piece[i]));
      }
      if (auto w = store::write_all(files, file.fd(), {staging.data(), piece.size() * 2}); !w) {
        return std::unexpected(publish_error_from(w.error()));
      }
    }
  }
  // The flush has to come before the move; otherwise a crash could leave the target name on data
  // that never reached the disk.
  if (auto f = files.flush(file.fd()); !f) return std::unexpected(publish_error_from(f.error()));
  // Some filesystems report a failed write only at close, so this result counts as well.
  if (auto c = file.close(); !c) return std::unexpected(publish_error_from(c.error()));
  return {};
}

}  // namespace

std::string_view publish_error_code(PublishError e) {
  // Indexed by the enum's value, so the order here must follow PublishError.
  static constexpr std::string_view kCodes[] = {
      "exists",   "io_denied",    "not_found", "disk_full", "invalid_sample_rate",
      "too_long", "invalid_name", "other"};
  const auto i = static_cast<std::size_t>(e);
  // A value outside the enum gives "other" instead of reading past the table.
  return i < std::size(kCodes) ? kCodes[i] : "other";
}

// Errors use their enum value, 0 to 7, which cannot collide with 255 for success.
std::uint8_t publish_outcome_byte(const PublishOutcome& outcome) {
  return outcome ? kPublished : static_cast<std::uint8_t>(outcome.error());
}

PublishError publish_error_from(const std::error_code& error) {
  // The numbers below are errno values and mean something else in another category. Both
  // categories are accepted because make_error_code(std::errc) yields the generic one.
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return PublishError::Other;
  }
  switch (error.value()) {
    case EEXIST:
      return PublishError::Exists;
    case EACCES:
    case EPERM:
      return PublishError::IoDenied;
    case ENOENT:
    case ENOTDIR:
      return PublishError::NotFound;
    case ENOSPC:
    case EDQUOT:
      return PublishError::DiskFull;
    default:
      return PublishError::Other;
  }
}

std::array<char, kWavHeaderBytes> wav_header(std::uint32_t sample_rate, std::uint32_t data_bytes) {
  std::array<char, kWavHeaderBytes> h{};
  char* p = h.data();
  std::copy_n("RIFF", 4, p);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. The sum would wrap
  // above kMaxWavDataBytes, which publish_recording rules out beforehand.
  put_u32(p + 4, 36 + data_bytes);
  std::copy_n("WAVE", 4, p + 8);
  std::copy_n("fmt ", 4, p + 12);
  // Length of the format fields that follow, up to the "data" tag.
  put_u32(p + 16, 16);
  put_u16(p + 20, 1);  // PCM
  put_u16(p + 22, 1);  // one channel
  put_u32(p + 24, sample_rate);
  // Bytes per second: one channel of two bytes, so 24,000 gives 48,000. The next two fields are
  // the bytes per frame and the bits per sample.
  put_u32(p + 28, sample_rate * 2);
  put_u16(p + 32, 2);
  put_u16(p + 34, 16);
  std::copy_n("data", 4, p + 36);
  put_u32(p + 40, data_bytes);
  return h;
}

bool is_valid_recording_name(const Path& target) {
  // The whole path is searched, not just its last component, because a system call would end the
  // path at the first NUL.
  if (target.native().find('\0') != std::string::npos) return false;
  const std::string name = target.filename().native();
  if (name.empty() || !base::is_valid_utf8(name)) return false;
  // decode_utf8 moves `pos` forward; the validity check above has to come first.
  for (std::size_t pos = 0; pos < name.size();) {
    if (is_forbidden(base::decode_utf8(name, pos))) return false;
  }
  const std::string_view trimmed = trim_end(name, ". ");
  if (trimmed.empty()) return false;
  // The stem ends at the first dot, and blanks before that dot do not count: "nul .wav" gives
  // "nul" and is refused. ".wav" has an empty stem, which matches no reserved name.
  const std::string_view stem = trim_end(trimmed.substr(0, trimmed.find('.')), " ");
  for (std::string_view reserved : kReservedNames) {
    if (base::equals_ignore_ascii_case(stem, reserved)) return false;
  }
  return true;
}

std::string temporary_recording_name(std::string_view target_name, std::uint64_t counter) {
  // The process id separates running programs and the counter separates publishes within one, for
  // example ".take.wav.4711.0.tmp".
  return fmt::format(".{}.{}.{}.tmp", target_name, ::getpid(), counter);
}

PublishOutcome publish_recording(const Path& target,
                                 std::span<const std::span<const std::int16_t>> blocks,
                                 std::uint32_t sample_rate, bool replace, Files& files) {
  // Every check runs before anything touches the disk.
  if (!is_valid_recording_name(target)) return std::unexpected(PublishError::InvalidName);
  if (sample_rate == 0) return std::unexpected(PublishError::InvalidSampleRate);
  std::uint64_t samples = 0;
  for (const auto& block : blocks) {
    // The sum sticks at the maximum instead of wrapping to a small number that would pass the
    // limit below.
    samples = block.size() > UINT64_MAX - samples ? UINT64_MAX : samples + block.size();
  }
  // Halving the limit avoids doubling a huge count. At most 2,147,483,629 samples pass, which is
  // 4,294,967,258 bytes, so the cast below loses nothing.
  if (samples > kMaxWavDataBytes / 2) return std::unexpected(PublishError::TooLong);
  const auto data_bytes = static_cast<std::uint32_t>(samples * 2);
  if (!replace) {
    // A lookup that fails counts as no entry; the move itself refuses to replace.
    const auto kind = files.entry_kind(target);
    // This early answer saves writing a file that could not be moved; it does not protect against
    // a target that appears later.
    if (kind && *kind != store::EntryKind::None) return std::unexpected(PublishError::Exists);
  }

  Path temporary = target;
  // Staying in the target's folder makes the move a plain rename. Relaxed order is enough because
  // the counter only has to give different numbers.
  temporary.replace_filename(temporary_recording_name(
      target.filename().native(), g_temporary_counter.fetch_add(1, std::memory_order_relaxed)));
  const auto fd = files.create_new(temporary);
  // Nothing has been created yet, so this return skips the cleanup.
  if (!fd) return std::unexpected(publish_error_from(fd.error()));
  store::FileHandle file(files, *fd);

  PublishOutcome outcome = write_wav(files, file, blocks, sample_rate, data_bytes);
  if (outcome) {
    if (auto moved = move_recording_into_place(temporary, target, replace, files); !moved) {
      outcome = std::unexpected(publish_error_from(moved.error()));
    }
  }
  if (outcome) return outcome;

  // Still open when a write or flush failed, already closed when the move failed. The close result
  // is dropped so that the first error stays the outcome.
  if (file.is_open()) (void)file.close();
  // A failed removal is logged but does not change the outcome.
  if (auto removed = files.remove_file(temporary);
      !removed && !store::is_not_found(removed.error())) {
    base::log::warn(kLogTarget, "temporary recording file not removed: {}",
                    error_kind_name(removed.error()));
  }
  return outcome;
}

PublishOutcome publish_recording(const Path& target,
                                 const std::vector<std::vector<std::int16_t>>& blocks,
                                 std::uint32_t sample_rate, bool replace, Files& files) {
  // Only views are built; the samples themselves are not copied.
  std::vector<std::span<const std::int16_t>> views(blocks.begin(), blocks.end());
  return publish_recording(target, views, sample_rate, replace, files);
}

store::FileResult<Path> verbatim_path(const Path& path) {
  std::error_code error;
  // Resolved against the current directory; the path need not exist. The overload with an error
  // code reports failure there instead of throwing filesystem_error.
  Path absolute = std::filesystem::absolute(path, error);
  if (error) return std::unexpected(error);
  return absolute;
}

store::FileResult<void> move_recording_into_place(const Path& temporary, const Path& target,
                                                  bool replace, Files& files) {
  const auto from = verbatim_path(temporary);
  if (!from) return std::unexpected(from.error());
  const auto to = verbatim_path(target);
  if (!to) return std::unexpected(to.error());
  // The temporary file must still be there. Its leading dot is what hides it; the move gives it
  // the visible name, so there is no attribute of its own to clear.
  const auto kind = files.entry_kind(*from);
  // Unlike the early check in publish_recording, a failed lookup is an error here.
  if (!kind) return std::unexpected(kind.error());
  if (*kind == store::EntryKind::None) {
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  // A name already taken comes back as file_exists, which publish_recording reports as Exists.
  return replace ? files.rename_replace(*from, *to) : files.rename_no_replace(*from, *to);
}

std::string suggest_recording_name(const Path& folder, std::uint8_t day, std::uint8_t month,
                                   std::uint8_t hour, std::uint8_t minute, Files& files) {
  const std::string stem = fmt::format("Quorel {:02}-{:02} {:02}h{:02}", day, month, hour, minute);
  const auto taken = [&](const std::string& name) {
    const auto kind = files.entry_kind(folder / name);
    // A failed lookup counts as free. If it counted as taken, a folder that cannot be read would
    // keep the loop below running.
    return kind && *kind != store::EntryKind::None;
  };
  std::string name = stem + ".wav";
  // The name is only a proposal and is not reserved: someone may take it before publish_recording
  // runs, which checks again.
  for (std::uint64_t n = 2; taken(name); ++n) name = fmt::format("{} ({}).wav", stem, n);
  return name;
}

}  // namespace quorel::recording
