/* A toy animated-character plug-in for the engine's tests, and an example for plug-in
 * writers (docs/plugins.md).
 *
 * Its "character file" is its own toy format: the 8 bytes "KVTOYCHR", then red, green,
 * blue and a size in pixels (one byte each). The character is a square of that colour and
 * size, scaled by the scale entry, turned by the angle entry and, while the motion "spin"
 * runs, turning a further degree per frame of time fed; while it spins the player reports
 * that its picture changes. Every call is written as a line to "character-log.txt" in
 * the working folder (the title's folder), so that tests can read what the engine sent.
 */
#include <GLES3/gl3.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "graphics/gpu/kavrin_character.h"

/* Handles are the slot index plus 100, so 256 slots give handles 100 to 355, and a handle of 0
   from load means that no player was made. */
#define MAX_PLAYERS 256

/* One loaded character: used marks the slot as taken, rgb and size come from bytes 8 to 11 of the
   file, scale, angle and x, y are set by the engine, and spin gathers radians only while spinning
   is set. */
typedef struct Player {
    int used;
    unsigned char rgb[3];
    float size, scale, angle, spin, x, y;
    int spinning;
} Player;

/* All state lives in these statics and is shared by every call: device is kept from create_manager
   for draw's transform, and the GL objects are made on the first draw and deleted in
   release_manager. */
static Player players[MAX_PLAYERS];
static const KvCharacterDevice* device;
static GLuint program, buffer, array;
static GLint transform_at, colour_at;

static void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
#include <stdarg.h>
/* The file is opened, appended to and closed on every call, so each line is on disk as soon as the
   call returns; if the file cannot be opened, the line is dropped without notice. */
