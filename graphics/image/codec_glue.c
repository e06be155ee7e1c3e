/* The parts of the JPEG and PNG work that run under the libraries' error handling.
 * libjpeg and libpng report errors by longjmp; each function here holds its own setjmp
 * and returns a result, so no jump ever crosses a C++ frame. */
#include "graphics/image/codec_glue.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <png.h>

/* ---- JPEG decoding ------------------------------------------------------------------ */

struct kv_jpeg_error {
    /* mgr comes first, so the cinfo->err pointer to mgr can be cast back to the whole struct in
       kv_jpeg_error_exit. */
    struct jpeg_error_mgr mgr;
    jmp_buf jump;
};

/* The decompressor and its error manager share one calloc block, so the manager lives exactly as
   long as the decoder. */
struct kv_jpeg_dec {
    struct jpeg_decompress_struct cinfo;
    struct kv_jpeg_error err;
};

static void kv_jpeg_error_exit(j_common_ptr cinfo) {
    struct kv_jpeg_error* e = (struct kv_jpeg_error*)cinfo->err;
    /* This replaces the library's error exit. Control goes back to the last setjmp armed on this
       buffer, returning 1 there. */
    longjmp(e->jump, 1);
}

/* Library messages are dropped, not printed. */
static void kv_jpeg_quiet(j_common_ptr cinfo, int level) {
    (void)cinfo;
    (void)level;
}

kv_jpeg_dec* kv_jpeg_open(const unsigned char* data, size_t size, int* width, int* height, int* components) {
    /* The pointer is volatile so that its value is still valid when a longjmp returns to the
       setjmp below. */
    kv_jpeg_dec* volatile d = (kv_jpeg_dec*)calloc(1, sizeof(kv_jpeg_dec));
    if (d == NULL) return NULL;
    d->cinfo.err = jpeg_std_error(&d->err.mgr);
    d->err.mgr.error_exit = kv_jpeg_error_exit;
    d->err.mgr.emit_message = kv_jpeg_quiet;
    /* Any library error before the return jumps here. The decoder is destroyed and freed, and the
       caller sees NULL. */
    if (setjmp(d->err.jump)) {
        jpeg_destroy_decompress(&d->cinfo);
        free(d);
        return NULL;
    }
    jpeg_create_decompress(&d->cinfo);
    /* The source reads the caller's bytes in place, so they must outlive every later call on d. */
    jpeg_mem_src(&d->cinfo, data, (unsigned long)size);
    /* TRUE makes a tables-only stream with no image an error. */
    jpeg_read_header(&d->cinfo, TRUE);
    *width = (int)d->cinfo.image_width;
    *height = (int)d->cinfo.image_height;
    *components = d->cinfo.num_components;
    return d;
}

int kv_jpeg_read_bgra(kv_jpeg_dec* d, unsigned char* pixels, size_t stride) {
    JSAMPROW rows[16];
    /* This setjmp is needed because kv_jpeg_open's frame has returned. An error now returns -1 and
       leaves d for kv_jpeg_close to free. */
    if (setjmp(d->err.jump)) return -1;
    /* The output order is B, G, R, A with alpha 255, matching the picture layout. */
    d->cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&d->cinfo);
    if ((int)d->cinfo.output_components != 4) return -1;
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        /* At most 16 rows go per call. Each row pointer is that scanline's place in the caller's
           buffer, which must hold output_height rows of stride bytes. */
        JDIMENSION n = d->cinfo.output_height - d->cinfo.output_scanline;
        JDIMENSION i;
        if (n > 16) n = 16;
        for (i = 0; i < n; ++i) rows[i] = pixels + (size_t)(d->cinfo.output_scanline + i) * stride;
        /* A zero count means no progress. With all input already in memory, this is treated as
           failure. */
        if (jpeg_read_scanlines(&d->cinfo, rows, n) == 0) return -1;
    }
    jpeg_finish_decompress(&d->cinfo);
    return 0;
}

void kv_jpeg_close(kv_jpeg_dec* d) {
    if (d == NULL) return;
    jpeg_destroy_decompress(&d->cinfo);
    free(d);
}

/* ---- JPEG encoding ------------------------------------------------------------------ */

/* A destination that grows one malloc block; the block is ours to free on every path. */
struct kv_jpeg_dest {
    struct jpeg_destination_mgr mgr;
    unsigned char* data;
    size_t capacity;
    int failed;
};

/* Writing starts at the block's start, with its whole capacity free. */
static void kv_dest_init(j_compress_ptr cinfo) {
    struct kv_jpeg_dest* d = (struct kv_jpeg_dest*)cinfo->dest;
    d->mgr.next_output_byte = d->data;
    d->mgr.free_in_buffer = d->capacity;
}

