/*
 * Recognises, decodes and encodes PNG data through libpng's simplified interface. Each call builds
 * its own control block on the stack, whose destructor releases what the library attached to it,
 * so no state outlives a call. Failures come back as false with a reason text, and a failed decode
 * leaves the caller's width, height and pixels untouched.
 */
#include "Frameworks/Presentation/Classes/IconPng.h"

#include <png.h>

#include <cstring>

#include <fmt/format.h>

#include "Frameworks/Core/Rtl/ByteOrder.h"

namespace Ivra::IconPng {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The simplified interface keeps the library's long jumps to itself; the
// image control block must be freed on every path.
class Image {
public:
  Image() {
    // The library needs its opaque pointer null and the version set before the first call; zeroing
    // also lets the destructor run when no read or write has started.
    std::memset(&image_, 0, sizeof image_);
    image_.version = PNG_IMAGE_VERSION;
  }
  ~Image() { png_image_free(&image_); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  png_image* get() noexcept { return &image_; }
  png_image* operator->() noexcept { return &image_; }
  std::string message() const { return image_.message[0] ? std::string(image_.message) : "unknown error"; }

private:
  png_image image_;
};

} // namespace

bool IsPng(std::span<const std::uint8_t> data) noexcept {
  return data.size() >= sizeof kSignature && std::memcmp(data.data(), kSignature, sizeof kSignature) == 0;
}

bool Decode(std::span<const std::uint8_t> data, std::uint32_t& width, std::uint32_t& height,
            std::vector<std::uint32_t>& pixels, std::string& reason) {
  Image image;
  if (!png_image_begin_read_from_memory(image.get(), data.data(), data.size())) {
    reason = "PNG image unreadable: " + image.message();
    return false;
  }
  if (image->width == 0 || image->height == 0 || image->width > kMaxSide || image->height > kMaxSide) {
    reason = fmt::format("PNG image of {}x{} pixels is no icon image", image->width, image->height);
    return false;
  }
  image->format = PNG_FORMAT_BGRA;
  std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(*image.get()));
  if (!png_image_finish_read(image.get(), nullptr, bytes.data(), 0, nullptr)) {
    reason = "PNG image unreadable: " + image.message();
    return false;
  }
  width = image->width;
  height = image->height;
  pixels.resize(static_cast<std::size_t>(width) * height);
  // Bytes 10 20 30 FF (hex) become the value 0xFF302010, whatever the machine's byte order.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = loadLe32(bytes.data() + 4 * i);
  return true;
}

bool Encode(std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& pixels,
            std::vector<std::uint8_t>& data, std::string& reason) {
  // The pixels must number width times height: the library takes the buffer's extent from those
  // two, not from its length.
  std::vector<std::uint8_t> bytes(pixels.size() * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) storeLe32(bytes.data() + 4 * i, pixels[i]);
  Image image;
  image->width = width;
  image->height = height;
  image->format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // Without a target buffer this call only reports the size needed; the second call writes into a
  // buffer of that size.
  if (!png_image_write_to_memory(image.get(), nullptr, &size, 0, bytes.data(), 0, nullptr)) {
    reason = "PNG image not written: " + image.message();
    return false;
  }
  data.resize(size);
  if (!png_image_write_to_memory(image.get(), data.data(), &size, 0, bytes.data(), 0, nullptr)) {
    reason = "PNG image not written: " + image.message();
    return false;
  }
  // The second call sets size to the bytes really written.
  data.resize(size);
  return true;
}

} // namespace Ivra::IconPng