static void note(const char* format, ...) {
    FILE* f = fopen("character-log.txt", "a");
    if (f == NULL) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(f, format, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

/* Turns a handle into its slot, or NULL when it is out of range or freed, so every entry below
   ignores unknown handles; for example, 103 gives players[3] if used, while 99 and 356 give NULL. */
static Player* player_of(uint32_t handle) {
    if (handle < 100 || handle >= 100 + MAX_PLAYERS || !players[handle - 100].used) return NULL;
    return &players[handle - 100];
}

/* Only one device pointer is kept, so a second call replaces it; the manager handle is always 7. */
static uint32_t create_manager(const KvCharacterDevice* d) {
    note("create %u %ux%u", d->version, d->width, d->height);
    device = d;
    return 7;
}
/* Zeroing the GL names after deleting them makes the next draw build the program and buffers
   again, for instance in a context made anew; with device NULL, draw skips until create_manager
   runs. */
static void release_manager(uint32_t m) {
    note("release_manager %u", m);
    if (program != 0) glDeleteProgram(program);
    if (buffer != 0) glDeleteBuffers(1, &buffer);
    if (array != 0) glDeleteVertexArrays(1, &array);
    program = buffer = array = 0;
    device = NULL;
}
static void manager_start(uint32_t m, uint32_t zero) { note("start %u %u", m, zero); }

static void load(uint32_t m, const void* data, uint32_t size, uint32_t* out) {
    /* The engine frees `data` when this returns: everything kept is copied out now. */
    const unsigned char* bytes = (const unsigned char*)data;
    *out = 0;
    note("load %u %u", m, size);
    /* Twelve bytes are needed: eight of magic, then red, green, blue and size; shorter or
       mismatched data leaves *out at 0. */
    if (size < 12 || memcmp(bytes, "KVTOYCHR", 8) != 0) return;
    /* Takes the first free slot; when all 256 are used, *out stays 0. */
    for (int i = 0; i < MAX_PLAYERS; ++i) {
        if (players[i].used) continue;
        /* Clearing the slot drops spin, angle, position and spinning left over from a released
           player. */
        memset(&players[i], 0, sizeof players[i]);
        players[i].used = 1;
        memcpy(players[i].rgb, bytes + 8, 3);
        players[i].size = bytes[11];
        players[i].scale = 1;
        *out = (uint32_t)(100 + i);
        return;
    }
}

/* Only the slot is freed; the program and buffers are shared by all players and stay. */
static void release(uint32_t p) {
    note("release %u", p);
    Player* pl = player_of(p);
    if (pl != NULL) pl->used = 0;
}
static void show(uint32_t p) { note("show %u", p); }
/* The coefficient, show, switch and parameter entries only log what they receive. */
static void coef1(uint32_t p, float v) { note("coef1 %u %.4f", p, (double)v); }
static void coef2(uint32_t p, float v) { note("coef2 %u %.4f", p, (double)v); }
static void coef3(uint32_t p, float v) { note("coef3 %u %.4f", p, (double)v); }
/* z and the last argument are ignored: the square is drawn flat. */
static void position(uint32_t p, float x, float y, float z, uint32_t zero) {
    Player* pl = player_of(p);
    if (pl != NULL) pl->x = x, pl->y = y;
    (void)z;
    (void)zero;
}
static void scale(uint32_t p, float s, uint32_t a, uint32_t b) {
    Player* pl = player_of(p);
    if (pl != NULL) pl->scale = s;
    (void)a;
    (void)b;
}
/* The angle is kept as given; draw adds the spin gathered by progress. */
static void angle(uint32_t p, float radians, uint32_t a, uint32_t b) {
    Player* pl = player_of(p);
    if (pl != NULL) pl->angle = radians;
    (void)a;
    (void)b;
}
static void parameter(uint32_t p, const char* name, float value, float time, uint32_t zero) {
    note("parameter %u %s %.4f %.4f %u", p, name, (double)value, (double)time, zero);
}
static void switch_on(uint32_t p, float a, float b, float c, float d, float e) {
    note("switch_on %u %.1f %.1f %.1f %.1f %.1f", p, (double)a, (double)b, (double)c, (double)d, (double)e);
}
static void switch_off(uint32_t p) { note("switch_off %u", p); }
/* Only a motion named exactly "spin" changes state; every other name is only logged. */
static void motion_start(uint32_t p, const char* name, uint32_t one) {
    note("motion_start %u %s %u", p, name, one);
    Player* pl = player_of(p);
    if (pl != NULL && strcmp(name, "spin") == 0) pl->spinning = 1;
}
static void motion_stop(uint32_t p, const char* name) {
    note("motion_stop %u %s", p, name);
    Player* pl = player_of(p);
    if (pl != NULL && strcmp(name, "spin") == 0) pl->spinning = 0;
}
/* Reports 1 while spinning and 0 otherwise, including for unknown handles. */
static uint32_t animating(uint32_t p, const char* empty) {
    (void)empty;
    Player* pl = player_of(p);
    return pl != NULL && pl->spinning ? 1u : 0u;
}
static void trigger(uint32_t p) { note("trigger %u", p); }
/* Adds one degree, in radians, per frame fed: 30 frames add about 0.5236. */
static void progress(uint32_t p, float frames) {
    note("progress %u %.2f", p, (double)frames);
    Player* pl = player_of(p);
    if (pl != NULL && pl->spinning) pl->spin += frames * 3.14159265f / 180.0f;
}
/* Bit 0x100 is set in both answers; the low byte is 1 while spinning and 0 otherwise. */
static uint32_t moving(uint32_t p) {
    Player* pl = player_of(p);
    return pl != NULL && pl->spinning ? 0x101u : 0x100u; /* only the low byte counts */
}

static const char* vertex_source =
    "#version 300 es\n"
    "layout(location = 0) in vec2 aPosition;\n"
    "uniform mat4 uTransform;\n"
    "void main() { gl_Position = uTransform * vec4(aPosition, 0.0, 1.0); }\n";
static const char* fragment_source =
    "#version 300 es\n"
    "precision mediump float;\n"
    "uniform vec4 uColour;\n"
    "out vec4 fragment;\n"
    "void main() { fragment = uColour; }\n";

/* Returns the shader object; the caller deletes it once the program is linked. */
static GLuint shader(GLenum kind, const char* source) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, NULL);
    glCompileShader(s);
    return s;
}

