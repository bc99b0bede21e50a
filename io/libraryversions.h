#pragma once

#include <string>
#include <vector>

namespace imageio {

/// A library the image files go through, as this build runs it.
struct TLibraryVersion {
  std::string name;
  std::string version;
  std::string licence;
};

/// The image library and the PNG, compression and JPEG libraries, with the
/// versions loaded at run time (libjpeg-turbo: the one built against; it
/// has no run-time call), for Help > About and --version.
std::vector<TLibraryVersion> LibraryVersions();

}  // namespace imageio
