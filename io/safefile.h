#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

/// Opening files that a user named, without trusting what the name is.
///
/// A FIFO blocks the moment it is opened for reading and a device such as
/// /dev/zero never ends, so a path is opened without blocking and checked to
/// be a regular file before a single byte is read from it.
namespace imageio {

/// Why a file was refused or could not be read; `what()` is the reason alone
/// ("it is not a regular file ..."), for the caller to put after the name.
class TFileRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Opens `path` read-only, close-on-exec and without blocking, and returns
/// the descriptor (blocking mode restored) once fstat shows a regular file.
/// `size` receives the file's size. Throws TFileRefused otherwise.
int OpenRegularFile(const std::string& path, std::size_t& size);

/// The whole of a regular file of at most `maxBytes` bytes. `limitText`
/// names the limit in the refusal ("16 MiB"). Throws TFileRefused.
std::string ReadRegularFile(const std::string& path, std::size_t maxBytes,
                            const std::string& limitText);

}  // namespace imageio
