/*
 * Decodes sounds through libsndfile into interleaved float frames of one or two channels.
 * SoundReader opens either bytes in memory or a file on disk, each through its own table of I/O
 * callbacks, and read() then delivers blocks until it returns 0. The helpers at the end build on
 * it to probe, count or fully decode a sound. libsndfile keeps a pointer to the reader's own
 * memory_ or disk_ member, so an open reader must stay at its address.
 */
#include "core/audio/decoder.h"

#include <algorithm>
#include <cstring>

#include "core/audio/audio_error.h"
#include "core/audio/audio_libraries.h"

namespace tarvoss::audio {
namespace {

using Memory = SoundReader::Memory;

sf_count_t vio_length(void* user) {
  return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes->size());
}

// SEEK_SET leaves the base at 0. The result is clamped to the data: with 100 bytes, moving 20 on
// from position 90 gives 100.
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(m->bytes->size());
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = m->position;
  if (whence == SEEK_END) base = size;
  m->position = std::clamp<sf_count_t>(base + offset, 0, size);
  return m->position;
}

sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
  auto* m = static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(m->bytes->size());
  // Near the end the read is short: 20 bytes asked for at position 90 of 100 give 10, and the next
  // read gives 0.
  const sf_count_t n = std::clamp<sf_count_t>(size - m->position, 0, count);
  if (n > 0) std::memcpy(ptr, m->bytes->data() + m->position, static_cast<size_t>(n));
  m->position += n;
  return n;
}

// Fills the write slot of both tables; sounds are opened with SFM_READ only.
sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vio_tell(void* user) { return static_cast<Memory*>(user)->position; }

SF_VIRTUAL_IO virtual_io{vio_length, vio_seek, vio_read, vio_write, vio_tell};

using File = SoundReader::File;

// The size is taken once at opening, so this does not follow a file that grows later.
sf_count_t file_length(void* user) { return static_cast<File*>(user)->size; }

sf_count_t file_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<File*>(user);
  // fseeko() reports only success, while libsndfile expects the new offset, so the position is
  // asked for separately.
  if (fseeko(f->file, static_cast<off_t>(offset), whence) != 0) return -1;
  return static_cast<sf_count_t>(ftello(f->file));
}

sf_count_t file_read(void* ptr, sf_count_t count, void* user) {
  // An item size of 1 makes fread() return a count of bytes, as libsndfile expects.
  return static_cast<sf_count_t>(std::fread(ptr, 1, static_cast<size_t>(count), static_cast<File*>(user)->file));
}

sf_count_t file_tell(void* user) { return static_cast<sf_count_t>(ftello(static_cast<File*>(user)->file)); }

SF_VIRTUAL_IO file_io{file_length, file_seek, file_read, vio_write, file_tell};

}  // namespace

SoundReader::SoundReader(SoundBytes bytes) {
  // Must come before open(), whose callbacks dereference the bytes at once.
  if (!bytes) throw AudioError("no sound data");
  memory_.bytes = std::move(bytes);
  open(&virtual_io, &memory_, "sound");
}

SoundReader::SoundReader(const std::filesystem::path& path) {
  disk_.file = std::fopen(path.c_str(), "rb");
  if (disk_.file == nullptr) throw AudioError("cannot open sound file " + path.string());
  std::error_code error;
  disk_.size = static_cast<int64_t>(std::filesystem::file_size(path, error));
  // A constructor that throws never gets its destructor run, so the file has to be closed here.
  try {
    if (error) throw AudioError("cannot read sound file " + path.string());
    open(&file_io, &disk_, "sound " + path.string());
  } catch (...) {
    std::fclose(disk_.file);
    throw;
  }
}

