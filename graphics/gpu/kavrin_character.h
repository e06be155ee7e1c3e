/* The interface of an animated-character plug-in for the Kavrin engine (docs/plugins.md).
 *
 * A plug-in is a shared library named "libkvcharacter.so", looked for in the title's
 * folder first and then beside the engine. It exports one C function,
 * kavrin_character_entry, which answers the address of the entry with a given number
 * (or NULL when it has none). The engine asks for every number it calls at start-up;
 * a plug-in without one of the required entries (KV_CHARACTER_REQUIRED below) leaves
 * the bridge inactive.
 *
 * Handles (managers, players) are 32-bit values the plug-in chooses; 0 is "none".
 * All calls come from the engine's frame thread, with the engine's OpenGL (ES 3) context
 * current. Texts are NUL-terminated; motion names are UTF-8, parameter names are passed
 * as the script holds them (Shift-JIS).
 *
 * File data: kv_character_load receives the bytes of a character file that the engine
 * frees as soon as the call returns. A plug-in must copy whatever it keeps.
 */
#ifndef KAVRIN_CHARACTER_H
#define KAVRIN_CHARACTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the engine hands over when its GPU device is ready (entry 2). It stays valid while
 * the manager lives; the engine writes the transform before every draw (entry 256). */
typedef struct KvCharacterDevice {
    uint32_t version;      /* KV_CHARACTER_VERSION */
    uint32_t width;        /* the render target's size in pixels */
    uint32_t height;
    /* Column-major 4 x 4 matrix from the player's units to clip space
     * (world x view x projection), for the draw that follows. */
    float transform[16];
} KvCharacterDevice;

#define KV_CHARACTER_VERSION 1u

/* Entry numbers and their signatures. */
enum {
    KV_CHARACTER_CREATE_MANAGER = 2,    /* uint32_t (const KvCharacterDevice*) -> manager, 0 failure */
    KV_CHARACTER_RELEASE_MANAGER = 102, /* void (uint32_t manager) */
    KV_CHARACTER_MANAGER_START = 110,   /* void (uint32_t manager, uint32_t zero) */
    KV_CHARACTER_LOAD = 119,            /* void (uint32_t manager, const void* data, uint32_t size, uint32_t* player) */
    KV_CHARACTER_RELEASE = 202,         /* void (uint32_t player) */
    KV_CHARACTER_SHOW = 205,            /* void (uint32_t player) */
    KV_CHARACTER_COEF1 = 214,           /* void (uint32_t player, float) */
    KV_CHARACTER_COEF3 = 216,           /* void (uint32_t player, float) */
    KV_CHARACTER_COEF2 = 218,           /* void (uint32_t player, float) */
    KV_CHARACTER_POSITION = 220,        /* void (uint32_t player, float x, float y, float zero, uint32_t zero) */
    KV_CHARACTER_SCALE = 222,           /* void (uint32_t player, float scale, uint32_t zero, uint32_t zero) */
    KV_CHARACTER_ANGLE = 224,           /* void (uint32_t player, float radians, uint32_t zero, uint32_t zero) */
    KV_CHARACTER_PARAMETER = 233,       /* void (uint32_t player, const char* name, float value, float time, uint32_t zero) */
    KV_CHARACTER_SWITCH_ON = 235,       /* void (uint32_t player, float, float, float, float, float) */
    KV_CHARACTER_SWITCH_OFF = 236,      /* void (uint32_t player) */
    KV_CHARACTER_MOTION_START = 245,    /* void (uint32_t player, const char* utf8, uint32_t one) */
    KV_CHARACTER_ANIMATING = 246,       /* uint32_t (uint32_t player, const char* empty) -> low byte 1: changing */
    KV_CHARACTER_MOTION_STOP = 247,     /* void (uint32_t player, const char* utf8) */
    KV_CHARACTER_TRIGGER = 253,         /* void (uint32_t player) */
    KV_CHARACTER_PROGRESS = 254,        /* void (uint32_t player, float frames of 1/60 s) */
    KV_CHARACTER_MOVING = 255,          /* uint32_t (uint32_t player) -> low byte 1: changing */
    KV_CHARACTER_DRAW = 256             /* void (uint32_t player): draws into the current framebuffer */
};

typedef uint32_t (*KvCharacterCreateManager)(const KvCharacterDevice* device);
typedef void (*KvCharacterManagerCall)(uint32_t manager);
typedef void (*KvCharacterManagerStart)(uint32_t manager, uint32_t zero);
typedef void (*KvCharacterLoad)(uint32_t manager, const void* data, uint32_t size, uint32_t* player);
typedef void (*KvCharacterPlayerCall)(uint32_t player);
typedef void (*KvCharacterPlayerFloat)(uint32_t player, float value);
typedef void (*KvCharacterPosition)(uint32_t player, float x, float y, float zero, uint32_t zero2);
typedef void (*KvCharacterFloatTwoWords)(uint32_t player, float value, uint32_t zero, uint32_t zero2);
typedef void (*KvCharacterParameter)(uint32_t player, const char* name, float value, float time, uint32_t zero);
typedef void (*KvCharacterSwitchOn)(uint32_t player, float a, float b, float c, float d, float e);
typedef void (*KvCharacterMotionStart)(uint32_t player, const char* name, uint32_t one);
typedef uint32_t (*KvCharacterAnimating)(uint32_t player, const char* empty);
typedef void (*KvCharacterMotionStop)(uint32_t player, const char* name);
typedef uint32_t (*KvCharacterMoving)(uint32_t player);

/* The one exported function. */
typedef const void* (*KvCharacterEntryTable)(int number);
const void* kavrin_character_entry(int number);

#ifdef __cplusplus
}
#endif

#endif
