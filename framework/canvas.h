/* The drawing context our host passes with a paint call on Linux: a canvas record of C function
 * pointers that the host fills and draws for (with its own drawing library), so that module libraries
 * link no drawing library at all. A module reaches it only through vk::draw::PainterFor
 * (framework/draw.h); this header is the binary contract between the two and is plain C.
 *
 * The effects are those of the Windows device context a panel draws on there, call for call:
 * - Objects (fonts and pens) are made by the canvas and named by nonzero 32-bit handles. The canvas
 *   starts with a stock font and a stock pen selected (black, one pixel); `select_object` answers the
 *   handle of the object of the same kind it replaces, 0 when the handle names no object. An object
 *   that is still selected is not deleted (`delete_object` answers 0); objects a module never deletes
 *   go with the canvas.
 * - Colours are 0x00BBGGRR: red in the low byte.
 * - `fill_rect` fills [left, right) x [top, bottom); an empty or inverted rectangle fills nothing.
 * - A line goes from the current position (`move_to`) to the given point with the selected pen, the
 *   last pixel excluded, and the point becomes the current position. Pens are one pixel wide on pixel
 *   centres: a line along row y covers exactly the pixels of row y.
 * - Text: 8-bit characters in the Windows-1252 code page, `length` of them (0 to 4096), placed by the
 *   text alignment: 0 (the default) puts the top-left corner of the first character cell at (x, y);
 *   the flags 2 (right), 6 (centre), 8 (bottom) and 24 (baseline) are understood as on Windows. In
 *   background mode 2 (opaque, the default) the text's cell is first filled with white; in mode 1
 *   (transparent) only the glyphs are drawn. Glyphs are drawn without anti-aliasing, every pixel in the
 *   text colour exactly (default black).
 * - Fonts: the face name, the height (negative: the character (em) height in pixels; positive: the
 *   cell height, ascent plus descent; 0: a 12-pixel character height) and the pitch-and-family byte.
 *   How a face maps to an installed font is the host's (docs/host.md, "Painting").
 *
 * Passing the canvas: the paint call carries its drawing context in a 32-bit argument, so on 64-bit
 * builds the host places the canvas record below 2 GiB and passes its address; it stays valid for the
 * paint call only. A module checks `magic`, `version` and `size` before it calls anything.
 *
 * Every routine is called on the thread of the paint call, from within it. */
#ifndef VK_FRAMEWORK_CANVAS_H
#define VK_FRAMEWORK_CANVAS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VK_CANVAS_MAGIC 0x4e434b56u /* the bytes "VKCN" in memory order */
#define VK_CANVAS_VERSION 1u

#define VK_CANVAS_TRANSPARENT 1
#define VK_CANVAS_OPAQUE 2

typedef struct VkCanvasFont {
  const char* face; /* NUL-terminated; at most 31 characters are read */
  int32_t height;
  uint32_t pitch_and_family;
} VkCanvasFont;

typedef struct VkCanvas VkCanvas;

struct VkCanvas {
  uint32_t magic;   /* VK_CANVAS_MAGIC */
  uint32_t version; /* VK_CANVAS_VERSION; later versions only add fields at the end */
  uint32_t size;    /* sizeof(VkCanvas) of the host's version */
  int32_t width;    /* the surface, in pixels: drawing outside it is clipped */
  int32_t height;
  void* host; /* the host's own state */
  void (*fill_rect)(VkCanvas* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                    uint32_t colour);
  uint32_t (*create_font)(VkCanvas* canvas, const VkCanvasFont* font); /* 0: none made */
  uint32_t (*create_pen)(VkCanvas* canvas, uint32_t colour);           /* solid, one pixel; 0: none made */
  uint32_t (*select_object)(VkCanvas* canvas, uint32_t object);        /* the previous object */
  int32_t (*delete_object)(VkCanvas* canvas, uint32_t object);         /* nonzero: deleted */
  uint32_t (*set_text_colour)(VkCanvas* canvas, uint32_t colour);      /* the previous colour */
  int32_t (*set_background_mode)(VkCanvas* canvas, int32_t mode);      /* the previous mode; 0: refused */
  uint32_t (*set_text_align)(VkCanvas* canvas, uint32_t align);        /* the previous alignment */
  int32_t (*text_out)(VkCanvas* canvas, int32_t x, int32_t y, const char* text, int32_t length);
  void (*move_to)(VkCanvas* canvas, int32_t x, int32_t y);
  void (*line_to)(VkCanvas* canvas, int32_t x, int32_t y);
};

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Offsets on every build: 20 bytes of 32-bit fields, then pointer-sized ones. */
#ifdef __cplusplus
static_assert(offsetof(VkCanvas, width) == 12 && offsetof(VkCanvas, height) == 16, "VkCanvas size fields");
static_assert(offsetof(VkCanvas, host) == (sizeof(void*) == 4 ? 20 : 24), "VkCanvas.host");
static_assert(offsetof(VkCanvas, line_to) == offsetof(VkCanvas, host) + 11 * sizeof(void*),
              "VkCanvas.line_to");
static_assert(sizeof(void*) != 4 || sizeof(VkCanvas) == 68, "VkCanvas on 32-bit builds");
static_assert(sizeof(void*) != 8 || sizeof(VkCanvas) == 120, "VkCanvas on 64-bit builds");
static_assert(sizeof(VkCanvasFont) == 2 * sizeof(void*) || sizeof(VkCanvasFont) == 12, "VkCanvasFont");
#endif

#endif /* VK_FRAMEWORK_CANVAS_H */
