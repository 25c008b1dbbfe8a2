#pragma once
#include <SDL.h>
#include <sndfile.h>

#include <string>

// SDL (the device) and libsndfile (decoding) are opened when the program first
// needs them, not linked: with the libraries they pull in (the sound servers'
// clients, the codecs) they are some twenty shared libraries, and loading them
// at start delayed the login dialog by several milliseconds. The audio output's
// opening thread loads both, once the login dialog is up. Each function returns
// the library's entry points, or null when it cannot be loaded; `error` then
// says why.
namespace tarvoss::audio {

struct SdlAudioApi {
  decltype(&SDL_AudioInit) AudioInit;
  decltype(&SDL_AudioQuit) AudioQuit;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
  decltype(&SDL_GetError) GetError;
  decltype(&SDL_TLSCleanup) TLSCleanup;
  decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus;
  decltype(&SDL_GetNumAudioDrivers) GetNumAudioDrivers;
  decltype(&SDL_GetAudioDriver) GetAudioDriver;
  decltype(&SDL_GetCurrentAudioDriver) GetCurrentAudioDriver;
};

struct SndfileApi {
  decltype(&sf_open_virtual) open_virtual;
  decltype(&sf_close) close;
  decltype(&sf_readf_float) readf_float;
  decltype(&sf_seek) seek;
  decltype(&sf_strerror) strerror;
};

const SdlAudioApi* sdl_audio_api(std::string* error = nullptr);
const SndfileApi* sndfile_api(std::string* error = nullptr);

}  // namespace tarvoss::audio
