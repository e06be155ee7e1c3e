#pragma once
/* C functions around libjpeg and libpng; see codec_glue.c. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kv_jpeg_dec kv_jpeg_dec;
/* Reads the header; NULL when the data is not a usable JPEG. */
kv_jpeg_dec* kv_jpeg_open(const unsigned char* data, size_t size, int* width, int* height, int* components);
/* Decodes into BGRA rows (alpha 255); grey images give the grey value in B, G and R. 0 = success. */
int kv_jpeg_read_bgra(kv_jpeg_dec* d, unsigned char* pixels, size_t stride);
void kv_jpeg_close(kv_jpeg_dec* d);

/* Encodes BGRA rows (alpha ignored) as a baseline JPEG; *out is released with kv_free. 0 = success. */
int kv_jpeg_encode_bgra(const unsigned char* pixels, int width, int height, size_t stride, int quality,
                        unsigned char** out, unsigned long* out_size);
void kv_free(void* p);

/* Writes a PNG of BGRA rows: RGBA when alpha is non-zero, else RGB; level 0..9. 0 = success. */
typedef int (*kv_png_write_fn)(void* context, const unsigned char* data, size_t length);
int kv_png_encode_bgra(const unsigned char* pixels, int width, int height, size_t stride, int alpha, int level,
                       kv_png_write_fn write, void* context);

#ifdef __cplusplus
}
#endif
