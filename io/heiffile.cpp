/*
 * Fills in the XMP packet and ICC profile of a HEIF or AVIF file's primary picture through
 * libheif, and encodes 8-bit or 10-bit RGB pictures as HEIC or AVIF with EXIF, XMP and ICC
 * attached. Both public encoders hand a fill callback to one shared Encode. Encode checks that an
 * encoder exists, builds the context, encoder, image and interleaved plane, lets the callback
 * write the pixels, then attaches the profile, encodes, adds metadata to the resulting handle and
 * writes everything into `out`. TOwned releases each libheif object on every return path, early
 * failures included.
 */
#include "heiffile.h"

#include <libheif/heif.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace imageio::detail {
namespace {

// One deleter with an overload per libheif type, so TOwned<T> picks the matching release call by
// the pointer's type.
struct TFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
  void operator()(const heif_image_handle* h) const { heif_image_handle_release(h); }
  void operator()(heif_image* i) const { heif_image_release(i); }
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
template <class T>
using TOwned = std::unique_ptr<T, TFree>;

// The write callback heif_context_write calls: `out` is the std::string given as userdata, and
// each call appends and reports success.
heif_error AppendTo(heif_context*, const void* data, size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

}  // namespace

void ReadHeifMetadata(std::string_view file, TImageMetadata& metadata) {
  TOwned<heif_context> context(heif_context_alloc());
  if (!context) return;
  // The context reads `file` in place without copying, so `file` must outlive it; it does, since
  // both end with this call.
  if (heif_context_read_from_memory_without_copy(context.get(), file.data(),
                                                 file.size(), nullptr)
          .code != heif_error_Ok)
    return;
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw).code !=
      heif_error_Ok)
    return;
  TOwned<const heif_image_handle> handle(raw);
  // A profile the image library already gave is kept; only a missing one is read here.
  if (metadata.icc.empty()) {
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
    // Profiles of zero bytes or above 16 MiB (16u << 20 = 16,777,216 bytes) are skipped.
    if (size > 0 && size <= (16u << 20)) {
      std::string icc(size, '\0');
      if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code ==
          heif_error_Ok)
        metadata.icc = std::move(icc);
    }
  }
  if (!metadata.xmp.empty()) return;
  const int count =
      heif_image_handle_get_number_of_metadata_blocks(handle.get(), "mime");
  if (count <= 0) return;
  // The IDs vector is sized from the count just returned, so the list call writes at most `count`
  // entries.
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "mime",
                                                   ids.data(), count);
  // Only the first block typed application/rdf+xml is used: an empty, oversized or unreadable one
  // ends the search without looking at later blocks.
  for (const heif_item_id id : ids) {
    const char* type = heif_image_handle_get_metadata_content_type(handle.get(), id);
    if (type == nullptr || std::strcmp(type, "application/rdf+xml") != 0)
      continue;
    const std::size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
    if (size == 0 || size > (16u << 20)) return;
    std::string xmp(size, '\0');
    if (heif_image_handle_get_metadata(handle.get(), id, xmp.data()).code ==
        heif_error_Ok)
      metadata.xmp = std::move(xmp);
    return;
  }
}

bool CanEncodeHeif(bool avif) {
  return heif_have_encoder_for_format(avif ? heif_compression_AV1
                                           : heif_compression_HEVC) != 0;
}

