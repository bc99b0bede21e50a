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

/// The image library and the PNG and compression libraries, with the
/// versions loaded at run time (for Help > About and --version).
std::vector<TLibraryVersion> LibraryVersions();

}  // namespace imageio