static boolean kv_dest_empty(j_compress_ptr cinfo) {
    struct kv_jpeg_dest* d = (struct kv_jpeg_dest*)cinfo->dest;
    /* Called when the block is full. Doubling from 65536 to 131072, for example, leaves the upper
       half free, starting at the old end. */
    size_t grown = d->capacity * 2;
    unsigned char* p = (unsigned char*)realloc(d->data, grown);
    /* On failure, d->data still holds the old block. The error exit jumps to the encoder's setjmp,
       which frees that block. */
    if (p == NULL) {
        d->failed = 1;
        cinfo->err->msg_code = 0;
        cinfo->err->error_exit((j_common_ptr)cinfo);
    }
    d->mgr.next_output_byte = p + d->capacity;
    d->mgr.free_in_buffer = grown - d->capacity;
    d->data = p;
    d->capacity = grown;
    return TRUE;
}

static void kv_dest_term(j_compress_ptr cinfo) { (void)cinfo; }

int kv_jpeg_encode_bgra(const unsigned char* pixels, int width, int height, size_t stride, int quality,
                        unsigned char** out, unsigned long* out_size) {
    struct jpeg_compress_struct cinfo;
    struct kv_jpeg_error err;
    struct kv_jpeg_dest dest;
    memset(&cinfo, 0, sizeof cinfo);
    memset(&dest, 0, sizeof dest);
    *out = NULL;
    *out_size = 0;
    /* The first block is 65536 bytes, grown by doubling in kv_dest_empty. */
    dest.capacity = 65536;
    dest.data = (unsigned char*)malloc(dest.capacity);
    if (dest.data == NULL) return -1;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = kv_jpeg_error_exit;
    err.mgr.emit_message = kv_jpeg_quiet;
    /* Any library error frees the block and returns -1. *out stays NULL and *out_size stays 0. */
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(dest.data);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    dest.mgr.init_destination = kv_dest_init;
    dest.mgr.empty_output_buffer = kv_dest_empty;
    dest.mgr.term_destination = kv_dest_term;
    cinfo.dest = &dest.mgr;
    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 4;
    /* With BGRX, the fourth byte of each pixel is ignored, so alpha never reaches the JPEG. */
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = (JSAMPROW)(pixels + (size_t)cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    *out_size = (unsigned long)(dest.capacity - dest.mgr.free_in_buffer);
    *out = dest.data;
    /* Destroying the compressor leaves the block alone. The caller owns it and frees it with
       kv_free. */
    jpeg_destroy_compress(&cinfo);
    return 0;
}

/* The buffer is freed by the same allocator that made it with malloc and realloc. */
void kv_free(void* p) { free(p); }

/* ---- PNG encoding ------------------------------------------------------------------- */

struct kv_png_sink_state {
    kv_png_write_fn write;
    void* context;
};

static void kv_png_write(png_structp png, png_bytep data, size_t length) {
    struct kv_png_sink_state* s = (struct kv_png_sink_state*)png_get_io_ptr(png);
    /* A non-zero result from the caller's writer becomes a libpng error and unwinds to the setjmp
       in kv_png_encode_bgra. */
    if (s->write(s->context, data, length) != 0) png_error(png, "write failed");
}

static void kv_png_flush(png_structp png) { (void)png; }

static void kv_png_error(png_structp png, png_const_charp message) {
    (void)message;
    /* Leaves through libpng's jump buffer; the message is discarded. */
    png_longjmp(png, 1);
}

static void kv_png_warning(png_structp png, png_const_charp message) {
    (void)png;
    (void)message;
}

int kv_png_encode_bgra(const unsigned char* pixels, int width, int height, size_t stride, int alpha, int level,
                       kv_png_write_fn write, void* context) {
    struct kv_png_sink_state sink;
    png_structp png;
    png_infop info = NULL;
    int y;
    sink.write = write;
    sink.context = context;
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, kv_png_error, kv_png_warning);
    if (png == NULL) return -1;
    info = png_create_info_struct(png);
    /* With info NULL, setjmp is skipped by short-circuit. Later libpng errors return here
       non-zero, and both structs are destroyed. */
    if (info == NULL || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_set_write_fn(png, &sink, kv_png_write, kv_png_flush);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    /* Set after the header, this makes libpng read each input pixel as B, G, R instead of R, G, B. */
    png_set_bgr(png);
    /* Without alpha, the filler setting makes libpng drop the fourth input byte of each pixel. */
    if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (y = 0; y < height; ++y) png_write_row(png, (png_const_bytep)(pixels + (size_t)y * stride));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}