namespace {

/// Encodes a picture of `width` x `height` at `bits` (8 or 10) whose
/// interleaved RGB plane `fill` writes (rows `stride` bytes apart).
bool Encode(int width, int height, int bits,
            const std::function<void(std::uint8_t*, int)>& fill, bool avif,
            int quality, const TImageMetadata* metadata, std::string& out,
            std::string& reason) {
  // Returns true and sets `reason` for any non-Ok error, so each step reads as `if (failed(...))
  // return false`.
  auto failed = [&](const heif_error& error) {
    if (error.code == heif_error_Ok) return false;
    reason = error.message != nullptr ? error.message : "libheif failed";
    return true;
  };
  if (!CanEncodeHeif(avif)) {
    reason = std::string("libheif has no ") + (avif ? "AV1" : "HEVC") +
             " encoder here";
    return false;
  }
  TOwned<heif_context> context(heif_context_alloc());
  if (!context) {
    reason = "out of memory";
    return false;
  }
  heif_encoder* rawEncoder = nullptr;
  if (failed(heif_context_get_encoder_for_format(
          context.get(), avif ? heif_compression_AV1 : heif_compression_HEVC,
          &rawEncoder)))
    return false;
  TOwned<heif_encoder> encoder(rawEncoder);
  if (failed(heif_encoder_set_lossy_quality(encoder.get(), quality)))
    return false;

  heif_image* rawImage = nullptr;
  // Above 8 bits each sample takes two little-endian bytes (RRGGBB_LE); otherwise one byte (RGB).
  if (failed(heif_image_create(width, height, heif_colorspace_RGB,
                               bits > 8 ? heif_chroma_interleaved_RRGGBB_LE
                                        : heif_chroma_interleaved_RGB,
                               &rawImage)))
    return false;
  TOwned<heif_image> image(rawImage);
  if (failed(heif_image_add_plane(image.get(), heif_channel_interleaved, width,
                                  height, bits)))
    return false;
  // Rows may be padded, so the fill callbacks step rows by `stride`, not by width times bytes per
  // pixel.
  int stride = 0;
  std::uint8_t* plane =
      heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr) {
    reason = "libheif gave no picture to fill";
    return false;
  }
  fill(plane, stride);
  if (metadata != nullptr && !metadata->icc.empty() &&
      failed(heif_image_set_raw_color_profile(image.get(), "prof",
                                              metadata->icc.data(),
                                              metadata->icc.size())))
    return false;
  heif_image_handle* rawHandle = nullptr;
  // The handle is only available after encoding, so EXIF and XMP are added afterwards; the ICC
  // profile had to be set on the image before.
  if (failed(heif_context_encode_image(context.get(), image.get(),
                                       encoder.get(), nullptr, &rawHandle)))
    return false;
  TOwned<const heif_image_handle> handle(rawHandle);
  if (metadata != nullptr) {
    if (!metadata->exif.empty() &&
        failed(heif_context_add_exif_metadata(context.get(), handle.get(),
                                              metadata->exif.data(),
                                              int(metadata->exif.size()))))
      return false;
    if (!metadata->xmp.empty() &&
        failed(heif_context_add_XMP_metadata(context.get(), handle.get(),
                                             metadata->xmp.data(),
                                             int(metadata->xmp.size()))))
      return false;
  }
  // Version 1 writer with AppendTo; `out` is cleared first, and an empty result counts as failure
  // even when libheif reports success.
  heif_writer writer{1, AppendTo};
  out.clear();
  return !failed(heif_context_write(context.get(), &writer, &out)) && !out.empty();
}

}  // namespace

bool EncodeHeif(const TDibBitmap& picture, bool avif, int quality,
                const TImageMetadata* metadata, std::string& out,
                std::string& reason) {
  const int width = picture.GetWidth(), height = picture.GetHeight();
  return Encode(
      width, height, 8,
      [&](std::uint8_t* plane, int stride) {
        // Source rows are in B, G, R order, so bytes 0 and 2 are swapped into libheif's R, G, B
        // order.
        for (int y = 0; y < height; ++y) {
          const std::uint8_t* from = picture.GetScanLine(y);
          std::uint8_t* to = plane + std::size_t(y) * std::size_t(stride);
          for (int x = 0; x < width; ++x, from += 3, to += 3)
            to[0] = from[2], to[1] = from[1], to[2] = from[0];
        }
      },
      avif, quality, metadata, out, reason);
}

bool EncodeHeif10(const std::vector<std::uint16_t>& rgb, int width, int height,
                  bool avif, int quality, const TImageMetadata* metadata,
                  std::string& out, std::string& reason) {
  // One sample per channel: a 4 x 2 picture needs exactly 24 values.
  if (rgb.size() != std::size_t(width) * std::size_t(height) * 3) {
    reason = "the samples do not fit the picture";
    return false;
  }
  return Encode(
      width, height, 10,
      [&](std::uint8_t* plane, int stride) {
        for (int y = 0; y < height; ++y) {
          const std::uint16_t* from = &rgb[std::size_t(y) * std::size_t(width) * 3];
          std::uint8_t* to = plane + std::size_t(y) * std::size_t(stride);
          for (int i = 0; i < 3 * width; ++i) {
            // 16 bits to 10, rounded; stored little-endian.
            const unsigned v = (unsigned(from[i]) * 1023u + 32767u) / 65535u;
            // Low byte first, matching the little-endian chroma chosen above.
            to[2 * i] = std::uint8_t(v & 255), to[2 * i + 1] = std::uint8_t(v >> 8);
          }
        }
      },
      avif, quality, metadata, out, reason);
}

}  // namespace imageio::detail
