/*
 * Opens SDL2 and libsndfile at run time and hands out tables of their functions. Each accessor
 * owns a static Holder, whose first call tries the library names in turn and then looks up every
 * function the table needs. The outcome, good or bad, is kept for the rest of the run: a failed
 * load is not tried again. Callers on several threads are safe to race, as the later ones wait for
 * the first to finish.
 */
#include "core/audio/audio_libraries.h"

#include <dlfcn.h>

#include <initializer_list>
#include <mutex>
#include <optional>

namespace tarvoss::audio {
namespace {

// A library opened once for the rest of the run (never closed: SDL's and the
// codecs' threads may still run in it at exit), or why it could not be.
struct Loaded {
  void* handle = nullptr;
  std::string error;
};

Loaded open_library(std::initializer_list<const char*> names) {
  Loaded loaded;
  for (const char* name : names) {
    dlerror();
    loaded.handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    // An error from an earlier name may still be set here, so success is judged by the handle, not
    // by an empty error.
    if (loaded.handle) return loaded;
    const char* why = dlerror();
    // Keeps the first name's reason, as the later names are only fallbacks.
    if (loaded.error.empty()) loaded.error = why ? why : std::string("cannot load ") + name;
  }
  return loaded;
}

// The pointer type comes from the table's member, so nothing checks that `name` matches it; a
// wrong pairing compiles and fails when called.
template <class Function>
bool find(const Loaded& library, const char* name, Function& out, std::string& error) {
  dlerror();
  out = reinterpret_cast<Function>(dlsym(library.handle, name));
  if (out) return true;
  if (error.empty()) error = std::string("missing ") + name;
  return false;
}

template <class Api>
struct Holder {
  std::once_flag once;
  std::optional<Api> api;
  std::string error;

  template <class Fill>
  const Api* get(std::string* error_out, std::initializer_list<const char*> names, Fill fill) {
    std::call_once(once, [&] {
      Loaded library = open_library(names);
      if (!library.handle) {
        error = library.error;
        return;
      }
      // Filled aside and copied only when complete, so one missing function leaves no table at
      // all.
      Api filled{};
      if (fill(library, filled, error)) api = filled;
    });
    if (!api && error_out) *error_out = error;
    // Points into the accessor's static Holder, so callers may keep it and must not free it.
    return api ? &*api : nullptr;
  }
};

}  // namespace

const SdlAudioApi* sdl_audio_api(std::string* error) {
  static Holder<SdlAudioApi> holder;
  return holder.get(error, {"libSDL2-2.0.so.0", "libSDL2.so"}, [](const Loaded& l, SdlAudioApi& a, std::string& e) {
    return find(l, "SDL_AudioInit", a.AudioInit, e) && find(l, "SDL_AudioQuit", a.AudioQuit, e) &&
           find(l, "SDL_OpenAudioDevice", a.OpenAudioDevice, e) &&
           find(l, "SDL_PauseAudioDevice", a.PauseAudioDevice, e) &&
           find(l, "SDL_CloseAudioDevice", a.CloseAudioDevice, e) && find(l, "SDL_GetError", a.GetError, e) &&
           find(l, "SDL_TLSCleanup", a.TLSCleanup, e) &&
           find(l, "SDL_GetAudioDeviceStatus", a.GetAudioDeviceStatus, e) &&
           find(l, "SDL_GetNumAudioDrivers", a.GetNumAudioDrivers, e) &&
           find(l, "SDL_GetAudioDriver", a.GetAudioDriver, e) &&
           find(l, "SDL_GetCurrentAudioDriver", a.GetCurrentAudioDriver, e);
  });
}

const SndfileApi* sndfile_api(std::string* error) {
  static Holder<SndfileApi> holder;
  return holder.get(error, {"libsndfile.so.1", "libsndfile.so"}, [](const Loaded& l, SndfileApi& a, std::string& e) {
    return find(l, "sf_open_virtual", a.open_virtual, e) && find(l, "sf_close", a.close, e) &&
           find(l, "sf_readf_float", a.readf_float, e) && find(l, "sf_seek", a.seek, e) &&
           find(l, "sf_strerror", a.strerror, e);
  });
}

}  // namespace tarvoss::audio
