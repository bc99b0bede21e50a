#include "magicksetup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "imagefile.h"

namespace imageio::detail {

const char* const kAllowedCoders =
    "{JPEG,PNG,PNG24,GIF,TIFF,PCX,DCX,BMP,BMP2,BMP3,TGA,PNM,PPM,PGM,PBM,JP2,"
    "J2K,ICO,CUR,PSD,WEBP,WBMP,DCM,HEIC,AVIF}";

namespace {

// Memory for the library's pixel caches. A picture at the size limit takes
// 2 GB in the library's 16-bit cache; above the memory limit the cache moves
// to memory-mapped and then to plain disk files, and a picture needing more
// than all of them is refused instead of exhausting the machine.
constexpr unsigned long long kMemoryLimit = 1ull << 30;
constexpr unsigned long long kMapLimit = 2ull << 30;
constexpr unsigned long long kDiskLimit = 4ull << 30;

// The distribution's policy file caps the resources below what our size
// limits need (256 MiB of memory, 16,000 pixels a side), and limits set from
// the program can only lower a policy's cap. A policy file found first on
// MAGICK_CONFIGURE_PATH takes precedence, so one is written for the moment
// the library starts.
std::string ResourcePolicy() {
  return "<policymap>\n"
         "  <policy domain=\"resource\" name=\"memory\" value=\"" +
         std::to_string(kMemoryLimit) +
         "B\"/>\n"
         "  <policy domain=\"resource\" name=\"map\" value=\"" +
         std::to_string(kMapLimit) +
         "B\"/>\n"
         "  <policy domain=\"resource\" name=\"disk\" value=\"" +
         std::to_string(kDiskLimit) +
         "B\"/>\n"
         "  <policy domain=\"resource\" name=\"width\" value=\"" +
         std::to_string(kMaxSide) +
         "\"/>\n"
         "  <policy domain=\"resource\" name=\"height\" value=\"" +
         std::to_string(kMaxSide) +
         "\"/>\n"
         "  <policy domain=\"resource\" name=\"area\" value=\"" +
         std::to_string(kMaxPixels) +
         "\"/>\n"
         "</policymap>\n";
}

// Every coder and delegate denied, then the raster formats we handle allowed.
// Installed after the library started, it comes after every policy file, and
// the last matching rule decides.
std::string SecurityPolicy() {
  return std::string(
             "<policymap>\n"
             "  <policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>\n"
             "  <policy domain=\"filter\" rights=\"none\" pattern=\"*\"/>\n"
             "  <policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>\n"
             "  <policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>\n"
             "  <policy domain=\"coder\" rights=\"read|write\" pattern=\"") +
         kAllowedCoders +
         "\"/>\n"
         "</policymap>\n";
}

void InitializeWithResourcePolicy() {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string dir =
      (fs::temp_directory_path(ec) / "velmora-magick-XXXXXX").string();
  if (ec || mkdtemp(dir.data()) == nullptr) {
    // Without the file the library starts with the distribution's caps:
    // less room for large pictures, but just as safe.
    Magick::InitializeMagick(nullptr);
    return;
  }
  const fs::path file = fs::path(dir) / "policy.xml";
  { std::ofstream(file) << ResourcePolicy(); }
  const char* old = std::getenv("MAGICK_CONFIGURE_PATH");
  const std::string saved = old ? old : "";
  setenv("MAGICK_CONFIGURE_PATH", (old ? dir + ":" + saved : dir).c_str(), 1);
  Magick::InitializeMagick(nullptr);
  if (old)
    setenv("MAGICK_CONFIGURE_PATH", saved.c_str(), 1);
  else
    unsetenv("MAGICK_CONFIGURE_PATH");
  fs::remove_all(dir, ec);
}

}  // namespace

void EnsureMagick() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitializeWithResourcePolicy();
    MagickCore::ExceptionInfo* exception = MagickCore::AcquireExceptionInfo();
    const std::string policy = SecurityPolicy();
    const bool installed =
        MagickCore::SetMagickSecurityPolicy(policy.c_str(), exception);
    MagickCore::DestroyExceptionInfo(exception);
    if (!installed)
      throw std::runtime_error("the image library refused its security policy");
    Magick::ResourceLimits::memory(kMemoryLimit);
    Magick::ResourceLimits::map(kMapLimit);
    Magick::ResourceLimits::disk(kDiskLimit);
    Magick::ResourceLimits::width(kMaxSide);
    Magick::ResourceLimits::height(kMaxSide);
    Magick::ResourceLimits::area(kMaxPixels);
  });
}

std::string MagickReason(const std::exception& error) {
  std::string text = error.what();
  // "client: reason `detail' @ error/file.c/Function/123"
  if (const std::size_t at = text.rfind(" @ "); at != std::string::npos)
    text.erase(at);
  // The quoted detail is mostly the (here empty) file name or the name of a
  // library function: nothing for a user.
  if (const std::size_t quote = text.rfind(" `");
      quote != std::string::npos && !text.empty() && text.back() == '\'')
    text.erase(quote);
  if (const std::size_t colon = text.find(": ");
      colon != std::string::npos && text.find(' ') > colon)
    text.erase(0, colon + 2);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const std::size_t last = text.find_last_not_of(" \t\r\n.");
  if (first == std::string::npos) return "unknown error in the image library";
  return text.substr(first, last - first + 1);
}

}  // namespace imageio::detail