/* The call is logged even for an unknown handle, before the checks that end it. */
static void draw(uint32_t p) {
    Player* pl = player_of(p);
    note("draw %u", p);
    if (pl == NULL || device == NULL) return;
    if (program == 0) {
        GLuint vs = shader(GL_VERTEX_SHADER, vertex_source), fs = shader(GL_FRAGMENT_SHADER, fragment_source);
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        /* The linked program keeps the shaders, so they can be deleted here. */
        glDeleteShader(vs);
        glDeleteShader(fs);
        transform_at = glGetUniformLocation(program, "uTransform");
        colour_at = glGetUniformLocation(program, "uColour");
        glGenVertexArrays(1, &array);
        glGenBuffers(1, &buffer);
    }
    /* A square centred on the player's position, in the player's units. */
    const float half = pl->size * pl->scale / 2, turn = pl->angle + pl->spin;
    /* The square turns by the sum of the set angle and the gathered spin. */
    const float c = cosf(turn), s = sinf(turn);
    /* Corner order suits a triangle strip: the four points make two triangles covering the square;
       with size 12 and scale 1, half is 6, so the corners are 6 units either side of the position. */
    const float corners[4][2] = {{-half, -half}, {half, -half}, {-half, half}, {half, half}};
    float vertices[8];
    for (int i = 0; i < 4; ++i) {
        /* Each corner is turned about the player's position and then moved to it. */
        vertices[i * 2] = pl->x + corners[i][0] * c - corners[i][1] * s;
        vertices[i * 2 + 1] = pl->y + corners[i][0] * s + corners[i][1] * c;
    }
    /* The engine's program and vertex array are read here and put back after the draw, so its own
       state is unchanged; the buffer binding is not put back. */
    GLint old_program = 0, old_array = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &old_program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &old_array);
    glUseProgram(program);
    glBindVertexArray(array);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    /* The vertices are uploaded again on each draw, because position, scale and turn may change
       between frames. */
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STREAM_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, 0);
    glEnableVertexAttribArray(0);
    /* The device's matrix maps the player's units to clip space; it is passed untransposed. */
    glUniformMatrix4fv(transform_at, 1, GL_FALSE, device->transform);
    glUniform4f(colour_at, pl->rgb[0] / 255.0f, pl->rgb[1] / 255.0f, pl->rgb[2] / 255.0f, 1.0f);
    /* The square is drawn opaque, and blending is switched on afterwards whatever it was before. */
    glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glEnable(GL_BLEND);
    glBindVertexArray((GLuint)old_array);
    glUseProgram((GLuint)old_program);
}

/* The engine asks for each entry by number and gets the function's address. */
const void* kavrin_character_entry(int number) {
    switch (number) {
        case KV_CHARACTER_CREATE_MANAGER: return (const void*)create_manager;
        case KV_CHARACTER_RELEASE_MANAGER: return (const void*)release_manager;
        case KV_CHARACTER_MANAGER_START: return (const void*)manager_start;
        case KV_CHARACTER_LOAD: return (const void*)load;
        case KV_CHARACTER_RELEASE: return (const void*)release;
        case KV_CHARACTER_SHOW: return (const void*)show;
        case KV_CHARACTER_COEF1: return (const void*)coef1;
        case KV_CHARACTER_COEF2: return (const void*)coef2;
        case KV_CHARACTER_COEF3: return (const void*)coef3;
        case KV_CHARACTER_POSITION: return (const void*)position;
        case KV_CHARACTER_SCALE: return (const void*)scale;
        case KV_CHARACTER_ANGLE: return (const void*)angle;
        case KV_CHARACTER_PARAMETER: return (const void*)parameter;
        case KV_CHARACTER_SWITCH_ON: return (const void*)switch_on;
        case KV_CHARACTER_SWITCH_OFF: return (const void*)switch_off;
        case KV_CHARACTER_MOTION_START: return (const void*)motion_start;
        case KV_CHARACTER_ANIMATING: return (const void*)animating;
        case KV_CHARACTER_MOTION_STOP: return (const void*)motion_stop;
        case KV_CHARACTER_TRIGGER: return (const void*)trigger;
        case KV_CHARACTER_PROGRESS: return (const void*)progress;
        case KV_CHARACTER_MOVING: return (const void*)moving;
#ifndef KV_TOY_MISSING_ENTRY
        /* The tests also build a variant without its draw entry, which the engine refuses. */
        case KV_CHARACTER_DRAW: return (const void*)draw;
#endif
        /* Unknown numbers get NULL. */
        default: return NULL;
    }
}
