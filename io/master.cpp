#include "master.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <cstring>

#include "jpegpatch.h"
#include "masterdetail.h"
#include "rimfill.h"

namespace imageio {
namespace detail {
namespace {

using MagickCore::Quantum;  // QuantumRange is written in its terms
constexpr double kQuantumRange = double(QuantumRange);
constexpr unsigned kPerLevel = unsigned(QuantumRange) / 255u;  // 257 at Q16

/// Pixels the image library handed out, or a failure a save reports: it
/// hands out none for a picture whose data it could not hold.
template <class T>
T* Handed(T* pixels) {
  if (pixels == nullptr) throw std::runtime_error("its pixels could not be read");
  return pixels;
}

std::string ProfileOf(const Magick::Image& image, const char* name) {
  const Magick::Blob blob = image.profile(name);
  if (blob.length() == 0) return {};
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

/// A new image of the library's own, sized and filled row by row.
Magick::Image NewImage(int width, int height) {
  MagickCore::ImageInfo* info = MagickCore::AcquireImageInfo();
  MagickCore::Image* raw = MagickCore::AcquireImage(info);
  MagickCore::DestroyImageInfo(info);
  if (raw == nullptr) throw std::bad_alloc();
  Magick::Image image(raw);
  if (!MagickCore::SetImageExtent(raw, std::size_t(width),
                                  std::size_t(height)))
    throw std::runtime_error(raw->exception.reason ? raw->exception.reason
                                                   : "out of memory");
  return image;
}

inline int GreyOf(const std::uint8_t* bgr) {
  return (bgr[0] + bgr[1] + bgr[2] + 1) / 3;
}

/// `picture`'s rectangle as an 8-bit image of the library: colour, or one
/// grey channel.
Magick::Image ImageFromPicture(const TDibBitmap& picture, int x0, int y0,
                               int width, int height, bool grey) {
  Magick::Image image = NewImage(width, height);
  image.modifyImage();
  for (int y = 0; y < height; ++y) {
    Magick::PixelPacket* p = Handed(image.getPixels(0, y, std::size_t(width), 1));
    const std::uint8_t* from = picture.GetScanLine(y0 + y) + 3 * x0;
    for (int x = 0; x < width; ++x, from += 3) {
      if (grey) {
        const Magick::Quantum v = Magick::Quantum(GreyOf(from) * kPerLevel);
        p[x].red = p[x].green = p[x].blue = v;
      } else {
        p[x].red = Magick::Quantum(from[2] * kPerLevel);
        p[x].green = Magick::Quantum(from[1] * kPerLevel);
        p[x].blue = Magick::Quantum(from[0] * kPerLevel);
      }
      p[x].opacity = 0;
    }
    image.syncPixels();
  }
  if (grey) image.colorspaceType(MagickCore::GRAYColorspace);
  image.depth(8);
  image.orientation(Magick::TopLeftOrientation);
  return image;
}

struct TBox {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive
  bool Empty() const { return x1 < x0; }
};

// The picture as it was loaded: `pixels` holds the part whose top-left
// corner is (x, y); outside it the loaded picture is `picture` itself.
struct TLoaded {
  const TDibBitmap& picture;
  const TDibBitmap& pixels;
  int x = 0, y = 0;
  const std::uint8_t* At(int px, int py) const {
    if (px >= x && py >= y && px < x + pixels.GetWidth() &&
        py < y + pixels.GetHeight())
      return pixels.GetScanLine(py - y) + 3 * std::size_t(px - x);
    return picture.GetScanLine(py) + 3 * std::size_t(px);
  }
};

TBox ChangedBox(const TDibBitmap& picture, const TLoaded& loaded) {
  TBox box;
  box.x0 = picture.GetWidth(), box.y0 = picture.GetHeight();
  const int w = loaded.pixels.GetWidth();
  const std::size_t rowBytes = std::size_t(w) * 3;
  for (int ly = 0; ly < loaded.pixels.GetHeight(); ++ly) {
    const int y = loaded.y + ly;
    const std::uint8_t* a = picture.GetScanLine(y) + 3 * std::size_t(loaded.x);
    const std::uint8_t* b = loaded.pixels.GetScanLine(ly);
    if (std::memcmp(a, b, rowBytes) == 0) continue;
    int first = 0, last = w - 1;
    while (std::memcmp(a + 3 * first, b + 3 * first, 3) == 0) ++first;
    while (std::memcmp(a + 3 * last, b + 3 * last, 3) == 0) --last;
    box.x0 = std::min(box.x0, loaded.x + first);
    box.x1 = std::max(box.x1, loaded.x + last);
    box.y0 = std::min(box.y0, y), box.y1 = y;
  }
  return box;
}

/// The sRGB transfer curve undone (0..1 both ways), as the image library
/// applies it when it shows linear light in sRGB.
double SrgbToLinear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

/// Replaces in `image` (the master's picture) the pixels where `picture`
/// differs from `asLoaded`. Returns whether any did.

bool ReplaceChanged(Magick::Image& image, const TMasterKind& kind,
                    const TDibBitmap& picture, const TLoaded& asLoaded,
                    const TSaveOptions& options) {
  TBox changed = ChangedBox(picture, asLoaded);
  if (changed.Empty()) return false;
  // One pixel of surroundings on every side, for the transparency.
  const int W = picture.GetWidth(), H = picture.GetHeight();
  const int x0 = std::max(0, changed.x0 - 1), y0 = std::max(0, changed.y0 - 1);
  const int x1 = std::min(W - 1, changed.x1 + 1),
            y1 = std::min(H - 1, changed.y1 + 1);
  const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  std::vector<std::uint8_t> mask(std::size_t(bw) * std::size_t(bh));
  for (int y = 0; y < bh; ++y) {
    const std::uint8_t* a = picture.GetScanLine(y0 + y) + 3 * x0;
    for (int x = 0; x < bw; ++x)
      mask[std::size_t(y) * bw + x] =
          std::memcmp(a + 3 * x, asLoaded.At(x0 + x, y0 + y), 3) != 0;
  }
  // Pixels copied whole from a donor take the file's donor pixel: its low
  // bits and transparency are what the copy means. A donor is trusted only
  // where the picture shows exactly the loaded pixel there; one a colour
  // correction moved a little still lends its transparency.
  constexpr int kNearDonor = 32;  // levels, any channel
  std::vector<std::int32_t> donorOf;  // the donor, or -1
  std::vector<std::uint8_t> exactCopy;
  const std::size_t pixels = std::size_t(W) * std::size_t(H);
  // The map's rectangle: the whole picture, or the part it was made for.
  const std::vector<std::int32_t>* donors = options.donors;
  const bool donorPart = donors != nullptr && options.donorsWidth > 0;
  const int mapX = donorPart ? options.donorsX : 0;
  const int mapY = donorPart ? options.donorsY : 0;
  const int mapW = donorPart ? options.donorsWidth : W;
  const int mapH = donorPart ? int(donors->size() / std::size_t(mapW)) : H;
  const bool mapFits =
      donors != nullptr &&
      (donorPart ? mapX >= 0 && mapY >= 0 && mapX + mapW <= W && mapY + mapH <= H
                 : donors->size() >= pixels);
  if (mapFits) {
    donorOf.assign(mask.size(), -1);
    exactCopy.assign(mask.size(), 0);
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        const std::size_t i = std::size_t(y) * bw + x;
        if (!mask[i]) continue;
        const int mx = x0 + x - mapX, my = y0 + y - mapY;
        if (mx < 0 || my < 0 || mx >= mapW || my >= mapH) continue;
        const std::int32_t d =
            (*donors)[std::size_t(my) * std::size_t(mapW) + std::size_t(mx)];
        if (d < 0 || std::size_t(d) >= pixels) continue;
        const std::uint8_t* a = picture.GetScanLine(y0 + y) + 3 * (x0 + x);
        const std::uint8_t* b = asLoaded.At(int(d % W), int(d / W));
        int apart = 0;
        for (int c = 0; c < 3; ++c) apart = std::max(apart, std::abs(a[c] - b[c]));
        if (apart == 0) donorOf[i] = d, exactCopy[i] = 1;
        else if (apart <= kNearDonor && kind.alpha) donorOf[i] = d;
      }
  }
  auto donorAt = [&](std::size_t i) {
    return donorOf.empty() ? -1 : donorOf[i];
  };
  auto copiedWhole = [&](std::size_t i) {
    return !exactCopy.empty() && exactCopy[i] != 0;
  };
  // The donors' own pixels, read before anything is written.
  std::vector<Magick::PixelPacket> donorPixel;
  std::vector<Magick::IndexPacket> donorBlack;
  if (!donorOf.empty()) {
    donorPixel.resize(mask.size());
    donorBlack.resize(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i) {
      const std::int32_t d = donorOf[i];
      if (d < 0) continue;
      const Magick::PixelPacket* p = Handed(image.getConstPixels(d % W, d / W, 1, 1));
      donorPixel[i] = p[0];
      if (kind.cmyk) {
        const Magick::IndexPacket* k = image.getConstIndexes();
        if (k != nullptr) donorBlack[i] = k[0];
      }
    }
  }

  std::vector<std::uint16_t> alpha;
  if (kind.alpha) {
    // The engine carries no transparency: a pixel takes its donor's, and
    // where it has none, that of its surroundings, continued from the rim.
    alpha.resize(mask.size());
    for (int y = 0; y < bh; ++y) {
      const Magick::PixelPacket* p =
          Handed(image.getConstPixels(x0, y0 + y, std::size_t(bw), 1));
      for (int x = 0; x < bw; ++x)
        alpha[std::size_t(y) * bw + x] =
            std::uint16_t(QuantumRange - p[x].opacity);
    }
    std::vector<std::uint8_t> unknown(mask);
    for (std::size_t i = 0; i < mask.size(); ++i)
      if (donorAt(i) >= 0) {
        alpha[i] = std::uint16_t(QuantumRange - donorPixel[i].opacity);
        unknown[i] = 0;
      }
    FillFromRim(alpha, unknown, bw, bh);
    // An 8-bit file holds whole levels: the colour below is worked out
    // against the transparency the file will really hold.
    if (kind.depth <= 8)
      for (std::uint16_t& a : alpha)
        a = std::uint16_t((a + kPerLevel / 2) / kPerLevel * kPerLevel);
  }

  // The fill as the file's colours would hold it, before transparency.
  std::vector<double> colour(mask.size() * 3);
  for (int y = 0; y < bh; ++y) {
    const std::uint8_t* from = picture.GetScanLine(y0 + y) + 3 * x0;
    for (int x = 0; x < bw; ++x, from += 3) {
      const std::size_t i = std::size_t(y) * bw + x;
      for (int c = 0; c < 3; ++c) {
        double v = double(from[2 - c]) * kPerLevel;  // red, green, blue
        if (kind.alpha) {
          // Loading showed the picture on white; undo that where the
          // surroundings are partly transparent.
          const double a = alpha[i];
          if (a > 0 && a < kQuantumRange)
            v = std::clamp((v - (kQuantumRange - a)) * kQuantumRange / a, 0.0,
                           kQuantumRange);
        }
        // The working picture shows linear light in sRGB; the file holds
        // it as it is.
        if (kind.linear) v = kQuantumRange * SrgbToLinear(v / kQuantumRange);
        colour[3 * i + c] = v;
      }
    }
  }

  std::optional<Magick::Image> cmyk;
  if (kind.cmyk) {
    // The inverse of the conversion loading made, so that the fill shows
    // as the engine made it.
    cmyk = NewImage(bw, bh);
    cmyk->modifyImage();
    for (int y = 0; y < bh; ++y) {
      Magick::PixelPacket* p = Handed(cmyk->getPixels(0, y, std::size_t(bw), 1));
      for (int x = 0; x < bw; ++x) {
        const double* v = &colour[3 * (std::size_t(y) * bw + x)];
        p[x].red = Magick::Quantum(std::lround(v[0]));
        p[x].green = Magick::Quantum(std::lround(v[1]));
        p[x].blue = Magick::Quantum(std::lround(v[2]));
        p[x].opacity = 0;
      }
      cmyk->syncPixels();
    }
    cmyk->colorSpace(MagickCore::CMYKColorspace);
  }

  image.modifyImage();
  // A palette picture's writer would take its colours from the palette
  // indexes, not from the pixels written here.
  if (image.classType() == MagickCore::PseudoClass)
    image.classType(MagickCore::DirectClass);
  for (int y = 0; y < bh; ++y) {
    Magick::PixelPacket* p = Handed(image.getPixels(x0, y0 + y, std::size_t(bw), 1));
    Magick::IndexPacket* black = kind.cmyk ? image.getIndexes() : nullptr;
    const Magick::PixelPacket* c =
        cmyk ? Handed(cmyk->getConstPixels(0, y, std::size_t(bw), 1)) : nullptr;
    const Magick::IndexPacket* cBlack = cmyk ? cmyk->getConstIndexes() : nullptr;
    for (int x = 0; x < bw; ++x) {
      const std::size_t i = std::size_t(y) * bw + x;
      if (!mask[i]) continue;
      if (copiedWhole(i)) {
        p[x] = donorPixel[i];
        if (black != nullptr) black[x] = donorBlack[i];
        continue;
      }
      const double* v = &colour[3 * i];
      if (cmyk) {
        p[x].red = c[x].red, p[x].green = c[x].green, p[x].blue = c[x].blue;
        if (black != nullptr && cBlack != nullptr) black[x] = cBlack[x];
      } else if (kind.grey) {
        const auto g = Magick::Quantum(std::lround((v[0] + v[1] + v[2]) / 3));
        p[x].red = p[x].green = p[x].blue = g;
      } else {
        p[x].red = Magick::Quantum(std::lround(v[0]));
        p[x].green = Magick::Quantum(std::lround(v[1]));
        p[x].blue = Magick::Quantum(std::lround(v[2]));
      }
      if (kind.alpha) p[x].opacity = Magick::Quantum(QuantumRange - alpha[i]);
    }
    image.syncPixels();
  }
  return true;
}

/// Whether a WebP file's picture is coded losslessly: its first image
/// chunk is "VP8L" (lossy pictures are "VP8 ", with any transparency in an
/// "ALPH" chunk before it).
bool WebpIsLossless(std::string_view bytes) {
  auto le32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) |
           std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  std::size_t at = 12;  // after "RIFF", the size and "WEBP"
  while (at + 8 <= bytes.size()) {
    const std::string_view tag = bytes.substr(at, 4);
    if (tag == "VP8L") return true;
    if (tag == "VP8 ") return false;
    // An animation's first frame: its 16-byte header, then its chunks.
    if (tag == "ANMF") {
      at += 8 + 16;
      continue;
    }
    const std::uint64_t size = le32(at + 4);
    at += 8 + std::size_t(size + (size & 1));
  }
  return false;
}

}  // namespace

const char* FormatName(TSaveFormat format) {
  switch (format) {
    case TSaveFormat::Jpeg: return "JPEG";
    case TSaveFormat::Gif: return "GIF";
    case TSaveFormat::Tiff: return "TIFF";
    case TSaveFormat::Pcx: return "PCX";
    case TSaveFormat::Dcx: return "DCX";
    case TSaveFormat::Png: return "PNG";
    case TSaveFormat::Bmp: return "BMP";
    case TSaveFormat::Os2Bmp: return "OS/2 BMP";
    case TSaveFormat::Tga: return "Targa";
    case TSaveFormat::Pxm: return "PXM";
    case TSaveFormat::Ppm: return "PPM";
    case TSaveFormat::Pgm: return "PGM";
    case TSaveFormat::Pbm: return "PBM";
    case TSaveFormat::Jp2: return "JPEG 2000";
    case TSaveFormat::J2k: return "JPEG 2000";
    case TSaveFormat::Webp: return "WebP";
    case TSaveFormat::Heic: return "HEIC";
    case TSaveFormat::Avif: return "AVIF";
    case TSaveFormat::Auto: break;
  }
  return "this format";
}

std::string SamplingFactors(TChroma chroma) {
  switch (chroma) {
    case TChroma::S420: return "2x2,1x1,1x1";
    case TChroma::S422: return "2x1,1x1,1x1";
    case TChroma::S444: return "1x1,1x1,1x1";
    case TChroma::AsLoaded: break;
  }
  return {};
}

bool WebpLossless(const TSaveOptions& options) {
  return options.lossless.value_or(options.master && options.master->kind.lossless);
}

int DefaultQuality(const TSaveOptions& options) {
  const int estimated = options.master ? options.master->kind.quality : 0;
  return estimated > 0 ? estimated : 92;
}

bool AttachProfileAsIs(Magick::Image& image, const char* name,
                       const std::string& data) {
  if (data.empty()) return true;
  image.modifyImage();
  MagickCore::StringInfo* info = MagickCore::AcquireStringInfo(data.size());
  MagickCore::SetStringInfoDatum(
      info, reinterpret_cast<const unsigned char*>(data.data()));
  const bool done = MagickCore::SetImageProfile(image.image(), name, info);
  MagickCore::DestroyStringInfo(info);
  return done;
}

std::shared_ptr<TMasterImage> CaptureMaster(const Magick::Image& decoded,
                                                  const std::string& coder,
                                                  std::string_view fileBytes,
                                                  int orientation) {
  auto master = std::make_shared<TMasterImage>();
  TMasterKind& kind = master->kind;
  kind.coder = coder;
  kind.depth = int(decoded.depth());
  const auto space = decoded.colorSpace();
  kind.grey = space == MagickCore::GRAYColorspace;
  kind.cmyk = space == MagickCore::CMYKColorspace;
  kind.alpha = decoded.matte();
  // 8-bit colour or grey without transparency: the working picture holds
  // every value the file did.
  kind.linear = space == MagickCore::RGBColorspace;
  kind.pixels = kind.depth > 8 || kind.alpha || kind.cmyk || kind.linear;
  if (kind.pixels) master->pixels = decoded;
  if (kind.grey || kind.cmyk) master->icc = ProfileOf(decoded, "icc");
  if (coder == "JPEG") {
    kind.jpeg = true;
    master->jpegBytes.assign(fileBytes);
    master->orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    kind.quality = ReadJpegLayout(fileBytes).quality;
  }
  if (coder == "WEBP") kind.lossless = WebpIsLossless(fileBytes);
  // A palette picture, for a save in a palette format to keep its colours
  // (the 8-bit picture says every pixel's value already).
  const MagickCore::Image* raw = decoded.constImage();
  master->palette = !kind.pixels && !kind.grey &&
                    raw->storage_class == MagickCore::PseudoClass &&
                    raw->colors >= 1 && raw->colors <= 256;
  return master;
}

std::shared_ptr<TMasterImage> JpegMaster(std::string_view fileBytes,
                                         bool grey) {
  auto master = std::make_shared<TMasterImage>();
  master->kind.coder = "JPEG";
  master->kind.grey = grey;
  master->kind.jpeg = true;
  master->jpegBytes.assign(fileBytes);
  master->kind.quality = ReadJpegLayout(fileBytes).quality;
  return master;
}

std::shared_ptr<TMasterImage> PlainMaster(const std::string& coder,
                                                bool grey,
                                                const std::string& icc) {
  auto master = std::make_shared<TMasterImage>();
  master->kind.coder = coder;
  master->kind.grey = grey;
  // A grey file's profile is not handed out with the colour pixels; the
  // master keeps it for saves in the file's own grey.
  if (grey) master->icc = icc;
  return master;
}

namespace {

/// Whether the picture as loaded given with `options` is there and fits
/// `picture`.
bool AsLoadedMatches(const TDibBitmap& picture, const TSaveOptions& options) {
  const TDibBitmap* asLoaded = options.asLoaded;
  return asLoaded != nullptr &&
         asLoaded->GetPixelFormat() == TPixelFormat::ie24RGB &&
         (options.asLoadedPart
              ? options.asLoadedX >= 0 && options.asLoadedY >= 0 &&
                    options.asLoadedX + asLoaded->GetWidth() <= picture.GetWidth() &&
                    options.asLoadedY + asLoaded->GetHeight() <= picture.GetHeight()
              : asLoaded->GetWidth() == picture.GetWidth() &&
                    asLoaded->GetHeight() == picture.GetHeight());
}

// The master's deep picture to write the change into: a copy that shares
// its pixels until it is changed, or, from a master the caller has spent,
// the pixels themselves (the master lets go of them, so that changing
// them copies nothing).
Magick::Image DeepPicture(const TMasterImage& master, const TSaveOptions& options) {
  if (!master.pixels)
    throw std::logic_error("the loaded file's own pixels were given up by an earlier save");
  Magick::Image image = *master.pixels;
  if (options.masterSpent && options.master.get() == &master &&
      options.master.use_count() == 1)
    // Masters are made only by make_shared<TMasterImage>: never const.
    const_cast<TMasterImage&>(master).pixels.reset();
  return image;
}

}  // namespace

bool DeepSamples(const TMasterImage& master, const TDibBitmap& picture,
                 const TSaveOptions& options, std::vector<std::uint16_t>& rgb) {
  const TMasterKind& kind = master.kind;
  if (!kind.pixels || kind.depth <= 8 || kind.cmyk || !master.pixels ||
      !AsLoadedMatches(picture, options))
    return false;
  Magick::Image image = DeepPicture(master, options);
  ReplaceChanged(image, kind, picture,
                 TLoaded{picture, *options.asLoaded,
                         options.asLoadedPart ? options.asLoadedX : 0,
                         options.asLoadedPart ? options.asLoadedY : 0},
                 options);
  if (kind.alpha) {
    image.backgroundColor(Magick::Color("white"));
    image.alphaChannel(MagickCore::RemoveAlphaChannel);
  }
  if (kind.linear) image.colorSpace(MagickCore::sRGBColorspace);
  const std::size_t width = image.columns(), height = image.rows();
  rgb.resize(width * height * 3);
  image.write(0, 0, width, height, "RGB", Magick::ShortPixel, rgb.data());
  return true;
}

bool EncodeFromMaster(const TMasterImage& master, const TDibBitmap& picture,
                      const TSaveOptions& options, TSaveFormat format,
                      bool withMetadata,
                      const std::function<void(Magick::Image&)>& configure,
                      Magick::Blob& out, int& jpegQuality,
                      TJpegCopy* jpegCopy) {
  const TMasterKind& kind = master.kind;
  auto tell = [&](const std::string& note) {
    if (options.notes != nullptr) options.notes->push_back(note);
  };
  const std::string name = FormatName(format);
  jpegQuality = std::clamp(options.quality.value_or(DefaultQuality(options)), 1, 100);
  const std::string chosenSampling = SamplingFactors(options.chroma);
  const char* chroma = options.chroma == TChroma::S420   ? ", colour 4:2:0"
                       : options.chroma == TChroma::S422 ? ", colour 4:2:2"
                       : options.chroma == TChroma::S444 ? ", colour 4:4:4"
                                                         : "";
  const TDibBitmap* asLoaded = options.asLoaded;
  const bool matches = AsLoadedMatches(picture, options);
  if (!matches) {
    if (kind.pixels || kind.grey || kind.jpeg)
      tell("saved as 8-bit colour: the picture's size differs from the "
           "loaded file's");
    return false;
  }

  const bool isJpeg = format == TSaveFormat::Jpeg;
  const bool holds16 = format == TSaveFormat::Png ||
                       format == TSaveFormat::Tiff ||
                       format == TSaveFormat::Ppm ||
                       format == TSaveFormat::Pxm || format == TSaveFormat::Pgm;
  const bool isWebp = format == TSaveFormat::Webp;
  const bool holdsAlpha = format == TSaveFormat::Png ||
                          format == TSaveFormat::Tiff || isWebp;
  const bool holdsCmyk = format == TSaveFormat::Tiff || isJpeg;
  // The formats written from the master; the rest are written as 8-bit
  // colour as before, with notes on what they cannot hold.
  const bool fromMaster = holds16 || isJpeg || isWebp;

  // A JPEG encoded whole again keeps the file's sampling (unless another
  // was chosen) and progression.
  std::optional<TJpegLayout> layout;
  if (isJpeg) {
    std::string whyNot;
    const bool keepCoding = !options.quality && options.chroma == TChroma::AsLoaded;
    if (kind.jpeg && keepCoding && (withMetadata || master.orientation == 1)) {
      std::string patched;
      if (PatchJpeg(master.jpegBytes, master.orientation, picture,
                        *asLoaded, options.asLoadedPart ? options.asLoadedX : 0,
                        options.asLoadedPart ? options.asLoadedY : 0,
                        withMetadata, patched, whyNot, nullptr,
                        jpegCopy ? jpegCopy->editMarker : TMarkerEdit{})) {
        out = Magick::Blob(patched.data(), patched.size());
        if (jpegCopy) jpegCopy->patched = true;
        return true;
      }
    }
    if (kind.jpeg) layout = ReadJpegLayout(master.jpegBytes);
    if (kind.jpeg && !options.quality) {
      if (layout->quality > 0) jpegQuality = layout->quality;
      tell("the whole picture encoded again as JPEG at quality " +
           std::to_string(jpegQuality) + ", estimated from the file" + chroma +
           (whyNot.empty() ? std::string() : " (" + whyNot + ")"));
    } else {
      tell("the whole picture encoded as JPEG (lossy) at quality " +
           std::to_string(jpegQuality) + chroma);
    }
  }
  if (isWebp && !WebpLossless(options))
    tell("the whole picture encoded as WebP (lossy) at quality " +
         std::to_string(jpegQuality));
  const bool heif = format == TSaveFormat::Heic || format == TSaveFormat::Avif;
  // HEIC and AVIF are written at 10 bits from a deeper master (heiffile.h).
  if (heif && kind.depth > 10 && !kind.cmyk)
    tell(std::to_string(kind.depth) + " bits per channel reduced to 10: " +
         name + " is written at 10 here");
  else if (kind.depth > 8 && !holds16 && !(heif && !kind.cmyk))
    tell(std::to_string(kind.depth) + " bits per channel reduced to 8: " +
         name + " holds 8");
  if (kind.alpha && !holdsAlpha)
    tell("transparency dropped (transparent parts made white): " + name +
         " holds none");
  if (kind.cmyk && !holdsCmyk)
    tell("CMYK converted to RGB: " + name + " holds no CMYK");
  const bool keepsLinear = format == TSaveFormat::Png;
  if (kind.linear && !keepsLinear)
    tell("linear light written as sRGB: " + name + " records no gamma");
  if (!fromMaster || (!kind.pixels && !kind.grey && !layout)) return false;

  Magick::Image image =
      kind.pixels ? DeepPicture(master, options)
                  : ImageFromPicture(picture, 0, 0, picture.GetWidth(),
                                     picture.GetHeight(), kind.grey);
  if (kind.pixels &&
      ReplaceChanged(image, kind, picture,
                     TLoaded{picture, *asLoaded,
                             options.asLoadedPart ? options.asLoadedX : 0,
                             options.asLoadedPart ? options.asLoadedY : 0},
                     options) &&
      kind.cmyk && holdsCmyk)
    tell("the fill converted to CMYK by the image library's formula (as on "
         "loading), not by the file's colour profile");
  int depth = std::max(8, kind.depth);
  if (!holds16) depth = 8;
  depth = depth > 8 ? 16 : 8;
  bool alpha = kind.alpha, cmyk = kind.cmyk;
  if (alpha && !holdsAlpha) {
    image.backgroundColor(Magick::Color("white"));
    image.alphaChannel(MagickCore::RemoveAlphaChannel);
    image.matte(false);
    alpha = false;
  }
  if (kind.linear && !keepsLinear) image.colorSpace(MagickCore::sRGBColorspace);
  if (cmyk && !holdsCmyk) {
    image.colorSpace(MagickCore::sRGBColorspace);
    cmyk = false;
  }
  // The caller's metadata replaces the file's own; a grey or CMYK profile,
  // which that metadata leaves out, is the file's.
  image.strip();
  // This library's strip also tells its PNG writer to leave out every
  // colour and text chunk (eXIf, iCCP, iTXt, tEXt, zTXt ...), which would
  // drop the metadata attached below: only the profiles are to go.
  image.modifyImage();
  MagickCore::DeleteImageArtifact(image.image(), "png:exclude-chunk");
  configure(image);
  if (withMetadata && (cmyk || kind.grey)) AttachProfileAsIs(image, "icc", master.icc);
  image.depth(std::size_t(depth));
  if (format == TSaveFormat::Png) {
    image.magick("PNG");
    image.defineValue("png", "bit-depth", std::to_string(depth));
    image.defineValue("png", "color-type",
                      kind.grey ? (alpha ? "4" : "0") : (alpha ? "6" : "2"));
  }
  if (isJpeg) {
    image.quality(std::size_t(jpegQuality));
    if (!chosenSampling.empty())
      image.defineValue("jpeg", "sampling-factor", chosenSampling);
    else if (layout && !layout->sampling.empty())
      image.defineValue("jpeg", "sampling-factor", layout->sampling);
    if (layout && layout->progressive)
      image.interlaceType(Magick::PlaneInterlace);
  }
  try {
    image.write(&out);
  } catch (const Magick::Warning&) {
    // Written; a warning (a profile the format cannot hold) is no failure.
  }
  return out.length() > 0;
}

}  // namespace detail

TMasterKind DescribeMaster(const TMasterImage& master) { return master.kind; }

}  // namespace imageio