void SoundReader::open(void* io, void* user, const std::string& what) {
  std::string why;
  const SndfileApi* sndfile = sndfile_api(&why);
  if (!sndfile) throw AudioError("cannot decode " + what + ": " + why);
  SF_INFO sf{};
  auto* file = sndfile->open_virtual(static_cast<SF_VIRTUAL_IO*>(io), SFM_READ, &sf, user);
  // There is no handle after a failed opening; passing null asks libsndfile for the error of that
  // attempt.
  if (file == nullptr) throw AudioError("cannot decode " + what + ": " + sndfile->strerror(nullptr));
  if (sf.channels < 1 || sf.samplerate < 1) {
    sndfile->close(file);
    throw AudioError("cannot decode sound: no channels or sample rate");
  }
  // Set only after the checks, so a rejected handle is closed once, above. file_channels_ keeps
  // the real channel count for read(), while info_ reports at most 2.
  file_ = file;
  file_channels_ = sf.channels;
  info_.channels = std::min(sf.channels, 2);
  info_.sample_rate = sf.samplerate;
  // libsndfile reports SF_COUNT_MAX when it cannot tell the length.
  info_.frames = (sf.frames > 0 && sf.frames < SF_COUNT_MAX) ? sf.frames : 0;
  info_.exact_length = (sf.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
}

SoundReader::~SoundReader() {
  // The decoder goes first, since its callbacks still use the disk file.
  if (file_ != nullptr) sndfile_api()->close(static_cast<SNDFILE*>(file_));
  if (disk_.file != nullptr) std::fclose(disk_.file);
}

// The caller's buffer must hold frames times info().channels floats. A return of 0 means the end
// or a decoding error.
size_t SoundReader::read(float* out, size_t frames) {
  auto* file = static_cast<SNDFILE*>(file_);
  if (file_channels_ <= 2) {
    const sf_count_t n = sndfile_api()->readf_float(file, out, static_cast<sf_count_t>(frames));
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  scratch_.resize(frames * static_cast<size_t>(file_channels_));
  const sf_count_t n = sndfile_api()->readf_float(file, scratch_.data(), static_cast<sf_count_t>(frames));
  for (sf_count_t i = 0; i < n; ++i) {
    // Keeps the first two channels and drops the others: with 6 channels, frame 1 takes samples 6
    // and 7.
    out[2 * i] = scratch_[static_cast<size_t>(i * file_channels_)];
    out[2 * i + 1] = scratch_[static_cast<size_t>(i * file_channels_ + 1)];
  }
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool SoundReader::rewind() { return sndfile_api()->seek(static_cast<SNDFILE*>(file_), 0, SEEK_SET) == 0; }

SoundInfo probe_sound(const SoundBytes& bytes) { return SoundReader(bytes).info(); }

// Counts from the reader's current position by decoding everything, and leaves it at the end;
// rewind() before reading again.
int64_t count_frames(SoundReader& reader) {
  std::vector<float> block(4096 * static_cast<size_t>(reader.info().channels));
  int64_t frames = 0;
  while (const size_t got = reader.read(block.data(), 4096)) frames += static_cast<int64_t>(got);
  return frames;
}

std::shared_ptr<const DecodedSound> decode_sound(const SoundBytes& bytes) {
  SoundReader reader(bytes);
  auto sound = std::make_shared<DecodedSound>();
  sound->channels = reader.info().channels;
  sound->sample_rate = reader.info().sample_rate;
  const size_t block = 16384;
  // The header's length is a claim: a damaged file may promise billions of
  // frames. Reserve no more than its bytes could hold as 8-bit samples;
  // sounds that decode longer (compressed ones) grow as they are read.
  if (reader.info().frames > 0) {
    const auto claimed = static_cast<uint64_t>(reader.info().frames) * static_cast<uint64_t>(sound->channels);
    // One byte per sample is the bound: a 1000-byte file claiming billions of frames reserves room
    // for 1000 samples.
    sound->samples.reserve(static_cast<size_t>(std::min<uint64_t>(claimed, bytes->size())));
  }
  // Each turn grows the buffer by a block, then cuts it to what arrived. 20000 stereo frames come
  // as 16384 and 3616, leaving 40000 samples; the third turn gets 0 and ends the loop.
  for (;;) {
    const size_t used = sound->samples.size();
    sound->samples.resize(used + block * sound->channels);
    const size_t got = reader.read(sound->samples.data() + used, block);
    sound->samples.resize(used + got * sound->channels);
    if (got == 0) break;
  }
  if (sound->samples.empty()) throw AudioError("cannot decode sound: no samples");
  return sound;
}

}  // namespace tarvoss::audio
