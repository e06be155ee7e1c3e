#pragma once
// SDL2, opened when the first SDL platform is made (a window run, `--doctor`), not linked:
// a headless start never loads it nor the display, sound and D-Bus libraries it brings
// (library_table.h). Include it after SDL's headers, in code inside kv::platform.
#include <SDL2/SDL.h>
#include <SDL2/SDL_shape.h>

#include <string>

#include "platform/library_table.h"

// Every SDL function the platform calls.
#define KV_SDL_FUNCTIONS(X) \
    X(SDL_CloseAudioDevice) \
    X(SDL_CreateColorCursor) \
    X(SDL_CreateRGBSurfaceWithFormat) \
    X(SDL_CreateRGBSurfaceWithFormatFrom) \
    X(SDL_CreateRenderer) \
    X(SDL_CreateShapedWindow) \
    X(SDL_CreateSystemCursor) \
    X(SDL_CreateTexture) \
    X(SDL_CreateWindow) \
    X(SDL_Delay) \
    X(SDL_DestroyRenderer) \
    X(SDL_DestroyTexture) \
    X(SDL_DestroyWindow) \
    X(SDL_FlashWindow) \
    X(SDL_FreeCursor) \
    X(SDL_FreeSurface) \
    X(SDL_GetAudioDriver) \
    X(SDL_GetClipboardText) \
    X(SDL_GetClosestDisplayMode) \
    X(SDL_GetCurrentAudioDriver) \
    X(SDL_GetCurrentVideoDriver) \
    X(SDL_GetDefaultAudioInfo) \
    X(SDL_GetDesktopDisplayMode) \
    X(SDL_GetDisplayBounds) \
    X(SDL_GetDisplayDPI) \
    X(SDL_GetDisplayMode) \
    X(SDL_GetDisplayName) \
    X(SDL_GetError) \
    X(SDL_GetGlobalMouseState) \
    X(SDL_GetNumAudioDrivers) \
    X(SDL_GetNumDisplayModes) \
    X(SDL_GetNumVideoDisplays) \
    X(SDL_GetNumVideoDrivers) \
    X(SDL_GetRendererOutputSize) \
    X(SDL_GetVersion) \
    X(SDL_GetVideoDriver) \
    X(SDL_GetWindowBordersSize) \
    X(SDL_GetWindowDisplayIndex) \
    X(SDL_GetWindowFlags) \
    X(SDL_GetWindowID) \
    X(SDL_GetWindowPosition) \
    X(SDL_GetWindowSize) \
    X(SDL_GetWindowTitle) \
    X(SDL_HasClipboardText) \
    X(SDL_HideWindow) \
    X(SDL_InitSubSystem) \
    X(SDL_IsShapedWindow) \
    X(SDL_JoystickClose) \
    X(SDL_JoystickGetAttached) \
    X(SDL_JoystickGetAxis) \
    X(SDL_JoystickGetButton) \
    X(SDL_JoystickNumButtons) \
    X(SDL_JoystickOpen) \
    X(SDL_JoystickUpdate) \
    X(SDL_MaximizeWindow) \
    X(SDL_MinimizeWindow) \
    X(SDL_NumJoysticks) \
    X(SDL_OpenAudioDevice) \
    X(SDL_PauseAudioDevice) \
    X(SDL_PollEvent) \
    X(SDL_QuitSubSystem) \
    X(SDL_RaiseWindow) \
    X(SDL_RenderClear) \
    X(SDL_RenderCopy) \
    X(SDL_RenderPresent) \
    X(SDL_RenderReadPixels) \
    X(SDL_RestoreWindow) \
    X(SDL_SetClipboardText) \
    X(SDL_SetCursor) \
    X(SDL_SetHint) \
    X(SDL_SetRenderDrawColor) \
    X(SDL_SetTextInputRect) \
    X(SDL_SetWindowDisplayMode) \
    X(SDL_SetWindowFullscreen) \
    X(SDL_SetWindowHitTest) \
    X(SDL_SetWindowPosition) \
    X(SDL_SetWindowResizable) \
    X(SDL_SetWindowShape) \
    X(SDL_SetWindowSize) \
    X(SDL_SetWindowTitle) \
    X(SDL_ShowCursor) \
    X(SDL_ShowMessageBox) \
    X(SDL_ShowSimpleMessageBox) \
    X(SDL_ShowWindow) \
    X(SDL_SoftStretchLinear) \
    X(SDL_StartTextInput) \
    X(SDL_StopTextInput) \
    X(SDL_UpdateTexture) \
    X(SDL_WarpMouseInWindow) \
    X(SDL_free)

namespace kv::platform {

KV_LIBRARY_DECLARE(KV_SDL_FUNCTIONS)

// Opens SDL2 ("libSDL2-2.0.so.0") and fills the pointers above, once; false with the reason
// when it or one of its functions is missing. Nothing above may be called before it
// returned true.
bool open_sdl(std::string& problem);

}  // namespace kv::platform
