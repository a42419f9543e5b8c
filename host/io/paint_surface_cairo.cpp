// The Linux paint surface: our canvas (framework/canvas.h) drawn with cairo on an RGB image surface.
// Fonts are found through fontconfig (FontFamily below); glyphs, fills and lines are drawn without
// anti-aliasing, so every pixel holds the exact colour it was drawn in.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <strings.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/canvas.h"
#include "host/host_error.h"
#include "host/io/paint_surface.h"
#include "host/path_text.h"
#include "host/render_limits.h"

namespace vk::host {
namespace {

constexpr uint32_t kWhite = 0x00ffffff;
constexpr int32_t kMaxTextLength = 4096;
constexpr size_t kMaxObjects = 4096;  // fonts and pens alive at once; more are not made
constexpr double kDefaultEm = 12.0;   // a font of height 0
constexpr double kMaxEm = 2048.0;

// Faces panels ask for, and the metric-compatible free faces that stand in for them.
struct FaceStandIn {
  const char* face;
  const char* family;
};
constexpr FaceStandIn kStandIns[] = {
    {"Arial", "Liberation Sans"},
    {"Helvetica", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"},
    {"Times", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
    {"Courier", "Liberation Mono"},
};

// Whether fontconfig has a font of exactly this family (not merely its nearest match).
bool FontconfigHas(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  bool found = false;
  FcChar8* name = nullptr;
  for (int i = 0;
       match != nullptr && !found && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    found = strcasecmp(reinterpret_cast<const char*>(name), family.c_str()) == 0;
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return found;
}

// The family a face is drawn with: the stand-in of a known face; else the face itself when fontconfig
// has it; else by the pitch-and-family byte: fixed pitch (low bits 1) or the modern family (0x30) take
// Liberation Mono, the roman family (0x10) Liberation Serif, anything else Liberation Sans.
std::string FontFamily(const std::string& face, uint32_t pitch_and_family) {
  for (const FaceStandIn& s : kStandIns) {
    if (strcasecmp(face.c_str(), s.face) == 0) return s.family;
  }
  if (!face.empty() && FontconfigHas(face)) return face;
  if ((pitch_and_family & 0x03) == 1 || (pitch_and_family & 0xf0) == 0x30) return "Liberation Mono";
  if ((pitch_and_family & 0xf0) == 0x10) return "Liberation Serif";
  return "Liberation Sans";
}

// Windows-1252 to UTF-8 (the bytes 0x80 to 0x9f as that code page has them; its five unused ones as
// U+FFFD).
std::string Utf8FromWindows1252(const char* text, int32_t length) {
  static constexpr uint16_t kHigh[32] = {0x20ac, 0xfffd, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                         0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0xfffd, 0x017d, 0xfffd,
                                         0xfffd, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                         0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0xfffd, 0x017e, 0x0178};
  std::string out;
  for (int32_t i = 0; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    uint32_t c = byte >= 0x80 && byte < 0xa0 ? kHigh[byte - 0x80] : byte;
    if (c == 0) c = ' ';  // cairo ends its texts at a NUL; GDI draws the character
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xe0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return out;
}

void SetColour(cairo_t* cr, uint32_t colour) {
  cairo_set_source_rgb(cr, (colour & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0,
                       ((colour >> 16) & 0xff) / 255.0);
}

// A canvas record that a 32-bit argument can carry: in memory below 2 GiB.
VkCanvas* LowRecord() {
  void* at = MAP_FAILED;
#ifdef MAP_32BIT
  at =
      mmap(nullptr, sizeof(VkCanvas), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
#endif
  // Elsewhere (or when that fails): ask for places low in memory until one is free.
  for (uintptr_t hint = 0x10000000; at == MAP_FAILED && hint < 0x80000000u; hint += 0x01000000) {
    void* got = mmap(reinterpret_cast<void*>(hint), sizeof(VkCanvas), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) continue;
    if (reinterpret_cast<uintptr_t>(got) + sizeof(VkCanvas) <= 0x80000000u) {
      at = got;
    } else {
      munmap(got, sizeof(VkCanvas));
    }
  }
  if (at == MAP_FAILED || reinterpret_cast<uintptr_t>(at) + sizeof(VkCanvas) > 0x80000000u)
    throw HostError("cannot place the panel's canvas where a paint call can pass it (below 2 GiB)");
  return static_cast<VkCanvas*>(at);
}

class CairoSurface final : public PaintSurface {
 public:
  CairoSurface(int32_t width, int32_t height) : record_(LowRecord()) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cr_ = cairo_create(surface_);
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
      cairo_destroy(cr_);
      cairo_surface_destroy(surface_);
      munmap(record_, sizeof(VkCanvas));
      throw NoPaintSurface(width, height);
    }
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
    objects_.push_back(Object{Kind::kFont, 0, MakeFace("", 0), kDefaultEm});  // the stock font
    objects_.push_back(Object{Kind::kPen, 0, nullptr, 0});                    // the stock pen: black
    font_ = 1;
    pen_ = 2;

    *record_ = VkCanvas{
        VK_CANVAS_MAGIC,     VK_CANVAS_VERSION, sizeof(VkCanvas), width,       height,      this,
        &FillRectCall,       &CreateFontCall,   &CreatePenCall,   &SelectCall, &DeleteCall, &TextColourCall,
        &BackgroundModeCall, &TextAlignCall,    &TextOutCall,     &MoveToCall, &LineToCall};
  }
  ~CairoSurface() override {
    munmap(record_, sizeof(VkCanvas));
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }

  int32_t Context() const override { return static_cast<int32_t>(reinterpret_cast<intptr_t>(record_)); }

  void WritePng(const std::filesystem::path& file) override {
    cairo_surface_flush(surface_);
    if (cairo_surface_write_to_png(surface_, file.c_str()) != CAIRO_STATUS_SUCCESS)
      throw HostError(PathText(file) + ": cannot write the PNG file");
  }

  bool Blank() override {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const int width = cairo_image_surface_get_width(surface_);
    const int height = cairo_image_surface_get_height(surface_);
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < width; ++x) {
        if ((row[x] & 0xffffff) != 0) return false;  // RGB24: the top byte is unused
      }
    }
    return true;
  }

 private:
  enum class Kind { kFree, kFont, kPen };
  struct Object {
    Kind kind;
    uint32_t colour;          // pens
    cairo_font_face_t* face;  // fonts: kept by MakeFace
    double em;                // fonts: the character height in pixels
  };

  static CairoSurface& Of(VkCanvas* canvas) { return *static_cast<CairoSurface*>(canvas->host); }

  // Faces are made once per family and kept for the process: every font of that family shares it (cairo
  // 1.16 loses the fontconfig pattern of a toy face it destroys, so none is destroyed).
  static cairo_font_face_t* MakeFace(const std::string& face, uint32_t pitch_and_family) {
    static std::mutex mutex;
    static std::map<std::string, cairo_font_face_t*> faces;
    const std::string family = FontFamily(face, pitch_and_family);
    const std::lock_guard<std::mutex> lock(mutex);
    cairo_font_face_t*& made = faces[family];
    if (made == nullptr)
      made = cairo_toy_font_face_create(family.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    return made;
  }

  Object* Find(uint32_t handle) {
    if (handle == 0 || handle > objects_.size() || objects_[handle - 1].kind == Kind::kFree) return nullptr;
    return &objects_[handle - 1];
  }
  uint32_t Add(Object object) {
    for (size_t i = 2; i < objects_.size(); ++i) {
      if (objects_[i].kind == Kind::kFree) {
        objects_[i] = object;
        return static_cast<uint32_t>(i + 1);
      }
    }
    if (objects_.size() >= kMaxObjects) return 0;
    objects_.push_back(object);
    return static_cast<uint32_t>(objects_.size());
  }

  // Selects the font's face and size into the cairo context; answers its extents.
  cairo_font_extents_t UseFont() {
    const Object& font = objects_[font_ - 1];
    cairo_set_font_face(cr_, font.face);
    cairo_set_font_size(cr_, font.em);
    cairo_font_extents_t extents;
    cairo_font_extents(cr_, &extents);
    return extents;
  }

  static void FillRectCall(VkCanvas* c, int32_t left, int32_t top, int32_t right, int32_t bottom,
                           uint32_t colour) {
    Of(c).Fill(left, top, right, bottom, colour);
  }
  void Fill(int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t colour) {
    // Clipped to the surface first, so that no coordinate cairo sees is out of its fixed-point range.
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, record_->width);
    bottom = std::min<int64_t>(bottom, record_->height);
    if (right <= left || bottom <= top) return;
    SetColour(cr_, colour);
    cairo_rectangle(cr_, static_cast<double>(left), static_cast<double>(top),
                    static_cast<double>(right - left), static_cast<double>(bottom - top));
    cairo_fill(cr_);
  }

  static uint32_t CreateFontCall(VkCanvas* c, const VkCanvasFont* font) {
    if (font == nullptr) return 0;
    CairoSurface& s = Of(c);
    const std::string face = font->face != nullptr ? std::string(font->face, strnlen(font->face, 31)) : "";
    Object object{Kind::kFont, 0, MakeFace(face, font->pitch_and_family), kDefaultEm};
    if (font->height < 0) {
      object.em = std::min(-static_cast<double>(font->height), kMaxEm);
    } else if (font->height > 0) {
      // A cell height: the em that makes ascent plus descent that many pixels.
      cairo_set_font_face(s.cr_, object.face);
      cairo_set_font_size(s.cr_, 100.0);
      cairo_font_extents_t e;
      cairo_font_extents(s.cr_, &e);
      const double cell = e.ascent + e.descent;
      object.em = std::clamp(cell > 0 ? font->height * 100.0 / cell : font->height, 1.0, kMaxEm);
    }
    return s.Add(object);
  }
  static uint32_t CreatePenCall(VkCanvas* c, uint32_t colour) {
    return Of(c).Add(Object{Kind::kPen, colour & 0xffffff, nullptr, 0});
  }
  static uint32_t SelectCall(VkCanvas* c, uint32_t handle) {
    CairoSurface& s = Of(c);
    const Object* object = s.Find(handle);
    if (object == nullptr) return 0;
    uint32_t& slot = object->kind == Kind::kFont ? s.font_ : s.pen_;
    const uint32_t previous = slot;
    slot = handle;
    return previous;
  }
  static int32_t DeleteCall(VkCanvas* c, uint32_t handle) {
    CairoSurface& s = Of(c);
    Object* object = s.Find(handle);
    if (object == nullptr || handle == s.font_ || handle == s.pen_) return 0;
    if (handle <= 2) return 1;  // stock objects stay
    *object = Object{Kind::kFree, 0, nullptr, 0};
    return 1;
  }
  static uint32_t TextColourCall(VkCanvas* c, uint32_t colour) {
    return std::exchange(Of(c).text_colour_, colour & 0xffffff);
  }
  static int32_t BackgroundModeCall(VkCanvas* c, int32_t mode) {
    if (mode != VK_CANVAS_TRANSPARENT && mode != VK_CANVAS_OPAQUE) return 0;
    return std::exchange(Of(c).background_mode_, mode);
  }
  static uint32_t TextAlignCall(VkCanvas* c, uint32_t align) { return std::exchange(Of(c).align_, align); }

  static int32_t TextOutCall(VkCanvas* c, int32_t x, int32_t y, const char* text, int32_t length) {
    if (text == nullptr || length < 0 || length > kMaxTextLength) return 0;
    Of(c).Text(x, y, Utf8FromWindows1252(text, length));
    return 1;
  }
  void Text(int32_t x, int32_t y, const std::string& utf8) {
    if (std::abs(int64_t{x}) > kMaxPaintSide * 4 || std::abs(int64_t{y}) > kMaxPaintSide * 4)
      return;  // nowhere near the surface
    const cairo_font_extents_t font = UseFont();
    cairo_text_extents_t text;
    cairo_text_extents(cr_, utf8.c_str(), &text);
    const double ascent = std::round(font.ascent);
    const double cell = ascent + std::round(font.descent);
    const double advance = std::round(text.x_advance);
    double left = x;
    if ((align_ & 6) == 6) {
      left -= std::round(advance / 2);
    } else if ((align_ & 6) == 2) {
      left -= advance;
    }
    double top = y;
    if ((align_ & 24) == 24) {
      top -= ascent;
    } else if ((align_ & 24) == 8) {
      top -= cell;
    }
    if (background_mode_ == VK_CANVAS_OPAQUE && advance > 0) {
      Fill(static_cast<int64_t>(left), static_cast<int64_t>(top), static_cast<int64_t>(left + advance),
           static_cast<int64_t>(top + cell), kWhite);
    }
    SetColour(cr_, text_colour_);
    cairo_move_to(cr_, left, top + ascent);
    cairo_show_text(cr_, utf8.c_str());
    cairo_new_path(cr_);
  }

  static void MoveToCall(VkCanvas* c, int32_t x, int32_t y) {
    Of(c).x_ = x;
    Of(c).y_ = y;
  }
  static void LineToCall(VkCanvas* c, int32_t x, int32_t y) {
    CairoSurface& s = Of(c);
    s.Line(s.x_, s.y_, x, y);
    s.x_ = x;
    s.y_ = y;
  }
  // The pixels of a one-pixel line from (x0, y0) towards (x1, y1), the last one excluded: step k along the
  // major axis, the minor coordinate rounded from the exact line (Bresenham's choice). Only the steps that
  // land on the surface are visited, so a line of any length costs at most the surface's size.
  void Line(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const int64_t dx = x1 - x0, dy = y1 - y0;
    const int64_t steps = std::max(std::abs(dx), std::abs(dy));
    if (steps == 0) return;
    const bool along_x = std::abs(dx) >= std::abs(dy);
    const int64_t major0 = along_x ? x0 : y0;
    const int64_t major_step = (along_x ? dx : dy) > 0 ? 1 : -1;
    const int64_t major_size = along_x ? record_->width : record_->height;
    // The steps k in [0, steps) with 0 <= major0 + k * major_step < major_size.
    int64_t first = 0, last = steps;  // [first, last)
    if (major_step > 0) {
      first = std::max<int64_t>(first, -major0);
      last = std::min<int64_t>(last, major_size - major0);
    } else {
      first = std::max<int64_t>(first, major0 - major_size + 1);
      last = std::min<int64_t>(last, major0 + 1);
    }
    SetColour(cr_, objects_[pen_ - 1].colour);
    const int64_t minor_delta = along_x ? dy : dx;
    for (int64_t k = first; k < last; ++k) {
      // Rounded half away from zero, as the midpoint rule does on both sides.
      const int64_t scaled = 2 * k * std::abs(minor_delta) + steps;
      const int64_t offset = (scaled / (2 * steps)) * (minor_delta < 0 ? -1 : 1);
      const int64_t px = along_x ? x0 + k * major_step : x0 + offset;
      const int64_t py = along_x ? y0 + offset : y0 + k * major_step;
      if (px < 0 || py < 0 || px >= record_->width || py >= record_->height) continue;
      cairo_rectangle(cr_, static_cast<double>(px), static_cast<double>(py), 1.0, 1.0);
    }
    cairo_fill(cr_);
  }

  VkCanvas* record_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::vector<Object> objects_;
  uint32_t font_ = 0;
  uint32_t pen_ = 0;
  uint32_t text_colour_ = 0;
  int32_t background_mode_ = VK_CANVAS_OPAQUE;
  uint32_t align_ = 0;
  int32_t x_ = 0, y_ = 0;
};

}  // namespace

std::unique_ptr<PaintSurface> MakePlatformPaintSurface(int32_t width, int32_t height) {
  return std::make_unique<CairoSurface>(width, height);
}

}  // namespace vk::host
